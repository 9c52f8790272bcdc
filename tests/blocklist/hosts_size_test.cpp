/*
 * Tests the hosts-size warnings. measureHostsFile and hostsSizeOf give a byte count, and a line
 * count that is only filled in for Windows. hostsSizeNote turns a size, whether blocking goes
 * through policies, and the system into a brief and a full text, or into nothing. Notes are
 * checked by phrases that only one part uses, and by their order, not by exact text.
 */
#include "blocklist/hosts_size.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vorlentix {
namespace {

// The parts a note can say, each known by words only it has.
enum class Part { PassBy, Slow, ByPolicy };

// A phrase that appears in the full text only when that part is said; the table test looks for
// these in order.
std::string_view wordsOf(Part part)
{
    switch (part) {
    case Part::PassBy: return "в обход блокировки";
    case Part::Slow: return "DNS-клиент Windows";
    case Part::ByPolicy: return "блокировка действует";
    }
    return {};
}

// A phrase the brief text must contain when this part is the first one.
std::string_view briefWordsOf(Part part)
{
    switch (part) {
    case Part::PassBy: return "для Chromium";
    case Part::Slow: return "для DNS Windows";
    case Part::ByPolicy: return "Политики браузеров включены";
    }
    return {};
}

// Counts UTF-8 code points by skipping continuation bytes (top bits 10): "для" is 6 bytes but
// counts as 3.
std::size_t characters(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

constexpr std::uint64_t kLimit = kChromiumHostsLimit;
constexpr std::uint64_t kLines = kDnsClientLineLimit;

struct NoteCase {
    const char* name;
    std::uint64_t bytes;
    std::uint64_t lines;
    bool throughHosts;
    HostsSystem system;
    std::vector<Part> parts; // in the order the full text says them; the first is the brief
};

class HostsSizeNoteTable : public ::testing::TestWithParam<NoteCase> {};

TEST_P(HostsSizeNoteTable, SaysWhatTheResolversDo)
{
    const NoteCase& c = GetParam();
    const auto note = hostsSizeNote({c.bytes, c.lines}, c.throughHosts, c.system);
    // An empty parts list means hostsSizeNote must return no note at all.
    if (c.parts.empty()) {
        EXPECT_FALSE(note) << note->full;
        return;
    }
    ASSERT_TRUE(note);
    // The brief names only the first part of the full text.
    EXPECT_NE(note->brief.find(briefWordsOf(c.parts.front())), std::string::npos) << note->brief;
    // The room the status bar has beside the counts at the window's first size.
    EXPECT_LE(characters(note->brief), 28u) << note->brief;
    std::size_t from = 0;
    // Each search starts where the previous phrase was found, so the parts must appear in the
    // listed order.
    for (const Part part : c.parts) {
        const auto at = note->full.find(wordsOf(part), from);
        ASSERT_NE(at, std::string::npos) << wordsOf(part) << " in order in\n" << note->full;
        from = at;
    }
    // A part not in the list must not be mentioned anywhere in the full text.
    for (const Part part : {Part::PassBy, Part::Slow, Part::ByPolicy}) {
        if (std::find(c.parts.begin(), c.parts.end(), part) == c.parts.end()) {
            EXPECT_EQ(note->full.find(wordsOf(part)), std::string::npos) << note->full;
        }
    }
    // Where the browsers pass by, the way to stop it: the administrator's command.
    const bool advice = note->full.find("browser-policies on") != std::string::npos;
    EXPECT_EQ(advice, c.parts.front() == Part::PassBy);
    EXPECT_EQ(note->full.find("sudo ") != std::string::npos, advice && c.system == HostsSystem::Posix);
}

using enum Part;
constexpr auto kPosix = HostsSystem::Posix;
constexpr auto kWindows = HostsSystem::Windows;

// The cases show that kLimit itself gives no note and one byte more gives PassBy. With
// throughHosts set, that becomes ByPolicy. Lines over kLines give Slow on Windows only.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HostsSizeNoteTable,
    ::testing::Values(
        NoteCase {"small", 20'000'000, 0, false, kPosix, {}},
        NoteCase {"atTheLimit", kLimit, 0, false, kPosix, {}},
        NoteCase {"overTheLimit", kLimit + 1, 0, false, kPosix, {PassBy}},
        NoteCase {"overWithPolicies", kLimit + 1, 0, true, kPosix, {ByPolicy}},
        // Lines alone matter only to Windows' resolver.
        NoteCase {"manyLinesOnLinux", 20'000'000, 900'000, false, kPosix, {}},
        NoteCase {"atTheLineLimit", 1'000'000, kLines, false, kWindows, {}},
        NoteCase {"overTheLineLimit", 1'000'000, kLines + 1, true, kWindows, {Slow}},
        NoteCase {"bothOnWindows", kLimit + 1, 1'400'000, false, kWindows, {PassBy, Slow}},
        NoteCase {"bothWithPolicies", kLimit + 1, 1'400'000, true, kWindows, {Slow, ByPolicy}},
        NoteCase {"largeFewLinesOnWindows", kLimit + 1, 10, false, kWindows, {PassBy}},
        NoteCase {"largeFewLinesWithPolicies", kLimit + 1, 10, true, kWindows, {ByPolicy}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostsSize, PoliciesAreReadOnlyOverTheLimit)
{
    // The line count does not matter here: 2,000,000 lines at exactly kLimit bytes is false, and
    // one byte over with zero lines is true.
    EXPECT_FALSE(hostsSizeNeedsPolicies({kLimit, 2'000'000}));
    EXPECT_TRUE(hostsSizeNeedsPolicies({kLimit + 1, 0}));
}

TEST(HostsSize, CountsLinesByTheTextRules)
{
    // A final break opens no new line, "\r\n" is one break, and a lone "\r" is one break:
    // "a\r\rb\n" counts 3 lines.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"", 0}, {"a", 1}, {"a\n", 1}, {"\n", 1}, {"a\r\nb", 2}, {"a\r\rb\n", 3}, {"a\n\nb\r\n", 3}};
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(countLines(text), lines) << ::testing::PrintToString(std::string(text));
}

// Builds count CRLF lines, the first being localhost, so the line count is exactly count.
std::string hostsLines(std::size_t count)
{
    std::string text = "127.0.0.1 localhost\r\n";
    for (std::size_t i = 1; i < count; ++i)
        text += "127.0.0.1 site" + std::to_string(i) + ".example\r\n";
    return text;
}

TEST(HostsSize, MeasuresTheFileAndItsLinesWhereTheyCount)
{
    test::TempDir dir;
    const std::string path = dir.file("hosts");
    // Before the file is written there is nothing to measure.
    EXPECT_FALSE(measureHostsFile(path, kWindows));
    const std::string text = hostsLines(kLines + 1);
    test::writeBytes(path, text);
    const auto windows = measureHostsFile(path, kWindows);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->bytes, text.size());
    EXPECT_EQ(windows->lines, kLines + 1);
    const auto posix = measureHostsFile(path, kPosix);
    ASSERT_TRUE(posix);
    EXPECT_EQ(posix->bytes, text.size());
    // Posix skips line counting, so lines stays 0 for the same file.
    EXPECT_EQ(posix->lines, 0u);

    // A UTF-16 file is counted in its characters, not its bytes.
    std::string wide = "\xFF\xFE";
    for (const char c : text)
        wide += std::string {c, '\0'};
    test::writeBytes(path, wide);
    EXPECT_EQ(measureHostsFile(path, kWindows)->lines, kLines + 1);
}

// The window's reading (split into lines) and the tool's (walked text) measure alike.
TEST(HostsSize, OfASessionAsEitherReaderReadIt)
{
    test::TempDir dir;
    const BlockPaths paths = blockPaths(dir.file("windows"), dir.withSeparator());
    const std::string text = hostsLines(1234);
    test::writeBytes(paths.hosts.hosts, text);
    // Split and AsNeeded sessions must report the same bytes and lines for the same file.
    for (const HostsLines lines : {HostsLines::Split, HostsLines::AsNeeded}) {
        const HostsSize size = hostsSizeOf(openSession(paths, lines), kWindows);
        EXPECT_EQ(size.bytes, text.size());
        EXPECT_EQ(size.lines, 1234u);
    }
    // Missing: nothing to say.
    test::TempDir empty;
    // With no hosts file, the size is zero bytes, which is the case with nothing to say.
    const HostsSize none = hostsSizeOf(openSession(blockPaths(empty.file("windows"), empty.withSeparator()), HostsLines::Split));
    EXPECT_EQ(none.bytes, 0u);
}

} // namespace
} // namespace vorlentix

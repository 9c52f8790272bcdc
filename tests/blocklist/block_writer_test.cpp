#include "blocklist/block_writer.h"
#include "blocklist/errors.h"
#include "blocklist/text_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlentix {
namespace {

using Lines = std::vector<std::string>;
using test::kRussian;

const LocalDateTime kNow{2024, 6, 1, 12, 0, 0};

TEST(BlockWriter, BuildsBothFilesFromTheList)
{
    const std::vector<SiteEntry> entries{
        permanentEntry("a.com"),
        permanentEntry("b.com", false),
        {"c.com", "01.07.2024 10:00", true},  // pending
        {"d.com", "01.07.2024 10:00", false}, // pending, off
        {"e.com", "01.05.2024 10:00", true},  // expired
        {" f.com", "", true},
        {"g.com", "1.6.2024 12:00:01", true}, // pending by one second
    };
    // Every end that reads is written in ISO 8601: the rows here hold an older list's form.
    SaveLines lines = buildSaveLines(entries, kNow, kRussian);
    EXPECT_EQ(lines.siteList.toVector(),
              (Lines{"a.com=hosts", "b.com=_hosts", "c.com=2024-07-01 10:00", "d.com=_2024-07-01 10:00",
                     "e.com=2024-05-01 10:00", " f.com=hosts", "g.com=2024-06-01 12:00:01"}));
    // A leading blank in the site is not written: the line holds the name the reader reads.
    EXPECT_EQ(lines.hostsLines.toVector(),
              (Lines{"127.0.0.1 a.com", "127.0.0.1 c.com", "127.0.0.1 f.com", "127.0.0.1 g.com"}));
    EXPECT_EQ(lines.temporaryWithLine, (std::vector<std::size_t>{2, 6}));
}

TEST(BlockWriter, RowWithoutANameAHostsLineCanHoldKeepsItsRowButGetsNoLine)
{
    // A row read without "=" or with nothing before it, one of blanks, and one whose name
    // came out of a wrong reading (U+FFFD, no ASCII form: question marks in the code page).
    const std::vector<SiteEntry> entries{
        permanentEntry(""),
        permanentEntry("  "),
        permanentEntry("\xEF\xBF\xBD\xEF\xBF\xBD.\xEF\xBF\xBD\xEF\xBF\xBD"),
        permanentEntry("a.com"),
        permanentEntry("сайт.рф"),
    };
    // Like a row whose end does not read, such a row stops the user's save (named, to be
    // mended) and is passed over by the minute tick's; it never becomes a hosts line.
    EXPECT_THROW(buildSaveLines(entries, kNow, kRussian), UnreadableRow);
    SaveLines lines = buildSaveLines(entries, kNow, kRussian, UnreadableText::KeepBlocking);
    EXPECT_EQ(lines.siteList.size(), entries.size());
    EXPECT_EQ(lines.hostsLines.toVector(), (Lines{"127.0.0.1 a.com", "127.0.0.1 xn--80aswg.xn--p1ai"}));
}

TEST(BlockWriter, MomentReachedGetsNoLine)
{
    SaveLines lines = buildSaveLines({{"c.com", "2024-06-01 12:00", true}}, kNow, kRussian);
    EXPECT_EQ(lines.siteList.toVector(), Lines{"c.com=2024-06-01 12:00"});
    EXPECT_TRUE(lines.hostsLines.empty());
    EXPECT_TRUE(lines.temporaryWithLine.empty());
}

TEST(BlockWriter, EmptyListGivesNoLines)
{
    SaveLines lines = buildSaveLines({}, kNow, kRussian);
    EXPECT_TRUE(lines.siteList.empty());
    EXPECT_TRUE(lines.hostsLines.empty());
}

TEST(BlockWriter, UnreadableTextStopsTheBuildOfAnEnabledRow)
{
    const std::vector<std::vector<SiteEntry>> lists{
        {permanentEntry("a.com"), {"b.com", "garbage", true}},
        {errorEntry()},
    };
    for (const auto& list : lists)
        EXPECT_THROW(buildSaveLines(list, kNow, kRussian), UnreadableRow);
    // Switched off, the row needs no date; the tick keeps an enabled one blocking.
    SaveLines off = buildSaveLines({permanentEntry("a.com"), {"b.com", "31.02.2030 10:00", false}}, kNow, kRussian);
    EXPECT_EQ(off.siteList.toVector(), (Lines{"a.com=hosts", "b.com=_31.02.2030 10:00"}));
    SaveLines kept = buildSaveLines({{"b.com", "garbage", true}}, kNow, kRussian, UnreadableText::KeepBlocking);
    EXPECT_EQ(kept.hostsLines.toVector(), (Lines{"127.0.0.1 b.com"}));
}

TEST(BlockWriter, ProgramLinesAreTheSiteLines)
{
    EXPECT_TRUE(isProgramHostsLine("127.0.0.1 a.com"));
    EXPECT_TRUE(isProgramHostsLine("  127.0.0.1   a.com"));
    EXPECT_FALSE(isProgramHostsLine("127.0.0.1 localhost"));
    EXPECT_FALSE(isProgramHostsLine("127.0.0.1  localhost"));
    EXPECT_FALSE(isProgramHostsLine("0.0.0.0 a.com"));
    EXPECT_FALSE(isProgramHostsLine("# 127.0.0.1 a.com"));
    EXPECT_FALSE(isProgramHostsLine(""));
}

TEST(BlockWriter, RecognisesItsOwnHeaders)
{
    const std::string page = pageCommentLine();
    EXPECT_EQ(page, "# https://vorlentix.example/");
    EXPECT_TRUE(hasProgramHeader(StringList::of({std::string(kApplyHeader), page, ""})));
    EXPECT_TRUE(hasProgramHeader(StringList::of({std::string(kClearHeader), page, "", std::string(kClearLocalhost)})));
    EXPECT_FALSE(hasProgramHeader(StringList::of({"# my hosts", std::string(kApplyHeader), page})));
    EXPECT_FALSE(hasProgramHeader(StringList::of({"127.0.0.1 localhost"})));
    EXPECT_FALSE(hasProgramHeader(StringList()));
}

struct ComposeCase {
    const char* name;
    Lines current;
    bool clear;
    Lines program;
    Lines tail; // what follows the header and its empty line
};

class Compose : public testing::TestWithParam<ComposeCase> {};

const std::string H(kApplyHeader);
const std::string C(kClearHeader);
const std::string L(kClearLocalhost);
const std::string P = "# https://vorlentix.example/";

TEST_P(Compose, KeepsForeignLinesAndNeverGrows)
{
    const ComposeCase& c = GetParam();
    const std::string_view header = c.clear ? kClearHeader : kApplyHeader;
    Lines expected{std::string(header), P, ""};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());

    StringList program = StringList::of(c.program);
    StringList once = composeHostsFile(StringList::of(c.current), header, program);
    EXPECT_EQ(once.toVector(), expected);
    // Writing again from the same list gives the same file.
    EXPECT_EQ(composeHostsFile(once, header, program).toVector(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    BlockWriter, Compose,
    testing::Values(
        ComposeCase{"NewFile", {}, false, {"127.0.0.1 a.com"}, {"127.0.0.1 a.com"}},
        ComposeCase{"EmptyList", {}, false, {}, {}},
        ComposeCase{"ForeignLinesKeptInOrder",
                    {"# my hosts", "127.0.0.1 localhost", "127.0.0.1 old.com", "::1 localhost", "",
                     "10.0.0.5 nas # printer", "  127.0.0.1 \t spaced.com", "0.0.0.0 ads.com"},
                    false,
                    {"127.0.0.1 a.com", "127.0.0.1 c.com"},
                    {"# my hosts", "127.0.0.1 localhost", "::1 localhost", "", "10.0.0.5 nas # printer",
                     "0.0.0.0 ads.com", "127.0.0.1 a.com", "127.0.0.1 c.com"}},
        ComposeCase{"OwnFileReplaced", {H, P, "", "127.0.0.1 x.com", "127.0.0.1 a.com"}, false,
                    {"127.0.0.1 a.com"}, {"127.0.0.1 a.com"}},
        ComposeCase{"ClearedFileThenApply", {C, P, "", L}, false, {"127.0.0.1 a.com"}, {L, "127.0.0.1 a.com"}},
        ComposeCase{"AppliedFileThenClear", {H, P, "", "127.0.0.1 a.com"}, true, {L}, {L}},
        ComposeCase{"ClearTwice", {C, P, "", L}, true, {L}, {L}},
        // A kept line that sends localhost to 127.0.0.1, with aliases or not, stands for the
        // clearing one; a commented one, another address or another name does not.
        ComposeCase{"ClearKeepsForeign", {"# mine", "127.0.0.1 localhost", "127.0.0.1 a.com"}, true, {L},
                    {"# mine", "127.0.0.1 localhost"}},
        ComposeCase{"ClearBesideLocalhostAliases", {"127.0.0.1\tlocalhost localhost.localdomain # stock"}, true, {L},
                    {"127.0.0.1\tlocalhost localhost.localdomain # stock"}},
        ComposeCase{"ClearBesideOtherLines", {"# 127.0.0.1 localhost", "::1 localhost", "127.0.0.1 localhost4"}, true,
                    {L}, {"# 127.0.0.1 localhost", "::1 localhost", "127.0.0.1 localhost4", L}},
        ComposeCase{"ForeignBlankLinesStay", {"", "# x", "", ""}, false, {}, {"", "# x", "", ""}},
        ComposeCase{"ForeignDuplicatesStay", {"# x", "# x"}, false, {}, {"# x", "# x"}},
        ComposeCase{"ProgramDuplicatesStay", {}, false, {"127.0.0.1 x.com", "127.0.0.1 x.com"},
                    {"127.0.0.1 x.com", "127.0.0.1 x.com"}},
        ComposeCase{"RepairedFile", {"127.0.0.1       localhost"}, false, {"127.0.0.1 a.com"},
                    {"127.0.0.1       localhost", "127.0.0.1 a.com"}}),
    [](const testing::TestParamInfo<ComposeCase>& info) { return info.param.name; });

// The clearing header goes to disk in the ANSI code page; where that page has no Cyrillic
// it reads back as question marks, and it is still the program's own header.
TEST(BlockWriter, ClearHeaderIsKnownAsReadBackThroughTheCodePage)
{
    const std::string asRead = platform::ansiToUtf8(platform::utf8ToAnsi(C));
    const StringList current = StringList::of({asRead, P, "", "# mine", L});
    EXPECT_TRUE(hasProgramHeader(current));
    const StringList program = StringList::of({L});
    EXPECT_EQ(composeHostsFile(current, kClearHeader, program).toVector(), (Lines{C, P, "", "# mine", L}));
    EXPECT_EQ(composeHostsFile(current, kApplyHeader, StringList()).toVector(), (Lines{H, P, "", "# mine", L}));
}

TEST(BlockWriter, HostsBytesOfAnApply)
{
    SaveLines lines = buildSaveLines({permanentEntry("a.com"), {"c.com", "01.07.2024 10:00", true}}, kNow, kRussian);
    StringList hosts = composeHostsFile(StringList(), kApplyHeader, lines.hostsLines);
    EXPECT_EQ(encodeText(hosts, TextEncoding::Ansi, "\r\n"),
              "# File is edited using the Vorlentix\r\n"
              "# https://vorlentix.example/\r\n"
              "\r\n"
              "127.0.0.1 a.com\r\n"
              "127.0.0.1 c.com\r\n");
}

} // namespace
} // namespace vorlentix

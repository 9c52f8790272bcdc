/*
 * Tests how hosts files become site rows. hostsLineSite judges one line against the machine's own
 * names, and readHosts loads the system file (or only keeps the legacy file's lines) and decodes
 * it with its encoding. parseHostsLines then turns the decoded lines into hostList and one
 * permanent enabled entry per site. The file tests share a fixture whose temporary directory
 * starts empty, so each test writes exactly the bytes it needs before calling readHosts.
 */
#include "blocklist/hosts_reader.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlentix {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Each line goes to hostsLineSite with ownNames; nullopt means the line is no site the program
// shows or clears. A site comes back with the case it was written in, as Example.COM shows.
TEST(HostsReader, LineRules)
{
    struct Case {
        std::string line;
        std::optional<std::string> site;
    };
    // The edges are paired: a 63-letter label plus ".com" is a site and 64 letters is not. A space
    // then a tab after the address is accepted, while a tab alone as the separator is not.
    const Case cases[] = {
        {"127.0.0.1 example.com", "example.com"},
        {"127.0.0.1 Example.COM", "Example.COM"},
        {"127.0.0.1 localhost", std::nullopt},
        // Blanks around the one name do not matter.
        {"127.0.0.1  example.com", "example.com"},
        {"127.0.0.1 \texample.com", "example.com"},
        {"127.0.0.1\texample.com", std::nullopt},
        {"0.0.0.0 example.com", std::nullopt},
        {"::1 localhost", std::nullopt},
        {"127.0.0.10 example.com", std::nullopt},
        {"127.0.0.1x example.com", std::nullopt},
        // Not one host name: the user's own line, never shown or cleared.
        {"127.0.0.1 a.com b.com", std::nullopt},
        {"127.0.0.1 ads.com #note", std::nullopt},
        {"127.0.0.1 ads.example.com # ver=2", std::nullopt},
        {"127.0.0.1 www.youtube.com/watch?v=1=hosts", std::nullopt},
        {"127.0.0.1 *.ads.com", std::nullopt},
        {"127.0.0.1 #example.com", std::nullopt},
        {"127.0.0.1 x.com:443", std::nullopt},
        {"127.0.0.1 a_b.com", std::nullopt},
        {"127.0.0.1 a..com", std::nullopt},
        {"127.0.0.1 -a.com", std::nullopt},
        {"127.0.0.1 a-.com", std::nullopt},
        {"127.0.0.1 x.com.", std::nullopt},
        {"127.0.0.1 " + std::string(64, 'a') + ".com", std::nullopt},
        {"127.0.0.1 " + std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
        {"127.0.0.1 a\0b"s, std::nullopt},
        // The localhost names, in any case and with any alignment.
        {"127.0.0.1  localhost", std::nullopt},
        {"127.0.0.1         localhost", std::nullopt},
        {"127.0.0.1 LocalHost", std::nullopt},
        {"127.0.0.1 localhost.localdomain", std::nullopt},
        {"127.0.0.1 LOCALHOST4", std::nullopt},
        {"127.0.0.1 localhost6.localdomain6", std::nullopt},
        {"127.0.0.1 ip6-localhost", std::nullopt},
        {"127.0.0.1 ip6-loopback", std::nullopt},
        {"127.0.0.1 localhost localhost.localdomain localhost4", std::nullopt},
        {"127.0.0.1 localhost x", std::nullopt},
        {"127.0.0.1 localhost   ", std::nullopt},
        {"127.0.0.1 localhost.com", "localhost.com"},
        // The machine's own names (see OwnNames below), any case.
        {"127.0.0.1 myhost", std::nullopt},
        {"127.0.0.1 MyHost.example.org", std::nullopt},
        {"127.0.0.1 myhost.com", "myhost.com"},
        // The whole line is trimmed of blanks and control characters first.
        {"  127.0.0.1 example.com  ", "example.com"},
        {"\t127.0.0.1 example.com\t\r", "example.com"},
        {"\0"s "127.0.0.1 x.com\0"s, "x.com"},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1 ", std::nullopt},
        {"#127.0.0.1 example.com", std::nullopt},
        {"  # 127.0.0.1 example.com", std::nullopt},
        // Older lists wrote Unicode names; they are still sites.
        {"127.0.0.1 пример.рф", "пример.рф"},
        {"127.0.0.1 xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
    };
    // Own names match in any case, so "MyHost.example.org" is skipped, while "myhost.com" is a
    // different name and stays a site.
    const std::vector<std::string> ownNames{"myhost", "myhost.example.org"};
    for (const auto& c : cases) {
        // PrintToString escapes the NULs, tabs and carriage returns in the lines, so a failing
        // case stays readable in the trace.
        SCOPED_TRACE(testing::PrintToString(c.line));
        auto site = hostsLineSite(c.line, ownNames);
        // An ASSERT so that c.site is dereferenced below only when both optionals hold a value.
        ASSERT_EQ(site.has_value(), c.site.has_value());
        if (site) {
            EXPECT_EQ(*site, *c.site);
        }
    }
}

// Both paths start absent in a fresh directory; files.legacy is dereferenced with * where a test
// writes it.
class HostsFile : public testing::Test {
protected:
    test::TempDir dir;
    HostsFiles files{dir.file("hosts"), dir.file("legacy-hosts")};
};

// The file uses CRLF breaks, yet lst.lines equals the input lines, so the breaks are stripped and
// comments and blanks are kept. Plain ASCII without a byte-order mark reads as Ansi.
TEST_F(HostsFile, EverySiteBecomesAPermanentEnabledRow)
{
    const Lines lines{
        "# comment", "", "127.0.0.1  localhost", "127.0.0.1 example.com", "0.0.0.0 other.com",
        "127.0.0.1  spaced.com", "127.0.0.1 example.com",
    };
    test::writeBytes(files.hosts, test::joinLines(lines, "\r\n"));
    HostsReading reading = readHosts(files);

    EXPECT_TRUE(reading.found);
    EXPECT_EQ(reading.lst.lines.toVector(), lines);
    EXPECT_EQ(reading.lst.encoding, TextEncoding::Ansi);
    // Duplicates are kept, in file order.
    const Lines sites{"example.com", "spaced.com", "example.com"};
    EXPECT_EQ(reading.hostList.toVector(), sites);
    ASSERT_EQ(reading.entries.size(), sites.size());
    // Rows follow the sites one to one; each is permanentEntry(site), and its column shows
    // kPermanentMarker.
    for (std::size_t i = 0; i < sites.size(); ++i) {
        EXPECT_EQ(reading.entries[i], permanentEntry(sites[i]));
        EXPECT_EQ(reading.entries[i].column(), kPermanentMarker);
    }
}

// encodeText writes the same Cyrillic line in three encodings with three kinds of break; readHosts
// must report each encoding and decode the same site.
TEST_F(HostsFile, EncodingIsRemembered)
{
    const std::pair<std::string, TextEncoding> cases[] = {
        {encodeText(Lines{"127.0.0.1 пример.рф"}, TextEncoding::Utf8, "\n"), TextEncoding::Utf8},
        {encodeText(Lines{"127.0.0.1 пример.рф"}, TextEncoding::Utf16LE, "\r\n"), TextEncoding::Utf16LE},
        {encodeText(Lines{"127.0.0.1 пример.рф"}, TextEncoding::Utf16BE, "\r"), TextEncoding::Utf16BE},
    };
    for (const auto& [bytes, encoding] : cases) {
        test::writeBytes(files.hosts, bytes);
        HostsReading reading = readHosts(files);
        EXPECT_EQ(reading.lst.encoding, encoding);
        EXPECT_EQ(reading.hostList.toVector(), Lines{"пример.рф"});
    }
}

// With neither path present, found is false and the single row is errorEntry(). The row is
// switched off, and its column holds the Russian prompt to click the error.
TEST_F(HostsFile, MissingFileGivesTheErrorEntry)
{
    HostsReading reading = readHosts(files);
    EXPECT_FALSE(reading.found);
    EXPECT_TRUE(reading.hostList.empty());
    EXPECT_TRUE(reading.lst.lines.empty());
    ASSERT_EQ(reading.entries.size(), 1u);
    const SiteEntry& entry = reading.entries[0];
    EXPECT_EQ(entry.site, "Error [File not found]");
    EXPECT_EQ(entry.column(), "Щелкните по ошибке чтобы устранить ее");
    EXPECT_FALSE(entry.enabled);
    EXPECT_EQ(entry, errorEntry());
}

// The legacy file alone fills lst.lines but yields no sites: the rows are still just the error
// entry.
TEST_F(HostsFile, OlderLocationAloneIsKeptButNotParsed)
{
    test::writeBytes(*files.legacy, "127.0.0.1 old.com\n");
    HostsReading reading = readHosts(files);
    EXPECT_FALSE(reading.found);
    EXPECT_EQ(reading.lst.lines.toVector(), Lines{"127.0.0.1 old.com"});
    EXPECT_TRUE(reading.hostList.empty());
    ASSERT_EQ(reading.entries.size(), 1u);
    EXPECT_EQ(reading.entries[0].site, kErrorEntrySite);

    // With both present the system file replaces the older one's lines.
    test::writeBytes(files.hosts, "127.0.0.1 new.com\n");
    // The same fixture is read again once the system file exists; its lines win over the legacy
    // ones.
    reading = readHosts(files);
    EXPECT_TRUE(reading.found);
    EXPECT_EQ(reading.lst.lines.toVector(), Lines{"127.0.0.1 new.com"});
    EXPECT_EQ(reading.hostList.toVector(), Lines{"new.com"});
}

// An existing empty file is found and gives no rows, unlike a missing one, which gives the error
// row.
TEST_F(HostsFile, EmptyFileBlocksNothing)
{
    test::writeBytes(files.hosts, "");
    HostsReading reading = readHosts(files);
    EXPECT_TRUE(reading.found);
    EXPECT_TRUE(reading.entries.empty());
    EXPECT_TRUE(reading.hostList.empty());
}

// Each case puts bad bytes before or between good lines; readHosts must not throw, and the good
// sites must still come out.
TEST_F(HostsFile, BadBytesAreReadLeniently)
{
    struct Case {
        const char* name;
        std::string bytes;
        Lines sites;
    };
    std::string garbage = "G"; // no byte-order mark by chance
    // A fixed seed makes a deterministic 64 KiB run of pseudo-random bytes; each step keeps the
    // low byte of x >> 16.
    for (unsigned i = 0, x = 12345; i < 64 * 1024; ++i) {
        x = x * 1103515245 + 12345;
        garbage += static_cast<char>(x >> 16);
    }
    // A 10 MiB run of 'a' is far past the 63-letter label bound, so its line is no site, but the
    // following line still reads.
    const std::string longSite(10 * 1024 * 1024, 'a');
    const Case cases[] = {
        {"binary garbage", garbage + "\n127.0.0.1 after.com\n", {"after.com"}},
        {"NUL bytes", "127.0.0.1 a.com\0\n\0\0\0\n127.0.0.1 b.com\n"s, {"a.com", "b.com"}},
        {"10 MB line", "127.0.0.1 " + longSite + "\n127.0.0.1 b.com", {"b.com"}},
        {"10 MB line, no site", longSite + "\n127.0.0.1 b.com", {"b.com"}},
        {"invalid UTF-8", "\xEF\xBB\xBF" "127.0.0.1 a.com\n\xFF\xC0\x80 x\n127.0.0.1 b.com\n", {"a.com", "b.com"}},
        {"odd-length UTF-16",
         encodeText(Lines{"127.0.0.1 a.com", "127.0.0.1 b.com"}, TextEncoding::Utf16LE, "\r\n") + "x",
         {"a.com", "b.com"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(files.hosts, c.bytes);
        HostsReading reading = readHosts(files);
        EXPECT_TRUE(reading.found);
        // Garbage can contain anything, so only the sites it ends with are certain.
        Lines sites = reading.hostList.toVector();
        ASSERT_GE(sites.size(), c.sites.size());
        // Only the last c.sites.size() sites are compared: with three sites read and one expected,
        // only the third is checked.
        EXPECT_EQ(Lines(sites.end() - static_cast<std::ptrdiff_t>(c.sites.size()), sites.end()), c.sites);
        EXPECT_EQ(reading.entries.size(), sites.size());
    }
}

// A directory where the file should be must either read as not found or throw FileError; any other
// exception fails the test.
TEST_F(HostsFile, FolderInsteadOfFileCountsAsMissing)
{
    std::filesystem::create_directories(files.hosts);
    HostsReading reading;
    // Either reading of it is sound: no file there, or one that cannot be read.
    try {
        reading = readHosts(files);
        EXPECT_FALSE(reading.found);
    } catch (const FileError&) {
    }
}

// parseHostsLines works on an already filled lst without touching files. The comment line and the
// two-name line give no rows.
TEST(HostsReaderParse, AppliesTheRulesToDecodedLines)
{
    HostsReading reading;
    reading.lst = decodeText("127.0.0.1 a.com\n# x\n127.0.0.1 b.com c.com\n");
    parseHostsLines(reading);
    EXPECT_EQ(reading.hostList.toVector(), (Lines{"a.com"}));
    ASSERT_EQ(reading.entries.size(), 1u);
    EXPECT_EQ(reading.entries[0], permanentEntry("a.com"));
}

} // namespace
} // namespace vorlentix

// The flows over real files: start (hosts reading, then the site list), apply, clear,
// repair, the tick, and what happens with bad files and failing writes.
#include "blocklist/block_session.h"
#include "blocklist/block_writer.h"
#include "blocklist/errors.h"
#include "blocklist/hosts_reader.h"
#include "blocklist/messages.h"
#include "blocklist/text_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using test::kRussian;
using test::readBytes;
using namespace std::string_literals;

const LocalDateTime kNow{2024, 6, 1, 12, 0, 0};
const LocalDateTime kLater{2024, 7, 2, 0, 0, 0};
// Ends as they are stored (rows of older lists: WritersOfEitherDayMonthOrderKeepEveryEnd).
const std::string kFuture = "2024-07-01 10:00";
const std::string kPast = "2024-05-01 10:00";

const std::string kApply(kApplyHeader);
const std::string kClear(kClearHeader);
const std::string kLocal(kClearLocalhost);
const std::string kPage = "# https://vorlentix.example/";
// What a hosts file that apply creates starts with.
const Lines kDefaults = platform::defaultHostsLines();

Lines withDefaults(Lines lines)
{
    lines.insert(lines.end(), kDefaults.begin(), kDefaults.end());
    return lines;
}

class Session : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(programDir);
        fs::create_directories(fs::path(hostsPath()).parent_path());
    }

    const std::string& hostsPath() const { return paths.hosts.hosts; }
    const std::string& siteListPath() const { return paths.siteListFile; }
    std::string backupPath() const
    {
        return (fs::path(hostsPath()).parent_path() / "hosts.vorlentix.bak").string();
    }
    void writeHosts(const Lines& lines) { test::writeBytes(hostsPath(), test::joinLines(lines, "\r\n")); }
    void writeSiteList(const Lines& lines) { test::writeBytes(siteListPath(), test::joinLines(lines, "\r\n")); }
    Lines hostsLines() const { return readTextFile(hostsPath()).lines.toVector(); }

    // What the program does at start: the hosts reading, then the site list.
    BlockSession start()
    {
        BlockSession session;
        session.paths = paths;
        readHostsInto(session);
        loadSiteList(session, kRussian);
        return session;
    }

    test::TempDir dir;
    std::string programDir = (dir.path() / "program" / "").string();
    BlockPaths paths = blockPaths(dir.file("windows"), programDir);
};

TEST_F(Session, PathsSitInTheGivenFolders)
{
    EXPECT_EQ(paths.siteListFile, programDir + "SiteList.dat");
    EXPECT_EQ(paths.hosts.hosts, platform::hostsFilePath(dir.file("windows")));
}

TEST_F(Session, StartMergesTheSiteListIntoTheHostsRows)
{
    writeHosts({"# mine", "127.0.0.1 a.com", "127.0.0.1 h.com"});
    writeSiteList({"a.com=_hosts", "t.com=" + kFuture, "e.com=" + kPast});
    BlockSession session = start();
    EXPECT_EQ(session.entries, (std::vector<SiteEntry>{permanentEntry("a.com", false),
                                                        {"t.com", kFuture, true},
                                                        {"e.com", kPast, true},
                                                        permanentEntry("h.com")}));
    EXPECT_EQ(session.hostList.toVector(), (Lines{"a.com", "h.com"}));
    EXPECT_EQ(session.lst.lines.toVector(), (Lines{"# mine", "127.0.0.1 a.com", "127.0.0.1 h.com"}));
    // t.com has no line until the next save: only h.com blocks now.
    recount(session, kNow, kRussian);
    EXPECT_EQ(session.blockedCount, 1);
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    recount(session, kNow, kRussian);
    EXPECT_EQ(session.blockedCount, 2);
    clearHosts(session);
    recount(session, kNow, kRussian);
    EXPECT_EQ(session.blockedCount, 0);
}

TEST_F(Session, WithoutSiteListTheHostsRowsStay)
{
    writeHosts({"127.0.0.1 a.com"});
    BlockSession session;
    session.paths = paths;
    readHostsInto(session);
    EXPECT_FALSE(loadSiteList(session, kRussian));
    EXPECT_EQ(session.entries, std::vector<SiteEntry>{permanentEntry("a.com")});
    EXPECT_FALSE(fs::exists(siteListPath()));
}

TEST_F(Session, MissingHostsShowsTheErrorEntryUntilTheSiteListReplacesIt)
{
    BlockSession session = start();
    EXPECT_EQ(session.entries, std::vector<SiteEntry>{errorEntry()});
    recount(session, kNow, kRussian);
    EXPECT_EQ(session.blockedCount, 0);

    writeSiteList({"a.com=hosts"});
    session = start();
    EXPECT_EQ(session.entries, std::vector<SiteEntry>{permanentEntry("a.com")});
}

TEST_F(Session, ApplyWritesBothFilesByteForByte)
{
    writeHosts({"127.0.0.1 old.com"});
    writeSiteList({"a.com=hosts", "b.com=_hosts", "c.com=" + kFuture, "d.com=_" + kFuture, "e.com=" + kPast});
    BlockSession session = start();
    // old.com came from the hosts file and joins the list.
    ASSERT_EQ(session.entries.size(), 6u);
    std::string error = "untouched";
    EXPECT_EQ(saveSiteList(session, kNow, kRussian, &error), SaveOutcome::Saved);

    EXPECT_EQ(readBytes(siteListPath()),
              test::joinLines({"a.com=hosts", "b.com=_hosts", "c.com=" + kFuture, "d.com=_" + kFuture,
                               "e.com=" + kPast, "old.com=hosts"}));
    EXPECT_EQ(readBytes(hostsPath()), test::joinLines({kApply, kPage, "", "127.0.0.1 a.com", "127.0.0.1 c.com",
                                                       "127.0.0.1 old.com"}));
}

TEST_F(Session, ApplyOfAnEmptyList)
{
    writeSiteList({});
    BlockSession session = start();
    ASSERT_TRUE(session.entries.empty());
    EXPECT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    EXPECT_EQ(readBytes(siteListPath()), "");
    EXPECT_EQ(readBytes(hostsPath()), test::joinLines(withDefaults({kApply, kPage, ""})));
}

TEST_F(Session, RoundTripKeepsTheListAndEveryForeignLine)
{
    const Lines foreign{"# The user's own lines", "127.0.0.1 localhost", "::1 localhost ip6-localhost", "",
                        "10.0.0.5\tnas", "0.0.0.0 ads.example", "127.0.0.1\ttabbed.com", "# end"};
    Lines hosts = foreign;
    hosts.insert(hosts.begin() + 2, "127.0.0.1 h.com");
    hosts.insert(hosts.end() - 1, "127.0.0.1 a.com");
    writeHosts(hosts);
    writeSiteList({"a.com=hosts", "b.com=_hosts", "c.com=" + kFuture, "d.com=_" + kFuture, "e.com=" + kPast});

    BlockSession first = start();
    ASSERT_EQ(saveSiteList(first, kNow, kRussian), SaveOutcome::Saved);
    BlockSession second = start();
    EXPECT_EQ(second.entries, first.entries);

    Lines expected{kApply, kPage, ""};
    expected.insert(expected.end(), foreign.begin(), foreign.end());
    for (const char* site : {"a.com", "c.com", "h.com"})
        expected.push_back("127.0.0.1 "s + site);
    EXPECT_EQ(hostsLines(), expected);

    // Nothing grows when the same list is applied again, also after a clear in between.
    const std::string bytes = readBytes(hostsPath());
    ASSERT_EQ(saveSiteList(second, kNow, kRussian), SaveOutcome::Saved);
    EXPECT_EQ(readBytes(hostsPath()), bytes);
    clearHosts(second);
    ASSERT_EQ(saveSiteList(second, kNow, kRussian), SaveOutcome::Saved);
    ASSERT_EQ(saveSiteList(second, kNow, kRussian), SaveOutcome::Saved);
    // The user's own localhost line stands for the one a clear writes.
    const Lines afterClear = hostsLines();
    EXPECT_EQ(std::count(afterClear.begin(), afterClear.end(), kLocal), 0);
    EXPECT_EQ(afterClear, expected);
}

TEST_F(Session, HostsFileKeepsItsEncoding)
{
    // The user's comment holds what no ANSI code page has.
    const Lines mine{"# мой сервер 我的", "10.0.0.1 nas"};
    for (auto encoding : {TextEncoding::Utf16LE, TextEncoding::Utf16BE, TextEncoding::Utf8}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        Lines hosts = mine;
        hosts.push_back("127.0.0.1 a.com");
        test::writeBytes(hostsPath(), encodeText(hosts, encoding, "\r\n"));
        BlockSession session = start();
        EXPECT_EQ(session.lst.encoding, encoding);
        ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
        EXPECT_EQ(readBytes(hostsPath()), encodeText(Lines{kApply, kPage, "", mine[0], mine[1], "127.0.0.1 a.com"},
                                                     encoding, platform::lineBreak()));
        fs::remove(backupPath());
    }
}

TEST_F(Session, AnsiSiteListThatStartsLikeAByteOrderMarkKeepsEveryRow)
{
    // SiteList.dat in code page 1251 whose first site starts with «яю», «юя» or «п»ї»: the
    // bytes of a UTF-16 or UTF-8 mark, followed by text that is no UTF-16 or UTF-8.
    for (const std::string first : {"\xFF\xFE\xF8\xEA\xE0.ru", "\xFE\xFF\xEB\xE0.ru", "\xEF\xBB\xBF\xF1\xE0\xE9\xF2.ru"}) {
        for (const std::string last : {"c.com=hosts", "cc.com=hosts"}) { // both lengths, even and odd
            SCOPED_TRACE(testing::PrintToString(first + last));
            test::writeBytes(siteListPath(), first + "=hosts\r\nb.com=_hosts\r\n" + last + "\r\n");
            writeHosts({"127.0.0.1 localhost"});
            BlockSession session = start();
            const std::string lastSite = last.substr(0, last.find('='));
            // Where the code page is UTF-8 itself (Linux), the bytes of «п»ї» are the mark.
            const bool utf8Mark = first.starts_with("\xEF\xBB\xBF")
                && platform::ansiToUtf8("\xEF\xBB\xBF") == "\xEF\xBB\xBF";
            const std::string firstSite = utf8Mark ? first.substr(3) : platform::ansiToUtf8(first);
            ASSERT_EQ(session.entries, (std::vector<SiteEntry>{permanentEntry(firstSite),
                                                                permanentEntry("b.com", false),
                                                                permanentEntry(lastSite)}));
            // Where the first name does not read as a site (Linux: bytes that are no UTF-8),
            // it is an unreadable row; the tick's save keeps it and gives it no line.
            ASSERT_EQ(saveSiteList(session, kNow, kRussian, nullptr, UnreadableText::KeepBlocking), SaveOutcome::Saved);
            EXPECT_EQ(start().entries, session.entries);
            // Every hosts line names a site.
            for (const std::string& line : hostsLines())
                EXPECT_NE(trimControl(line), "127.0.0.1");
            const Lines hosts = hostsLines();
            EXPECT_NE(std::find(hosts.begin(), hosts.end(), "127.0.0.1 " + lastSite), hosts.end());
            fs::remove(backupPath());
        }
    }
}

TEST_F(Session, AnsiHostsFileThatStartsLikeAByteOrderMarkStaysAnsiLineByLine)
{
    // In code page 1251: «яю» and a comment, then the user's own mapping.
    const std::string first = "\xFF\xFE# \xEC\xEE\xE9";
    test::writeBytes(hostsPath(), first + "\r\n10.0.0.1 nas\r\n127.0.0.1 a.com\r\n");
    BlockSession session = start();
    EXPECT_EQ(session.lst.encoding, TextEncoding::Ansi);
    EXPECT_EQ(session.hostList.toVector(), Lines{"a.com"});
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    const std::string br(platform::lineBreak());
    EXPECT_EQ(readBytes(hostsPath()), platform::utf8ToAnsi(kApply) + br + kPage + br + br + first + br
                                          + "10.0.0.1 nas" + br + "127.0.0.1 a.com" + br);
}

TEST_F(Session, Utf8FilesWithoutMarkReadAsUtf8AndKeepTheirText)
{
    // As an editor saves them: UTF-8, no mark.
    test::writeBytes(siteListPath(), "сайт.рф=hosts\r\nпример.рф=_hosts\r\n");
    test::writeBytes(hostsPath(), "# Игры и мой сервер\r\n10.0.0.1 nas\r\n");
    BlockSession session = start();
    EXPECT_EQ(session.lst.encoding, TextEncoding::Utf8WithoutMark);
    EXPECT_EQ(session.entries, (std::vector<SiteEntry>{permanentEntry("сайт.рф"), permanentEntry("пример.рф", false)}));
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    // The site list as the program always writes one with non-ASCII rows; the hosts file
    // in the encoding it had, without a mark.
    EXPECT_EQ(readTextFile(siteListPath()).lines.toVector(), (Lines{"сайт.рф=hosts", "пример.рф=_hosts"}));
    const std::string br(platform::lineBreak());
    EXPECT_EQ(readBytes(hostsPath()), kApply + br + kPage + br + br + "# Игры и мой сервер" + br + "10.0.0.1 nas" + br
                                          + "127.0.0.1 xn--80aswg.xn--p1ai" + br);
    EXPECT_EQ(start().entries, session.entries);
}

TEST_F(Session, UnicodeSitesOfOlderListsBlockInTheirAsciiForm)
{
    // An older list and hosts file, both with the name in Unicode (with a mark, so that
    // every code page reads them alike).
    test::writeBytes(hostsPath(), encodeText(Lines{"127.0.0.1 сайт.рф"}, TextEncoding::Utf8, "\r\n"));
    test::writeBytes(siteListPath(), encodeText(Lines{"сайт.рф=hosts", "пример.рф=" + kFuture, "яю.com=_hosts"},
                                                TextEncoding::Utf8, "\r\n"));
    BlockSession session = start();
    EXPECT_EQ(session.entries.size(), 3u);
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    EXPECT_EQ(hostsLines(), (Lines{kApply, kPage, "", "127.0.0.1 xn--80aswg.xn--p1ai", "127.0.0.1 xn--e1afmkfd.xn--p1ai"}));
    // The tick compares the sites of the lines written, in the form written.
    EXPECT_EQ(session.linedSites.toVector(), (Lines{"xn--80aswg.xn--p1ai", "xn--e1afmkfd.xn--p1ai"}));
    // Stored as read, in UTF-8 with its mark: no code page can lose it or take its first
    // bytes for a mark of its own.
    EXPECT_EQ(readBytes(siteListPath()).substr(0, 3), "\xEF\xBB\xBF");
    BlockSession restarted = start();
    EXPECT_EQ(restarted.entries, session.entries);
}

TEST_F(Session, TemporaryBlockSurvivesARestart)
{
    writeSiteList({"t.com=" + kFuture, "p.com=hosts"});
    BlockSession session = start();
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    ASSERT_EQ(hostsLines().back(), "127.0.0.1 p.com");

    // The hosts file now blocks t.com, yet it is still the temporary entry it was.
    BlockSession restarted = start();
    EXPECT_EQ(restarted.entries, (std::vector<SiteEntry>{{"t.com", kFuture, true}, permanentEntry("p.com")}));
    ASSERT_EQ(saveSiteList(restarted, kLater, kRussian), SaveOutcome::Saved);
    EXPECT_EQ(hostsLines().back(), "127.0.0.1 p.com");
    EXPECT_EQ(hostsLines().size(), 4u + kDefaults.size());
}

// Writers with other day/month orders take turns: each save stores every end in ISO 8601,
// an older list's ends (read in the writer's format, as they always were) included, so no
// later writer moves one. "01/12/2027" was written by a day-first writer with slashes.
TEST_F(Session, WritersOfEitherDayMonthOrderKeepEveryEnd)
{
    const DateFormat britishEnglish{DateFormat::Order::DayMonthYear, "/", ":"};
    writeHosts({"# mine"});
    writeSiteList({"a.com=01/12/2027 10:00", "b.com=_25.04.2031 18:30", "c.com=_31.02.2030 10:00", "p.com=hosts"});
    const Lines stored{"a.com=2027-12-01 10:00", "b.com=_2031-04-25 18:30", "c.com=_31.02.2030 10:00", "p.com=hosts"};
    for (const DateFormat* writer : {&britishEnglish, &test::kUsEnglish, &kRussian, &test::kUsEnglish}) {
        BlockSession session;
        session.paths = paths;
        readHostsInto(session);
        loadSiteList(session, *writer);
        ASSERT_EQ(saveSiteList(session, kNow, *writer, nullptr, UnreadableText::KeepBlocking), SaveOutcome::Saved);
        EXPECT_EQ(readTextFile(siteListPath()).lines.toVector(), stored);
    }
    EXPECT_EQ(hostsLines(), (Lines{kApply, kPage, "", "# mine", "127.0.0.1 a.com", "127.0.0.1 p.com"}));
}

TEST_F(Session, AlignedHostsFileAddsNoRowAtEachStart)
{
    writeHosts({"127.0.0.1    e.com", "127.0.0.1  new.com"});
    writeSiteList({"e.com=hosts"});
    BlockSession session = start();
    EXPECT_EQ(session.entries, (std::vector<SiteEntry>{permanentEntry("e.com"), permanentEntry("new.com")}));
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
        session = start();
        EXPECT_EQ(session.entries.size(), 2u) << "run " << run;
    }
}

TEST_F(Session, FirstReplaceOfAForeignHostsFileKeepsOneBackup)
{
    const std::string original = "# the system's own\r\n127.0.0.1 localhost\r\n";
    test::writeBytes(hostsPath(), original);
    writeSiteList({"a.com=hosts"});
    BlockSession session = start();
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    EXPECT_EQ(readBytes(backupPath()), original);

    session.entries.push_back(permanentEntry("b.com"));
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    clearHosts(session);
    EXPECT_EQ(readBytes(backupPath()), original);
}

TEST_F(Session, NoBackupOfTheProgramsOwnOrAMissingFile)
{
    writeSiteList({"a.com=hosts"});
    BlockSession session = start();
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    EXPECT_FALSE(fs::exists(backupPath()));
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    EXPECT_FALSE(fs::exists(backupPath()));
}

// The tool's session keeps the hosts file's text instead of its lines, rows and sites; it
// walks the same sites, and what it writes is the window's to the byte.
TEST_F(Session, SessionOfTheToolReadsAndWritesAsTheWindowsDoes)
{
    const std::string hosts = encodeText(Lines{"# mine", "127.0.0.1 a.com", "10.0.0.1 intranet"},
                                         TextEncoding::Utf16LE, "\r\n");
    std::string written[2];
    for (const HostsLines lines : {HostsLines::Split, HostsLines::AsNeeded}) {
        SCOPED_TRACE(lines == HostsLines::Split ? "window" : "tool");
        test::writeBytes(hostsPath(), hosts);
        std::string error;
        BlockSession session = openSession(paths, lines, &error);
        EXPECT_TRUE(session.hostsFound);
        EXPECT_EQ(error, "");
        Lines sites = session.hostList.toVector(); // the tool walks them in the text instead
        if (lines == HostsLines::AsNeeded) {
            EXPECT_TRUE(sites.empty());
            forEachHostsSite(*session.hostsText, session.ownHostNames,
                             [&](std::string_view site) { sites.emplace_back(site); });
        }
        EXPECT_EQ(sites, Lines{"a.com"});
        EXPECT_EQ(session.lst.encoding, TextEncoding::Utf16LE);
        EXPECT_EQ(session.hostsStamp, platform::fileStamp(hostsPath()));
        EXPECT_EQ(session.entries.size(), lines == HostsLines::Split ? 1u : 0u);
        EXPECT_EQ(session.lst.lines.size(), lines == HostsLines::Split ? 3u : 0u);
        clearHosts(session);
        written[lines == HostsLines::Split ? 0 : 1] = readBytes(hostsPath());
    }
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(readTextFile(hostsPath()).lines.toVector(), (Lines{kClear, kPage, "", "# mine", "10.0.0.1 intranet", kLocal}));

    fs::remove(hostsPath());
    std::string error;
    const BlockSession missing = openSession(paths, HostsLines::AsNeeded, &error);
    EXPECT_FALSE(missing.hostsFound);
    EXPECT_EQ(error, "");
}

TEST_F(Session, ReadOnlyHostsFileIsNotReplaced)
{
    writeHosts({"127.0.0.1 a.com"});
    fs::permissions(hostsPath(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string before = readBytes(hostsPath());
    BlockSession session = start();
    session.entries.push_back(permanentEntry("b.com"));

    std::string error;
    bool accessDenied = false;
    EXPECT_EQ(saveSiteList(session, kNow, kRussian, &error, UnreadableText::Refuse, &accessDenied),
              SaveOutcome::HostsNotWritten);
    EXPECT_FALSE(error.empty());
    // A want of rights, which the message's advice is about.
    EXPECT_TRUE(accessDenied);
    EXPECT_EQ(readBytes(hostsPath()), before);
    // The lines known are still those read.
    EXPECT_EQ(session.linedSites.toVector(), Lines{"a.com"});
    // SiteList.dat is left as it was, so both files still agree.
    EXPECT_FALSE(fs::exists(siteListPath()));
    writeSiteList({"a.com=hosts"});
    const std::string siteList = readBytes(siteListPath());
    EXPECT_EQ(saveSiteList(session, kNow, kRussian, &error), SaveOutcome::HostsNotWritten);
    EXPECT_EQ(readBytes(siteListPath()), siteList);
}

TEST_F(Session, UnreadableTextWritesNeitherFile)
{
    // The error entry of a missing hosts file is such a row.
    BlockSession session = start();
    EXPECT_THROW(saveSiteList(session, kNow, kRussian), ConversionError);
    EXPECT_FALSE(fs::exists(siteListPath()));
    EXPECT_FALSE(fs::exists(hostsPath()));

    writeHosts({"# mine"});
    writeSiteList({"a.com=hosts", "", "b.com=31.02.2024 10:00"});
    const std::string hosts = readBytes(hostsPath());
    const std::string siteList = readBytes(siteListPath());
    session = start();
    session.entries.push_back(permanentEntry("new.com"));
    try {
        saveSiteList(session, kNow, kRussian);
        ADD_FAILURE() << "saved";
    } catch (const UnreadableRow& error) {
        // The row is named: file, line, site.
        EXPECT_EQ(error.row, 1u);
        EXPECT_EQ(std::string(error.what()), siteListPath() + ", строка 3, сайт «b.com»: "
                                                 "'31.02.2024 10:00' is not a valid date and time");
    }
    EXPECT_THROW(recount(session, kNow, kRussian), UnreadableRow);
    EXPECT_EQ(readBytes(hostsPath()), hosts);
    EXPECT_EQ(readBytes(siteListPath()), siteList);

    // Switched off, it needs no date: saved as it stands. The tick keeps its line.
    session.entries[1].enabled = false;
    ASSERT_EQ(saveSiteList(session, kNow, kRussian), SaveOutcome::Saved);
    EXPECT_EQ(readBytes(siteListPath()), test::joinLines({"a.com=hosts", "b.com=_31.02.2024 10:00", "new.com=hosts"}));
    session.entries[1].enabled = true;
    ASSERT_EQ(saveSiteList(session, kNow, kRussian, nullptr, UnreadableText::KeepBlocking), SaveOutcome::Saved);
    EXPECT_EQ(hostsLines(), (Lines{kApply, kPage, "", "# mine", "127.0.0.1 a.com", "127.0.0.1 b.com", "127.0.0.1 new.com"}));
}

TEST_F(Session, SiteListThatCannotBeWrittenLeavesTheHostsFileAlone)
{
    writeHosts({"127.0.0.1 a.com"});
    writeSiteList({"a.com=hosts"});
    fs::permissions(siteListPath(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    BlockSession session = start();
    session.entries.push_back(permanentEntry("b.com"));
    const std::string hosts = readBytes(hostsPath());
    EXPECT_THROW(saveSiteList(session, kNow, kRussian), FileError);
    EXPECT_EQ(readBytes(hostsPath()), hosts);
    EXPECT_EQ(readBytes(siteListPath()), test::joinLines({"a.com=hosts"}, "\r\n"));

    // A missing program folder fails the same way.
    session.paths = blockPaths(dir.file("windows"), dir.file("gone") + "/");
    EXPECT_THROW(saveSiteList(session, kNow, kRussian), FileError);
    EXPECT_EQ(readBytes(hostsPath()), hosts);
}

TEST_F(Session, MissingSystemFolder)
{
    writeSiteList({"a.com=hosts"});
    paths = blockPaths(dir.file("no-windows"), programDir);
    BlockSession session = start();
    ASSERT_EQ(session.entries, std::vector<SiteEntry>{permanentEntry("a.com")});
    std::string error;
    bool accessDenied = true;
    EXPECT_EQ(saveSiteList(session, kNow, kRussian, &error, UnreadableText::Refuse, &accessDenied),
              SaveOutcome::HostsNotWritten);
    EXPECT_FALSE(error.empty());
    // No folder is no want of rights: running as administrator would not mend it.
    EXPECT_FALSE(accessDenied);
    EXPECT_EQ(readBytes(siteListPath()), test::joinLines({"a.com=hosts"}, "\r\n"));
    EXPECT_THROW(clearHosts(session), FileError);
    EXPECT_THROW(repairHosts(session), FileError);
    EXPECT_FALSE(fs::exists(paths.hosts.hosts));
}

TEST_F(Session, ClearWritesTheClearingContentInTheEncodingRead)
{
    const Lines foreign{"# mine", "127.0.0.1 localhost"};
    for (auto encoding : {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        Lines hosts = foreign;
        hosts.push_back("127.0.0.1 a.com");
        test::writeBytes(hostsPath(), encodeText(hosts, encoding, "\r\n"));
        writeSiteList({"a.com=_hosts", "t.com=" + kFuture});
        const std::string siteList = readBytes(siteListPath());
        BlockSession session = start();
        const auto entries = session.entries;

        clearHosts(session);
        // The kept localhost line stands for the clearing one.
        const Lines cleared{kClear, kPage, "", "# mine", "127.0.0.1 localhost"};
        EXPECT_EQ(readBytes(hostsPath()), encodeText(cleared, encoding, platform::lineBreak()));
        // Lst holds the lines themselves, whatever the code page made of them on disk.
        EXPECT_EQ(session.lst.lines.toVector(), cleared);
        EXPECT_EQ(session.lst.encoding, encoding);
        EXPECT_EQ(session.entries, entries);
        EXPECT_EQ(readBytes(siteListPath()), siteList);

        // A second clear changes nothing.
        const std::string once = readBytes(hostsPath());
        clearHosts(session);
        EXPECT_EQ(readBytes(hostsPath()), once);
        fs::remove(backupPath());
    }
}

TEST_F(Session, ClearOfAMissingHostsFile)
{
    BlockSession session = start();
    clearHosts(session);
    EXPECT_EQ(readBytes(hostsPath()), encodeText(Lines{kClear, kPage, "", kLocal}, TextEncoding::Ansi,
                                                 platform::lineBreak()));
    EXPECT_EQ(session.entries, std::vector<SiteEntry>{errorEntry()});
    // The cleared file blocks nothing.
    EXPECT_EQ(start().entries, std::vector<SiteEntry>{});
}

// Rows of older lists that break the site rule: each such hosts line would block something
// else, or nothing, and the reader would take it for the user's, so nothing could take it
// out again. They stay in SiteList.dat as they are and never reach the hosts file.
TEST_F(Session, RowsThatAreNoSiteNeverBecomeHostsLines)
{
    writeHosts({"# mine"});
    const Lines rows{"a.com b.com=hosts", "c.com#x=hosts", "e.com\tf.com=hosts", "localhost=hosts", "mybox=hosts",
                     "*.ads.com=hosts", "1.2.3.4=hosts", "n"s + '\0' + "ul.com=hosts", "t.com u.com=" + kFuture,
                     "good.com=hosts", "temp.com=" + kFuture};
    writeSiteList(rows);
    BlockSession session = start();
    session.ownHostNames = {"MyBox"};

    // The user's own saves stop at the first such row, naming it.
    try {
        saveSiteList(session, kNow, kRussian);
        ADD_FAILURE() << "saved";
    } catch (const UnreadableRow& error) {
        EXPECT_EQ(error.row, 0u);
        EXPECT_NE(std::string(error.what()).find("строка 1, сайт «a.com b.com»: Адрес сайта не может содержать пробелы."),
                  std::string::npos)
            << error.what();
    }
    EXPECT_THROW(recount(session, kNow, kRussian), UnreadableRow);
    EXPECT_EQ(hostsLines(), (Lines{"# mine"}));

    // The minute tick writes the rest; these rows keep their place in the list.
    ASSERT_EQ(saveSiteList(session, kNow, kRussian, nullptr, UnreadableText::KeepBlocking), SaveOutcome::Saved);
    EXPECT_EQ(hostsLines(), (Lines{kApply, kPage, "", "# mine", "127.0.0.1 good.com", "127.0.0.1 temp.com"}));
    EXPECT_EQ(readTextFile(siteListPath()).lines.toVector(), rows);
    // What was written reads back as exactly the sites meant.
    BlockSession again = start();
    EXPECT_EQ(again.hostList.toVector(), (Lines{"good.com", "temp.com"}));
    EXPECT_EQ(again.entries.size(), rows.size());
}

// The system's reason first; the advice about rights only where rights are what is missing
// and the program does not have them.
TEST(SaveFailedText, GivesTheReasonAndAdviceOnlyWhereItHelps)
{
    const std::string brief(text::kSaveFailedBrief);
    const std::string advice(text::kRunAsAdmin);
    struct Case {
        const char* reason;
        bool accessDenied;
        bool admin;
        std::string text;
    };
    const Case cases[] = {
        {"No space left on device", false, true, brief + "\nNo space left on device"},
        {"No space left on device", false, false, brief + "\nNo space left on device"},
        {"Permission denied", true, true, brief + "\nPermission denied"},
        {"Permission denied", true, false, brief + "\nPermission denied\n" + advice},
        {"", false, true, brief},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(text::saveFailedText(c.reason, c.accessDenied, c.admin), c.text);
    }
}

TEST_F(Session, RepairWritesTheSystemsLocalhostLines)
{
    BlockSession session = start();
    ASSERT_EQ(session.entries, std::vector<SiteEntry>{errorEntry()});
    repairHosts(session);
    // Both of a new system's lines, the IPv6 one included.
    const Lines stock = platform::defaultHostsLines();
    ASSERT_EQ(stock.size(), 2u);
    EXPECT_EQ(stock[1].rfind("::1", 0), 0u);
    EXPECT_EQ(readBytes(hostsPath()), encodeText(stock, TextEncoding::Ansi, platform::lineBreak()));
    EXPECT_EQ(session.lst.lines.toVector(), stock);
    EXPECT_EQ(session.lst.encoding, TextEncoding::Ansi);
    BlockSession restarted = start();
    EXPECT_TRUE(restarted.entries.empty());
}

// Bad bytes in either file: a lenient reading or a clear error, never a crash, and an apply
// either writes whole files or nothing.
// Made when a test needs them, not for every test process at start.
struct BadFile {
    const char* name;
    std::string (*bytes)();
};

std::string garbage()
{
    std::string bytes = "G"; // no byte-order mark by chance
    for (unsigned i = 0, x = 42; i < 256 * 1024; ++i) {
        x = x * 1103515245 + 12345;
        bytes += static_cast<char>(x >> 16);
    }
    return bytes;
}

std::string big()
{
    return std::string(10 * 1024 * 1024, 'a');
}

const BadFile kBadFiles[] = {
    {"BinaryGarbage", garbage},
    {"NulBytes", [] { return "a.com=hosts\0\n\0\0\n127.0.0.1 b.com\0\nc\0.com=hosts\n127.0.0.1 d\0.com"s; }},
    {"TenMegabyteLine", big},
    {"TenMegabyteSite", [] { return "127.0.0.1 " + big() + "\nbig=" + big(); }},
    {"InvalidUtf8", [] { return "\xEF\xBB\xBF" "a.com=hosts\n\xFF\xFE\xC0\x80=\xED\xA0\x80\n127.0.0.1 \xF8x.com\n"s; }},
    {"OddLengthUtf16",
     [] { return encodeText(Lines{"a.com=hosts", "127.0.0.1 b.com"}, TextEncoding::Utf16LE, "\r\n") + "z"; }},
    {"OddLengthUtf16BE",
     [] { return encodeText(Lines{"a.com=hosts", "127.0.0.1 b.com"}, TextEncoding::Utf16BE, "\r\n") + "z"; }},
};

class BadInput : public Session, public testing::WithParamInterface<std::tuple<BadFile, bool>> {};

TEST_P(BadInput, ReadsLenientlyAndWritesWholeFilesOrNothing)
{
    const auto& [bad, inHosts] = GetParam();
    const std::string& badPath = inHosts ? hostsPath() : siteListPath();
    test::writeBytes(badPath, bad.bytes());
    if (inHosts)
        writeSiteList({"ok.com=hosts"});
    else
        writeHosts({"# mine", "127.0.0.1 ok.com"});
    const std::string hostsBefore = readBytes(hostsPath());
    const std::string siteListBefore = readBytes(siteListPath());

    BlockSession session = start();
    EXPECT_FALSE(session.entries.empty());
    try {
        recount(session, kNow, kRussian);
    } catch (const ConversionError&) {
        // An enabled row whose text is no date: the count stops, nothing else happens.
    }
    try {
        std::string error;
        ASSERT_EQ(saveSiteList(session, kNow, kRussian, &error), SaveOutcome::Saved) << error;
    } catch (const ConversionError&) {
        EXPECT_EQ(readBytes(hostsPath()), hostsBefore);
        EXPECT_EQ(readBytes(siteListPath()), siteListBefore);
        return;
    }
    // Saved: the next start finds the same list, and the hosts file's foreign lines as read
    // (through the ANSI code page the file is written in).
    BlockSession restarted = start();
    EXPECT_EQ(restarted.entries.size(), session.entries.size());
    const Lines written = buildSaveLines(session.entries, kNow, kRussian).hostsLines.toVector();
    auto foreign = [&](const StringList& lines) {
        Lines kept;
        for (std::string_view line : lines)
            if (!hostsLineSite(line) && line != kApply && line != kPage &&
                std::find(written.begin(), written.end(), line) == written.end())
                kept.push_back(platform::ansiToUtf8(platform::utf8ToAnsi(std::string(line))));
        return kept;
    };
    Lines keptNow = foreign(restarted.lst.lines);
    ASSERT_FALSE(keptNow.empty());
    keptNow.erase(keptNow.begin()); // the empty line after the header
    EXPECT_EQ(keptNow, foreign(session.lst.lines));
}

INSTANTIATE_TEST_SUITE_P(BlockSession, BadInput, testing::Combine(testing::ValuesIn(kBadFiles), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<BadFile, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "InHosts" : "InSiteList");
                         });

TEST_F(Session, BadSiteListRowsAsTheRulesSay)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<SiteEntry> rows;
    };
    const std::string big(10 * 1024 * 1024, 'a');
    const Case cases[] = {
        {"NulBytes", "a.com=hosts\0\n\0b.com=_hosts\0\nc\0.com=hosts\n"s,
         {permanentEntry("a.com"), permanentEntry("b.com", false), permanentEntry("c\0.com"s)}},
        // No "=" in the line: an empty site.
        {"TenMegabyteLine", big, {permanentEntry("")}},
        {"TenMegabyteValue", "big.com=_" + big + "\r\n", {{"big.com", big, false}}},
        {"OddLengthUtf16", encodeText(Lines{"a.com=hosts", "b.com=_hosts"}, TextEncoding::Utf16LE, "\r\n") + "z",
         {permanentEntry("a.com"), permanentEntry("b.com", false), permanentEntry("")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(siteListPath(), c.bytes);
        BlockSession session = start();
        EXPECT_EQ(session.entries, c.rows);
    }
}

} // namespace
} // namespace vorlentix

#include "blocklist/block_session.h"
#include "blocklist/hosts_uninstall.h"
#include "blocklist/string_list.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlentix {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;
const std::string kApply = "# File is edited using the Vorlentix";
const std::string kClear = "# Файл отредактирован с помощью программы Vorlentix";
const std::string kPage = "# https://vorlentix.example/";

TEST(Uninstall, keepsTheUsersLinesOnly)
{
    struct Case {
        const char* name;
        Lines hosts;
        Lines siteList;
        Lines kept;
    };
    const std::vector<Case> cases = {
        {"the program's own file: every blocking line is its own",
         {kApply, kPage, "", "# mine", "10.0.0.2 nas", "::1 localhost", "127.0.0.1 a.com", "127.0.0.1 b.com"},
         {},
         {"# mine", "10.0.0.2 nas", "::1 localhost"}},
        {"a file the program did not write: only the sites of its list go",
         {"# mine", "127.0.0.1 localhost", "127.0.0.1 a.com", "127.0.0.1  b.com ", "127.0.0.1 user.com"},
         {"a.com=_hosts", "b.com=hosts", "t.com=01.07.2099 10:00"},
         {"# mine", "127.0.0.1 localhost", "127.0.0.1 user.com"}},
        {"after Очистить the localhost line stays",
         {kClear, kPage, "", "127.0.0.1  localhost"},
         {"a.com=_hosts"},
         {"127.0.0.1  localhost"}},
        {"a header further down goes with the empty line after it",
         {"# mine", kApply, kPage, "", "10.0.0.2 nas"},
         {},
         {"# mine", "10.0.0.2 nas"}},
        {"a header line without the page line is the user's",
         {kApply, "# elsewhere", "127.0.0.1 user.com"},
         {},
         {kApply, "# elsewhere", "127.0.0.1 user.com"}},
        {"nothing of the program's", {"# mine", "10.0.0.2 nas"}, {"a.com=_hosts"}, {"# mine", "10.0.0.2 nas"}},
        {"an empty file", {}, {"a.com=_hosts"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withoutProgramLines(StringList::of(c.hosts), StringList::of(c.siteList)).lines.toVector(), c.kept);
    }
}

TEST(Uninstall, rewritesTheHostsFileInItsEncodingOnlyWhenSomethingGoes)
{
    test::TempDir dir;
    const std::filesystem::path hosts = platform::hostsFilePath(dir.path().string());
    const auto siteList = dir.path() / "SiteList.dat";
    const std::string lb(platform::lineBreak());

    // UTF-8 with a byte-order mark stays so.
    test::writeBytes(hosts, "\xEF\xBB\xBF" + kApply + lb + kPage + lb + lb + "# mine" + lb + "127.0.0.1 a.com" + lb);
    EXPECT_EQ(removeProgramLinesFromHosts(dir.path().string(), siteList.string()).removed, 4u);
    EXPECT_EQ(test::readBytes(hosts), "\xEF\xBB\xBF# mine" + lb);

    // Nothing to take out: the file is not written at all.
    const auto before = std::filesystem::last_write_time(hosts);
    EXPECT_EQ(removeProgramLinesFromHosts(dir.path().string(), siteList.string()).removed, 0u);
    EXPECT_EQ(std::filesystem::last_write_time(hosts), before);

    // No hosts file: none is made.
    std::filesystem::remove(hosts);
    EXPECT_EQ(removeProgramLinesFromHosts(dir.path().string(), siteList.string()).removed, 0u);
    EXPECT_FALSE(std::filesystem::exists(hosts));
}

// A public block list in the hosts file before the program came: install, start, apply,
// uninstall. Its lines were the user's; only what the program added goes.
TEST(Uninstall, keepsTheBlocksTheFileHeldBeforeTheProgram)
{
    test::TempDir dir;
    const std::string winDir = dir.path().string();
    const std::string programDir = (dir.path() / "program" / "").string();
    std::filesystem::create_directories(programDir);
    const BlockPaths paths = blockPaths(winDir, programDir);
    std::filesystem::create_directories(std::filesystem::path(paths.hosts.hosts).parent_path());

    constexpr int kListed = 5000;
    Lines original{"# stock", "127.0.0.1 localhost", "::1 localhost", "10.0.0.2 nas", "0.0.0.0 zero.example"};
    for (int i = 0; i < kListed; ++i)
        original.push_back("127.0.0.1 ad" + std::to_string(i) + ".example");
    original.push_back("127.0.0.1  spaced.example ");
    test::writeBytes(paths.hosts.hosts, test::joinLines(original, platform::lineBreak()));
    const std::string originalBytes = test::readBytes(paths.hosts.hosts);

    // The program starts: every listed site becomes a row; the user adds two and applies.
    BlockSession session = startSession(paths, test::kRussian);
    ASSERT_EQ(session.entries.size(), kListed + 1u);
    session.entries.push_back(permanentEntry("mine.example"));
    session.entries.push_back(permanentEntry("ad7.example")); // one the list had anyway
    ASSERT_EQ(saveSiteList(session, LocalDateTime{2024, 6, 1, 12, 0, 0}, test::kRussian), SaveOutcome::Saved);
    ASSERT_EQ(test::readBytes(hostsBackupPath(paths.hosts.hosts)), originalBytes);

    const UninstallOutcome outcome = removeProgramLinesFromHosts(winDir, paths.siteListFile);
    EXPECT_EQ(outcome.keptFromBefore, kListed + 2u); // ad7.example is written twice: both stay
    EXPECT_EQ(outcome.backup, hostsBackupPath(paths.hosts.hosts));
    EXPECT_TRUE(outcome.backupRemoved);
    EXPECT_FALSE(std::filesystem::exists(outcome.backup));
    const Lines after = readTextFile(paths.hosts.hosts).lines.toVector();
    // The header and the site the user added go; every line of the block list stays.
    EXPECT_EQ(after.size(), original.size() + 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), "127.0.0.1 mine.example"), 0);
    for (const std::string& line : {"# stock"s, "10.0.0.2 nas"s, "0.0.0.0 zero.example"s, "127.0.0.1 ad0.example"s,
                                    "127.0.0.1 ad4999.example"s, "127.0.0.1 spaced.example"s})
        EXPECT_EQ(std::count(after.begin(), after.end(), line), 1) << line;

    // Without the copy (the program made the file), every line of the program's goes.
    std::filesystem::remove(hostsBackupPath(paths.hosts.hosts));
    session = startSession(paths, test::kRussian);
    ASSERT_EQ(saveSiteList(session, LocalDateTime{2024, 6, 1, 12, 0, 0}, test::kRussian), SaveOutcome::Saved);
    std::filesystem::remove(hostsBackupPath(paths.hosts.hosts));
    const UninstallOutcome bare = removeProgramLinesFromHosts(winDir, paths.siteListFile);
    EXPECT_EQ(bare.keptFromBefore, 0u);
    EXPECT_EQ(readTextFile(paths.hosts.hosts).lines.toVector(),
              (Lines{"# stock", "127.0.0.1 localhost", "::1 localhost", "10.0.0.2 nas", "0.0.0.0 zero.example"}));
}

// The copy belongs to one install. Install, uninstall; the user adds a line of their own;
// a new install blocks it too (its first start reads it as a row) and writes its own copy of
// the file as it is then: its uninstall leaves the user's line.
TEST(Uninstall, aNewInstallKeepsACopyOfItsOwn)
{
    test::TempDir dir;
    const std::string winDir = dir.path().string();
    const std::string programDir = (dir.path() / "program" / "").string();
    std::filesystem::create_directories(programDir);
    const BlockPaths paths = blockPaths(winDir, programDir);
    const std::string backup = hostsBackupPath(paths.hosts.hosts);
    test::writeBytes(paths.hosts.hosts, test::joinLines({"127.0.0.1 localhost"}, platform::lineBreak()));
    const LocalDateTime now{2024, 6, 1, 12, 0, 0};

    BlockSession first = startSession(paths, test::kRussian);
    first.entries.push_back(permanentEntry("first.example"));
    ASSERT_EQ(saveSiteList(first, now, test::kRussian), SaveOutcome::Saved);
    ASSERT_TRUE(std::filesystem::exists(backup));
    ASSERT_TRUE(removeProgramLinesFromHosts(winDir, paths.siteListFile).backupRemoved);
    std::filesystem::remove(paths.siteListFile); // a purge

    test::writeBytes(paths.hosts.hosts, test::joinLines({"127.0.0.1 localhost", "127.0.0.1 own.example"},
                                                        platform::lineBreak()));
    BlockSession second = startSession(paths, test::kRussian);
    second.entries.push_back(permanentEntry("second.example"));
    ASSERT_EQ(saveSiteList(second, now, test::kRussian), SaveOutcome::Saved);
    const UninstallOutcome outcome = removeProgramLinesFromHosts(winDir, paths.siteListFile);
    EXPECT_EQ(outcome.keptFromBefore, 1u);
    EXPECT_EQ(readTextFile(paths.hosts.hosts).lines.toVector(),
              (Lines{"127.0.0.1 localhost", "127.0.0.1 own.example"}));
    EXPECT_FALSE(std::filesystem::exists(backup));
}

} // namespace
} // namespace vorlentix

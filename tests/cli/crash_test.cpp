// A writer killed with SIGKILL at random moments leaves each file either as it was or as
// it was to become: never a mix, never empty.
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::writeBytes;

std::string numberedLines(char tag, int count, int width)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = tag + std::to_string(i);
        line.resize(static_cast<std::size_t>(width), tag);
        text += line + '\n';
    }
    return text;
}

// Temporary files of a killed replace stay behind; they are not the file itself.
void removeLeftovers(const fs::path& folder)
{
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().filename().string().rfind(".vorlentix-", 0) == 0)
            fs::remove(item.path());
}

std::mt19937 seededRandom()
{
    const unsigned seed = std::random_device{}();
    std::cout << "random seed " << seed << '\n';
    return std::mt19937(seed);
}

TEST(CrashSafety, ReplacedFileIsAlwaysOldOrNew)
{
    test::TempDir dir;
    const fs::path target = dir.path() / "target";
    const fs::path sources = dir.path() / "sources";
    const std::string a = numberedLines('A', 100000, 30);
    const std::string b = numberedLines('B', 150000, 30);
    writeBytes(sources / "a", a);
    writeBytes(sources / "b", b);
    writeBytes(target, a);

    std::mt19937 random = seededRandom();
    std::uniform_int_distribution<int> delayUs(0, 150000);
    int seen[2] = {0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 100 && std::chrono::steady_clock::now() < deadline; ++round) {
        pid_t pid = test::spawn({VORLENTIX_FILE_WRITER, "replace", target.string(), (sources / "a").string(),
                                 (sources / "b").string()},
                                {});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        test::waitExit(pid);

        const std::string now = readBytes(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        ++seen[now == b];
        removeLeftovers(dir.path());
    }
    // Both outcomes turned up, so the kills did land while the writer was at work.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

// The copy kept of a hosts file the program did not write is made once and never again,
// so it has to be whole whenever it exists.
TEST(CrashSafety, BackupCopyIsAbsentOrWhole)
{
    test::TempDir dir;
    const fs::path target = dir.path() / "hosts.vorlentix.bak";
    const fs::path source = dir.path() / "sources" / "hosts";
    const std::string original = numberedLines('H', 150000, 30);
    writeBytes(source, original);

    std::mt19937 random = seededRandom();
    std::uniform_int_distribution<int> delayUs(0, 150000);
    int seen[2] = {0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 100 && std::chrono::steady_clock::now() < deadline; ++round) {
        pid_t pid = test::spawn({VORLENTIX_FILE_WRITER, "backup", target.string(), source.string()}, {});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        test::waitExit(pid);

        const bool exists = fs::exists(target);
        if (exists) {
            ASSERT_EQ(readBytes(target).size(), original.size()) << "round " << round;
            ASSERT_TRUE(readBytes(target) == original) << "round " << round;
        }
        ++seen[exists];
        removeLeftovers(dir.path());
    }
    EXPECT_GT(seen[1], 0);
}

// The tool's apply on a large list: SiteList.dat, then the hosts file (with the backup of a
// file the program did not write), killed at any point.
TEST(CrashSafety, KilledApplyLeavesWholeFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tool works only for root";
    test::TempDir dir;
    const fs::path winDir = dir.path() / "etc";
    const fs::path programDir = dir.path() / "program";
    const fs::path hostsPath = winDir / "hosts";
    const fs::path siteListPath = programDir / "SiteList.dat";
    const fs::path backupPath = winDir / "hosts.vorlentix.bak";

    std::string hosts = "127.0.0.1 localhost\n";
    std::string siteList;
    for (int i = 0; i < 150000; ++i) {
        hosts += "127.0.0.1 host" + std::to_string(i) + ".example.com\n";
        if (i % 10 == 0)
            hosts += "10.1." + std::to_string(i % 250) + ".1 lan" + std::to_string(i) + "\n";
        siteList += "site" + std::to_string(i) + ".example.org=" + (i % 4 == 0 ? "_hosts" : "hosts") + "\r\n";
    }
    auto restore = [&] {
        writeBytes(hostsPath, hosts);
        writeBytes(siteListPath, siteList);
        fs::remove(backupPath);
        removeLeftovers(winDir);
        removeLeftovers(programDir);
    };
    const std::vector<std::string> argv{VORLENTIX_CLI, "apply"};
    const std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=ru_RU.UTF-8",
                                       "VORLENTIX_WINDIR=" + winDir.string(),
                                       "VORLENTIX_PROGRAM_DIR=" + programDir.string()};

    // One whole run gives the new files and how long a run takes.
    restore();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::waitExit(test::spawn(argv, env)), 0);
    const auto runTime = std::chrono::steady_clock::now() - start;
    const std::string newHosts = readBytes(hostsPath);
    const std::string newSiteList = readBytes(siteListPath);
    ASSERT_NE(newHosts, hosts);
    ASSERT_NE(newSiteList, siteList);
    // Megabytes apart: compared as a whole, not printed line by line on a failure.
    ASSERT_TRUE(readBytes(backupPath) == hosts);

    std::mt19937 random = seededRandom();
    std::uniform_int_distribution<long long> delayUs(
        0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count() * 11 / 10);
    int finished = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int round = 0; round < 50 && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        restore();
        pid_t pid = test::spawn(argv, env);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        finished += test::waitExit(pid) == 0;

        const std::string nowHosts = readBytes(hostsPath);
        const std::string nowSiteList = readBytes(siteListPath);
        ASSERT_TRUE(nowSiteList == siteList || nowSiteList == newSiteList) << nowSiteList.size() << " bytes";
        ASSERT_TRUE(nowHosts == hosts || nowHosts == newHosts) << nowHosts.size() << " bytes";
        // SiteList.dat is swapped in last, once the hosts file is written: a new list
        // never stands beside the old hosts file.
        if (nowSiteList == newSiteList) {
            EXPECT_TRUE(nowHosts == newHosts) << "the new site list beside the old hosts file";
        }
        // A backup, once there, is the whole old file: a later apply never makes it again.
        if (fs::exists(backupPath)) {
            const std::string backup = readBytes(backupPath);
            ASSERT_TRUE(backup == hosts) << "backup of " << backup.size() << " bytes, not " << hosts.size();
        }
    }
    std::cout << finished << " of the runs finished before the kill\n";
}

} // namespace
} // namespace vorlentix

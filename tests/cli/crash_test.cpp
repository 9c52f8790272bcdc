// A writer killed with SIGKILL at random moments leaves each file either as it was or as
// it was to become: never a mix, never empty.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <string>

#include <sys/file.h>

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

// The program's temporary files (and a save's record) left in a folder.
std::vector<std::string> leftovers(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(".vorlentix-", 0) == 0 || name == "vorlentix-save.record")
            found.push_back(name);
    }
    return found;
}

bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A save stopped at each of its steps (the test seam ends the tool there, as a kill would):
// a reader then sees the list that goes with the hosts file, even while another copy holds
// the lock, and the next writer finishes or takes back the pair. No removed site comes back,
// no timed block becomes permanent, none is lost, and nothing temporary stays.
TEST(CrashSafety, SaveStoppedAtEachStepIsFinishedOrTakenBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tool works only for root";
    struct Step {
        const char* name;
        bool hostsSwapped; // whether the stopped save had swapped the hosts file in
    };
    const Step steps[] = {{"list-staged", false},
                          {"hosts-staged", false},
                          {"record-written", false},
                          {"hosts-swapped", true},
                          {"list-swapped", true}};
    struct Change {
        std::vector<std::string> args;
        std::string site;
        bool removes;
    };
    const Change changes[] = {{{"remove", "gone.example"}, "gone.example", true},
                              {{"add", "timed.example", "--until", "2099-04-25T18:30", "--no-www"}, "timed.example", false}};

    for (const Step& step : steps) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(step.name) + ", " + change.args[0]);
            test::TempDir dir;
            const fs::path etc = dir.path() / "etc";
            const fs::path program = dir.path() / "program";
            writeBytes(etc / "hosts", "127.0.0.1 localhost\n10.0.0.1 lan.example\n");
            fs::create_directories(program);
            std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=ru_RU.UTF-8",
                                         "VORLENTIX_WINDIR=" + etc.string(),
                                         "VORLENTIX_PROGRAM_DIR=" + program.string()};
            const auto cli = [&](std::vector<std::string> args, const std::vector<std::string>& more = {}) {
                args.insert(args.begin(), VORLENTIX_CLI);
                std::vector<std::string> all = env;
                all.insert(all.end(), more.begin(), more.end());
                return test::run(args, all);
            };
            ASSERT_EQ(cli({"add", "gone.example", "--no-www"}).exitCode, 0);
            ASSERT_EQ(cli({"add", "kept.example", "--no-www"}).exitCode, 0);

            EXPECT_EQ(cli(change.args, {std::string("VORLENTIX_CRASH_AT=") + step.name}).exitCode, 86);
            const bool changed = step.hostsSwapped;

            // A reader while another copy holds the lock: it cannot settle, it reads the pair.
            {
                const int lock = ::open((program / "vorlentix-writer.lock").c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(lock, 0);
                ASSERT_EQ(::flock(lock, LOCK_EX), 0);
                const std::string listed = cli({"list"}).out;
                ::close(lock);
                EXPECT_EQ(listed.find("gone.example") != std::string::npos, !(change.removes && changed)) << listed;
                EXPECT_EQ(listed.find("timed.example") != std::string::npos, !change.removes && changed) << listed;
                EXPECT_EQ(listed.find("timed.example\t<"), std::string::npos) << "a timed block made permanent";
                EXPECT_NE(listed.find("kept.example"), std::string::npos) << listed;
            }

            // The next writer, on another site.
            ASSERT_EQ(cli({"add", "other.example", "--no-www"}).exitCode, 0);
            const std::string list = readBytes(program / "SiteList.dat");
            const std::string hosts = readBytes(etc / "hosts");
            EXPECT_EQ(hasLine(list, "gone.example=hosts"), !(change.removes && changed)) << list;
            EXPECT_EQ(hasLine(hosts, "127.0.0.1 gone.example"), !(change.removes && changed)) << hosts;
            EXPECT_EQ(list.find("timed.example=") != std::string::npos, !change.removes && changed) << list;
            EXPECT_EQ(hasLine(hosts, "127.0.0.1 timed.example"), !change.removes && changed) << hosts;
            EXPECT_FALSE(hasLine(list, "timed.example=hosts")) << "a timed block made permanent";
            for (const char* site : {"kept.example", "other.example"}) {
                EXPECT_TRUE(hasLine(list, std::string(site) + "=hosts")) << list;
                EXPECT_TRUE(hasLine(hosts, std::string("127.0.0.1 ") + site)) << hosts;
            }
            EXPECT_TRUE(hasLine(hosts, "10.0.0.1 lan.example")) << hosts;
            EXPECT_EQ(leftovers(etc), std::vector<std::string>{});
            EXPECT_EQ(leftovers(program), std::vector<std::string>{});
        }
    }
}

// Applies of a large list killed at any moment, then one `list`: not a temporary file of
// theirs remains in either folder.
TEST(CrashSafety, KilledAppliesLeaveNothingAfterOneCommand)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tool works only for root";
    test::TempDir dir;
    const fs::path etc = dir.path() / "etc";
    const fs::path program = dir.path() / "program";
    std::string hosts = "127.0.0.1 localhost\n";
    std::string siteList;
    for (int i = 0; i < 100000; ++i) {
        hosts += "127.0.0.1 host" + std::to_string(i) + ".example.com\n";
        siteList += "site" + std::to_string(i) + ".example.org=hosts\r\n";
    }
    writeBytes(etc / "hosts", hosts);
    writeBytes(program / "SiteList.dat", siteList);
    const std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=ru_RU.UTF-8", "VORLENTIX_WINDIR=" + etc.string(),
                                       "VORLENTIX_PROGRAM_DIR=" + program.string()};
    // An earlier version's leftover, named as it named them, goes; a link of that name is
    // not a file of ours (nor is its target), and neither is a name of another pattern.
    writeBytes(etc / ".vorlentix-Ab12Cd", "left by an earlier version");
    writeBytes(dir.path() / "elsewhere", "not ours");
    fs::create_symlink(dir.path() / "elsewhere", program / ".vorlentix-Zz9Yy8");
    writeBytes(program / ".vorlentix-notours", "another pattern");

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::waitExit(test::spawn({VORLENTIX_CLI, "apply"}, env)), 0);
    const auto runTime = std::chrono::steady_clock::now() - start;
    std::mt19937 random = seededRandom();
    std::uniform_int_distribution<long long> delayUs(
        0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
    for (int round = 0; round < 25; ++round) {
        pid_t pid = test::spawn({VORLENTIX_CLI, "apply"}, env);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        test::waitExit(pid);
    }
    ASSERT_EQ(test::run({VORLENTIX_CLI, "list"}, env).exitCode, 0);
    EXPECT_EQ(leftovers(etc), std::vector<std::string>{});
    std::vector<std::string> left = leftovers(program);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".vorlentix-Zz9Yy8", ".vorlentix-notours"}));
    EXPECT_EQ(readBytes(dir.path() / "elsewhere"), "not ours");
}

} // namespace
} // namespace vorlentix

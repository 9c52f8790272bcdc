// Writers at the same time: two copies of the tool, and another program that edits the
// hosts file. Every change of each is kept.
#include "process.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class Race : public testing::Test {
protected:
    // Each test starts from a hosts file with only a localhost line and an empty program folder,
    // so every later line comes from the loops.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tool works only for root";
        test::writeBytes(winDir / "hosts", "127.0.0.1 localhost\n");
        fs::create_directories(programDir);
    }

    Lines environment() const
    {
        return {"PATH=/usr/bin:/bin", "LC_ALL=ru_RU.UTF-8", "VORLENTIX_WINDIR=" + winDir.string(),
                "VORLENTIX_PROGRAM_DIR=" + programDir.string()};
    }

    // A shell loop running `body` COUNT times with $i counting, the tool as $0.
    pid_t loop(int count, const std::string& body)
    {
        // The `|| exit 1` ends the loop at the first failing run, and waitExit in the test then
        // sees 1 instead of 0; with count 200, $i runs from 0 to 199.
        const std::string script = "i=0; while [ $i -lt " + std::to_string(count) + " ]; do " + body +
                                   " || exit 1; i=$((i+1)); done";
        // The tool's path is passed as the argument after the script, so the shell sees it as $0;
        // stderr goes to err-1 for the first loop started and err-2 for the second, as the
        // assertions expect.
        return test::spawn({"/bin/sh", "-c", script, VORLENTIX_CLI}, environment(), "/dev/null",
                           (dir.path() / ("err-" + std::to_string(++loops_))).string());
    }

    std::set<std::string> lines(const fs::path& path) const
    {
        // Lines are kept in a set, so duplicates collapse and the size counts distinct lines only.
        std::set<std::string> out;
        std::istringstream in(test::readBytes(path));
        for (std::string line; std::getline(in, line);)
            out.insert(line);
        return out;
    }

    // Counts the missing names instead of failing once per name: prefix "a", suffix ".com=hosts"
    // and count 200 check a0.com=hosts through a199.com=hosts and report one total.
    void expectEvery(const fs::path& path, const std::string& prefix, int count, const std::string& suffix = "")
    {
        const auto present = lines(path);
        int missing = 0;
        for (int i = 0; i < count; ++i)
            missing += present.count(prefix + std::to_string(i) + suffix) == 0 ? 1 : 0;
        EXPECT_EQ(missing, 0) << prefix << "N" << suffix << " in " << path;
    }

    test::TempDir dir;
    fs::path winDir = dir.path() / "etc";
    fs::path programDir = dir.path() / "program";
    int loops_ = 0;
};

TEST_F(Race, TwoAddLoopsKeepEverySite)
{
    pid_t a = loop(200, "\"$0\" add a$i.com --no-www >/dev/null");
    pid_t b = loop(200, "\"$0\" add b$i.com --no-www >/dev/null");
    ASSERT_EQ(test::waitExit(a), 0) << test::readBytes(dir.path() / "err-1");
    ASSERT_EQ(test::waitExit(b), 0) << test::readBytes(dir.path() / "err-2");
    for (const char* site : {"a", "b"}) {
        expectEvery(programDir / "SiteList.dat", site, 200, ".com=hosts");
        expectEvery(winDir / "hosts", std::string("127.0.0.1 ") + site, 200, ".com");
    }
    // With all 400 expected lines present, a size of exactly 400 means the list holds no other
    // distinct line.
    EXPECT_EQ(lines(programDir / "SiteList.dat").size(), 400u);
}

TEST_F(Race, AddRacingApplyKeepsEverySite)
{
    pid_t add = loop(200, "\"$0\" add a$i.com --no-www >/dev/null");
    // Each apply rewrites the hosts file from the list while adds run, so an add whose change got
    // lost would show up as a missing a$i line.
    pid_t apply = loop(200, "\"$0\" apply >/dev/null");
    ASSERT_EQ(test::waitExit(add), 0) << test::readBytes(dir.path() / "err-1");
    ASSERT_EQ(test::waitExit(apply), 0) << test::readBytes(dir.path() / "err-2");
    expectEvery(programDir / "SiteList.dat", "a", 200, ".com=hosts");
    expectEvery(winDir / "hosts", "127.0.0.1 a", 200, ".com");
}

TEST_F(Race, AnotherProgramsHostsLinesSurviveAdds)
{
    // A script that appends its own mappings to the hosts file, knowing nothing of the lock.
    const std::string hosts = (winDir / "hosts").string();
    pid_t add = loop(100, "\"$0\" add a$i.com --no-www >/dev/null");
    // This script appends with >> and never takes the tool's lock, so its lines survive only if
    // the tool keeps lines written between its read and its write.
    pid_t script = loop(200, "echo \"10.0.0.1 own$i\" >>'" + hosts + "' && sleep 0.005");
    ASSERT_EQ(test::waitExit(add), 0) << test::readBytes(dir.path() / "err-1");
    ASSERT_EQ(test::waitExit(script), 0) << test::readBytes(dir.path() / "err-2");
    expectEvery(winDir / "hosts", "10.0.0.1 own", 200);
    expectEvery(winDir / "hosts", "127.0.0.1 a", 100, ".com");
}

} // namespace
} // namespace vorlentix

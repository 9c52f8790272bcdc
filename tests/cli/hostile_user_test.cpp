// What another local user can do to the tool run as root: hold a lock file, plant a pipe or
// a device where the program's files belong. The other user is `nobody`; every run of the
// tool has a time limit, so a command that would wait for good fails the test instead.
#include "process.h"

#include "blocklist/block_lock.h"
#include "blocklist/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <grp.h>
#include <sys/file.h>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Becomes `nobody` in a forked child; false when that failed.
bool becomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// A process of `nobody` that opens `path` for reading, takes the lock on it (a read
// descriptor is enough for flock) and keeps it until killed.
class NobodyHolds {
public:
    explicit NobodyHolds(const fs::path& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char answer = 'n';
            int fd = -1;
            if (becomeNobody() && (fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK)) >= 0 && ::flock(fd, LOCK_EX) == 0)
                answer = 'y';
            (void)!::write(ready[1], &answer, 1);
            if (answer == 'y')
                ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 'n';
        holding_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~NobodyHolds()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            test::waitExit(pid_);
        }
    }
    NobodyHolds(const NobodyHolds&) = delete;
    NobodyHolds& operator=(const NobodyHolds&) = delete;
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

// Runs `body` as `nobody` in a child; true when it returned true.
bool asNobody(const std::function<bool()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(becomeNobody() && body() ? 0 : 1);
    return test::waitExit(pid) == 0;
}

class HostileUser : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the tool and to become another user";
        fs::create_directories(winDir);
        fs::create_directories(programDir);
        // Other users may reach the folders, as they reach /etc and /var/lib/vorlentix.
        fs::permissions(dir.path(), fs::perms(0755));
        test::writeBytes(hosts, "127.0.0.1 a.com\n");
    }

    // The tool, killed when it has not ended within ten seconds (its exit code is then -1):
    // less than the fifteen that a writer waits for a held lock.
    test::RunResult cli(const Lines& args, std::chrono::milliseconds limit = 10s) const
    {
        Lines argv{VORLENTIX_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runWithin(argv,
                               {"PATH=/usr/bin:/bin", "LC_ALL=ru_RU.UTF-8", "VORLENTIX_WINDIR=" + winDir.string(),
                                "VORLENTIX_PROGRAM_DIR=" + programDir.string()},
                               limit);
    }

    test::TempDir dir;
    fs::path winDir = dir.path() / "etc";
    fs::path programDir = dir.path() / "program";
    fs::path hosts = winDir / "hosts";
    fs::path siteList = programDir / "SiteList.dat";
};

const std::string kSaved = std::string(text::kSaved) + "\n";

TEST_F(HostileUser, HoldsNoLockThatDelaysAWrite)
{
    // The lock files as root's runs leave them, and those of earlier versions, which were
    // readable by everyone (anyone who opened one then may hold it still).
    ASSERT_EQ(cli({"add", "b.com"}).exitCode, 0);
    { platform::FileLock window = holdWindowLock(blockPaths(winDir.string(), programDir.string() + "/")); }
    for (const char* old : {"vorlentix.lock", "vorlentix.window.lock"}) {
        test::writeBytes(programDir / old, "");
        fs::permissions(programDir / old, fs::perms(0644));
    }
    struct Case {
        const char* name;
        std::string file;
        bool nobodyCanHoldIt;
    };
    const std::vector<Case> cases = {
        {"the writers' lock", std::string(kLockFileName), false},
        {"the window's lock", std::string(kWindowLockFileName), false},
        {"an earlier version's writers' lock", "vorlentix.lock", true},
        {"an earlier version's window lock", "vorlentix.window.lock", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NobodyHolds held(programDir / c.file);
        EXPECT_EQ(held.holding(), c.nobodyCanHoldIt);
        const auto result = cli({"add", "c.com"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, kSaved);
        EXPECT_EQ(cli({"remove", "c.com"}).exitCode, 0);
    }
    for (const auto& name : {kLockFileName, kWindowLockFileName})
        EXPECT_EQ(fs::status(programDir / std::string(name)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(HostileUser, PlantedLockFilesNeverHangACommand)
{
    // Only in a folder others can write can they plant anything.
    fs::permissions(programDir, fs::perms(01777));
    const fs::path window = programDir / std::string(kWindowLockFileName);
    const fs::path writer = programDir / std::string(kLockFileName);
    struct Case {
        const char* name;
        fs::path path;
        bool pipe; // else a file of nobody's, which nobody holds
        int exitCode;
        std::string error; // what the error output holds
    };
    const std::vector<Case> cases = {
        // No window of the program can hold these, so none runs: the command goes ahead.
        {"a pipe as the window's lock", window, true, 0, ""},
        {"nobody's file as the window's lock, held", window, false, 0, ""},
        // The writers' lock is taken: what is no lock file of root's is refused at once.
        {"a pipe as the writers' lock", writer, true, 1, "\"" + writer.string() + "\" — не обычный файл"},
        {"nobody's file as the writers' lock, held", writer, false, 1,
         "\"" + writer.string() + "\" принадлежит другому пользователю"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(window);
        fs::remove(writer);
        ASSERT_TRUE(asNobody([&] {
            return c.pipe ? ::mkfifo(c.path.c_str(), 0666) == 0 : ::close(::open(c.path.c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
        }));
        std::optional<NobodyHolds> held;
        if (!c.pipe) {
            held.emplace(c.path);
            EXPECT_TRUE(held->holding());
        }
        const auto result = cli({"add", "b.com"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
}

TEST_F(HostileUser, PipesAndDevicesInPlaceOfTheFilesAreRefusedAtOnce)
{
    // `nobody` plants a pipe in folders others can write; a link to a device that root made
    // by mistake (in root's own folders, where links are followed) is refused as well.
    struct Case {
        const char* name;
        fs::path path;
        bool pipe; // else a link to /dev/zero
    };
    const std::vector<Case> cases = {
        {"a pipe as the hosts file", hosts, true},
        {"a pipe as SiteList.dat", siteList, true},
        {"/dev/zero as the hosts file", hosts, false},
        {"/dev/zero as SiteList.dat", siteList, false},
    };
    for (const Case& c : cases) {
        for (const Lines& command : {Lines{"list"}, Lines{"add", "b.com"}, Lines{"apply"}}) {
            SCOPED_TRACE(std::string(c.name) + ": " + command[0]);
            test::writeBytes(hosts, "127.0.0.1 a.com\n");
            fs::remove(siteList);
            fs::remove(c.path);
            for (const auto& folder : {winDir, programDir})
                fs::permissions(folder, fs::perms(c.pipe ? 01777 : 0755));
            if (c.pipe)
                ASSERT_TRUE(asNobody([&] { return ::mkfifo(c.path.c_str(), 0666) == 0; }));
            else
                fs::create_symlink("/dev/zero", c.path);
            const auto result = cli(command);
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_NE(result.err.find("\"" + c.path.string() + "\" — не обычный файл"), std::string::npos)
                << result.err;
            // Nothing was written in its place.
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(c.path)) || fs::is_symlink(fs::symlink_status(c.path)));
            fs::remove(c.path);
        }
    }
}

TEST_F(HostileUser, WatchRecoversOnceTheFileIsGoodAgain)
{
    fs::permissions(programDir, fs::perms(01777));
    ASSERT_TRUE(asNobody([&] { return ::mkfifo(siteList.c_str(), 0666) == 0; }));
    test::TempDir outputs;
    pid_t watch = test::spawn({VORLENTIX_CLI, "watch", "--interval", "1"},
                              {"PATH=/usr/bin:/bin", "LC_ALL=ru_RU.UTF-8", "VORLENTIX_WINDIR=" + winDir.string(),
                               "VORLENTIX_PROGRAM_DIR=" + programDir.string()},
                              outputs.file("out"), outputs.file("err"));
    ASSERT_GT(watch, 0);
    const auto waitFor = [](const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            if (done())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    // A tick that meets the pipe says so and goes on.
    EXPECT_TRUE(waitFor([&] { return test::readBytes(outputs.file("err")).find("не обычный файл") != std::string::npos; }));
    // Once SiteList.dat is a file again, the next look writes as it always does: the ended
    // block's line goes.
    fs::remove(siteList);
    test::writeBytes(hosts, "127.0.0.1 t.com\r\n");
    test::writeBytes(siteList, "t.com=2000-07-01 10:00\r\na.com=hosts\r\n");
    EXPECT_TRUE(waitFor([&] { return test::readBytes(hosts).find("# File is edited using the Vorlentix") == 0; }))
        << test::readBytes(outputs.file("err"));
    ::kill(watch, SIGINT);
    test::waitExit(watch);
}

} // namespace
} // namespace vorlentix

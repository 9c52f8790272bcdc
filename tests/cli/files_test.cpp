// The files stay whole and the user's own: a busy (bind-mounted) hosts file on a full
// disk, leftovers of killed writes, links slipped into a folder others can write, and a
// window that would write over the tool's changes.
#include "process.h"

#include "blocklist/block_lock.h"
#include "blocklist/messages.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <string>
#include <vector>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using test::readBytes;
using test::writeBytes;

class Files : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tool works only for root";
        fs::create_directories(winDir);
        fs::create_directories(programDir);
    }

    test::RunResult cli(const Lines& args) const
    {
        Lines argv{VORLENTIX_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run(argv, {"PATH=/usr/bin:/bin", "LC_ALL=ru_RU.UTF-8", "VORLENTIX_WINDIR=" + winDir.string(),
                                "VORLENTIX_PROGRAM_DIR=" + programDir.string()});
    }

    test::TempDir dir;
    fs::path winDir = dir.path() / "etc";
    fs::path programDir = dir.path() / "program";
    fs::path hosts = winDir / "hosts";
};

// Containers hand /etc/hosts in as a bind mount: it cannot be renamed over, only
// rewritten in place.
class BusyHostsFile : public Files {
protected:
    void SetUp() override
    {
        Files::SetUp();
        if (IsSkipped())
            return;
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount here";
        mounted.push_back(disk);
        writeBytes(disk / "hosts", original);
        writeBytes(hosts, "");
        ASSERT_EQ(::mount((disk / "hosts").c_str(), hosts.c_str(), nullptr, MS_BIND, nullptr), 0);
        mounted.push_back(hosts);
    }
    void TearDown() override
    {
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }

    fs::path disk = dir.path() / "disk";
    std::vector<fs::path> mounted;
    const std::string original = "# mine\n10.0.0.1 nas\n127.0.0.1 a.com\n";
};

TEST_F(BusyHostsFile, IsRewrittenInPlace)
{
    auto result = cli({"add", "b.com", "--no-www"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readBytes(hosts), "# File is edited using the Vorlentix\n# https://vorlentix.example/\n\n"
                                "# mine\n10.0.0.1 nas\n127.0.0.1 a.com\n127.0.0.1 b.com\n");
    EXPECT_EQ(readBytes(disk / "hosts"), readBytes(hosts));
}

TEST_F(BusyHostsFile, OnAFullDiskKeepsItsOldBytes)
{
    // Fill the disk the hosts file lives on, all but a few bytes.
    writeBytes(disk / "filler", std::string(252 * 1024, 'x'));
    std::string longList;
    for (int i = 0; i < 2000; ++i)
        longList += "site" + std::to_string(i) + ".example.com=hosts\n";
    writeBytes(programDir / "SiteList.dat", longList);

    auto result = cli({"apply"});
    EXPECT_EQ(result.exitCode, 1);
    // The system's reason, and no advice about rights: they are not what is missing.
    EXPECT_EQ(result.err.rfind(std::string(text::kSaveFailedBrief) + "\nCannot write file", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find(std::string(text::kRunAsAdmin)), std::string::npos) << result.err;
    EXPECT_EQ(readBytes(hosts), original);
    EXPECT_EQ(readBytes(programDir / "SiteList.dat"), longList);
}

TEST_F(Files, LeftoversOfKilledWritesGo)
{
    writeBytes(hosts, "127.0.0.1 a.com\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const Lines stale{".vorlentix-AbC123", ".vorlentix-zzzzzz"};
    for (const auto& folder : {winDir, programDir}) {
        for (const auto& name : stale) {
            writeBytes(folder / name, std::string(1000, 'x'));
            fs::last_write_time(folder / name, old);
        }
        // Not the program's pattern: somebody else's.
        writeBytes(folder / ".vorlentix-mine.txt", "keep");
    }
    ASSERT_EQ(cli({"add", "b.com"}).exitCode, 0);
    for (const auto& folder : {winDir, programDir}) {
        for (const auto& name : stale)
            EXPECT_FALSE(fs::exists(folder / name)) << folder / name;
        EXPECT_EQ(readBytes(folder / ".vorlentix-mine.txt"), "keep");
    }
}

TEST_F(Files, NoLinkIsFollowedInAFolderOthersCanWrite)
{
    writeBytes(hosts, "127.0.0.1 a.com\n");
    // Another user could have put this link into the program folder.
    fs::permissions(programDir, fs::perms::all | fs::perms::sticky_bit);
    const fs::path secret = dir.path() / "secret";
    writeBytes(secret, "root only\n");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(secret, programDir / "SiteList.dat");

    const std::string refused = "Файл \"" + (programDir / "SiteList.dat").string() +
                                "\" — символическая ссылка в папке, куда могут писать другие пользователи. "
                                "Vorlentix не переходит по таким ссылкам.\n";
    for (const Lines& args : {Lines{"add", "b.com"}, Lines{"list"}}) {
        auto result = cli(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(refused), std::string::npos) << result.err;
    }
    EXPECT_EQ(readBytes(secret), "root only\n");
    EXPECT_TRUE(fs::is_symlink(programDir / "SiteList.dat"));
    EXPECT_EQ(readBytes(hosts), "127.0.0.1 a.com\n");
}

TEST_F(Files, WhileAWindowRunsWritingCommandsRefuse)
{
    writeBytes(hosts, "127.0.0.1 a.com\n");
    const fs::path windowLock = programDir / std::string(kWindowLockFileName);
    // The window holds its lock for its whole run: one process that holds it until killed.
    // The file is made first, as the window makes it (for its owner alone): flock(1) below
    // would otherwise create it readable by all if it ran first, and no window owns that.
    writeBytes(windowLock, "");
    fs::permissions(windowLock, fs::perms::owner_read | fs::perms::owner_write);
    pid_t window = test::spawn({"/bin/sh", "-c", "exec 9>>\"$0\" && /usr/bin/flock -x 9 && exec /bin/sleep 30",
                                windowLock.string()},
                               {"PATH=/usr/bin:/bin"});
    ASSERT_GT(window, 0);
    for (int i = 0; i < 100 && test::run({"/usr/bin/flock", "-n", windowLock.string(), "/bin/true"}, {}).exitCode == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    for (const Lines& args : {Lines{"add", "b.com"}, Lines{"apply"}, Lines{"clear"}, Lines{"remove", "a.com"}}) {
        auto result = cli(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "Открыто окно Vorlentix: при сохранении оно запишет свой список поверх изменений из "
                              "командной строки. Внесите изменения в окне или закройте его и повторите команду.\n");
    }
    EXPECT_EQ(readBytes(hosts), "127.0.0.1 a.com\n");
    EXPECT_EQ(cli({"list"}).exitCode, 0);

    ::kill(window, SIGKILL);
    test::waitExit(window);
    EXPECT_EQ(cli({"add", "b.com"}).exitCode, 0);
}

} // namespace
} // namespace vorlentix

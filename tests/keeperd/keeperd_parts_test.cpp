// The keeper's own parts on real files and the real clock: the folder watch, the wall-clock
// instant of a local time, the timer, and the reading of a handed-over descriptor; and what
// its client says when no keeper answers.
#include "keeperd/file_watch.h"
#include "keeperd/keeper_client.h"
#include "keeperd/received_list.h"
#include "keeperd/wall_timer.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlentix::keeperd {
namespace {

bool readable(int fd, int timeoutMs)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, timeoutMs) == 1;
}

TEST(FileWatch, SeesAFileReplacedByRenameAndNothingElse)
{
    test::TempDir dir;
    const std::string hosts = dir.file("etc/hosts");
    test::writeBytes(hosts, "127.0.0.1 localhost\n");
    FileWatch watch({hosts, dir.file("SiteList.dat")});

    test::writeBytes(dir.file("etc/other"), "x");
    ASSERT_TRUE(readable(watch.fd(), 2000));
    EXPECT_FALSE(watch.drain()) << "another file in the folder";

    test::writeBytes(dir.file("etc/hosts.new"), "127.0.0.1 a.com\n");
    ASSERT_EQ(::rename(dir.file("etc/hosts.new").c_str(), hosts.c_str()), 0);
    ASSERT_TRUE(readable(watch.fd(), 2000));
    EXPECT_TRUE(watch.drain());
    EXPECT_FALSE(watch.drain()) << "nothing left";

    test::writeBytes(dir.file("SiteList.dat"), "a.com=hosts\n");
    ASSERT_TRUE(readable(watch.fd(), 2000));
    EXPECT_TRUE(watch.drain());
}

TEST(WallTimer, FiresAtAMomentOfTheWallClock)
{
    // The machine's clock may be set meanwhile (a virtual machine's clock is stepped now and
    // then): that wakes the timer too, by design, and acknowledge() then says so.
    WallTimer timer;
    timer.arm(std::time(nullptr) + 1);
    EXPECT_FALSE(readable(timer.fd(), 0));
    ASSERT_TRUE(readable(timer.fd(), 3000));
    timer.acknowledge();
    timer.arm(std::time(nullptr) - 10); // already past: at once
    EXPECT_TRUE(readable(timer.fd(), 1000));
    timer.acknowledge();
    timer.arm(std::nullopt);
    if (readable(timer.fd(), 1500)) {
        EXPECT_TRUE(timer.acknowledge()) << "woken without a moment armed, and not by a clock set";
    }
}

int listMemfd(int seals)
{
    const int fd = ::memfd_create("list", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(::write(fd, "a.com=hosts\nb.com=hosts\n", 24), 24);
    if (seals != 0) {
        EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, seals), 0);
    }
    return fd;
}

TEST(ReceivedList, ReadsASealedMemfdOrAFileWholeFromItsStart)
{
    test::TempDir dir;
    test::writeBytes(dir.file("list"), "a.com=hosts\nb.com=hosts\n");
    const int file = ::open(dir.file("list").c_str(), O_RDONLY);
    const int memfd = listMemfd(F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
    // The sender's offset is at the end; the keeper reads from the start anyway.
    for (const int fd : {file, memfd}) {
        EXPECT_EQ(readListDescriptor(fd), "a.com=hosts\nb.com=hosts\n");
        ::close(fd);
    }
}

TEST(ReceivedList, RefusesWhatIsNoRegularFileOrTooLarge)
{
    test::TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    const int huge = ::memfd_create("huge", MFD_CLOEXEC);
    ASSERT_EQ(::ftruncate(huge, static_cast<off_t>(kMaxListBytes + 1)), 0);
    test::writeBytes(dir.file("list"), "a.com=hosts\n");
    const int writeOnly = ::open(dir.file("list").c_str(), O_WRONLY);
    // A memfd its sender may still write, grow or shrink while the keeper reads it.
    const int unsealed = listMemfd(0);
    const int writable = listMemfd(F_SEAL_GROW | F_SEAL_SHRINK);
    const int growable = listMemfd(F_SEAL_WRITE | F_SEAL_SHRINK);
    for (const int fd : {pipeFds[0], sockets[0], folder, huge, writeOnly, unsealed, writable, growable}) {
        SCOPED_TRACE(fd);
        EXPECT_THROW(readListDescriptor(fd), BadListError);
    }
    for (const int fd : {pipeFds[0], pipeFds[1], sockets[0], sockets[1], folder, huge, writeOnly, unsealed, writable,
                         growable})
        ::close(fd);
}

// A missing or masked keeper is said in Russian with the command that mends it, then in the
// bus's own words; any other error is the keeper's answer, passed on as it is.
TEST(KeeperClient, SaysWhatMendsAMissingOrMaskedKeeper)
{
    struct Case {
        std::string_view error;
        std::optional<std::string_view> says; // part of the text, nothing: not a missing keeper
    };
    const Case cases[] = {
        {"org.freedesktop.systemd1.UnitMasked", "«sudo systemctl unmask vorlentixd», затем «sudo systemctl enable --now"},
        {"org.freedesktop.DBus.Error.ServiceUnknown", "не отвечает. Включите и запустите её: «sudo systemctl enable --now"},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", "не отвечает"},
        {"org.freedesktop.DBus.Error.Spawn.ChildExited", "не отвечает"},
        {"org.freedesktop.systemd1.NoSuchUnit", "не отвечает"},
        {"", "не отвечает"},
        {"org.freedesktop.DBus.Error.AccessDenied", std::nullopt},
        {"example.vorlentix.keeper1.Error.Refused", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto text = keeperMissingText(c.error, "Unit vorlentixd.service is masked.");
        ASSERT_EQ(text.has_value(), c.says.has_value());
        if (!text)
            continue;
        EXPECT_NE(text->find(*c.says), std::string::npos) << *text;
        EXPECT_TRUE(text->starts_with("Служба Vorlentix (vorlentixd) ")) << *text;
        EXPECT_TRUE(text->ends_with("\nUnit vorlentixd.service is masked.")) << *text;
    }
}

} // namespace
} // namespace vorlentix::keeperd

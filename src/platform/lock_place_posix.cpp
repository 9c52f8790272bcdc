/*
 * Implements the Linux side of lock_place.h. It reads the wall clock (with the test offset), the
 * boot clock and the kernel's boot id into one reading, and names the lock file. It writes the
 * lock file through a temporary file beside it, which is synced and then renamed over the old one.
 * The rename is the only step that touches the lock file itself, so a failure before it leaves the
 * old file in place and removes any temporary file it made.
 */
#include "platform/lock_place.h"

#include "platform/platform.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlentix::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int error)
{
    // Access denied is flagged for EACCES and EPERM only, so callers can tell missing rights from
    // a full disk or a missing folder.
    throw FileError(std::string(what) + " \"" + path + "\". " + std::strerror(error), error == EACCES || error == EPERM);
}

std::int64_t seconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return now.tv_sec;
}

std::string bootId()
{
    try {
        std::string id = readFile("/proc/sys/kernel/random/boot_id");
        // Strips the newline or blanks the kernel ends the id with, so two readings of one boot
        // compare equal as text.
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        return id;
    } catch (const FileError&) {
        return {}; // without /proc a smaller boot clock than saved still tells a new boot
    }
}

} // namespace

LockClockReading readLockClock()
{
    // The offset goes on the wall clock alone and the boot clock stays as the kernel gives it, so
    // a test's step looks like a user setting the clock.
    return {seconds(CLOCK_REALTIME) + clockOffsetSeconds(), seconds(CLOCK_BOOTTIME), bootId()};
}

std::string lockFilePath()
{
    if (auto path = testVariable("VORLENTIX_LOCK_FILE"))
        return *path;
    return "/var/lib/vorlentix/locks";
}

void writeLockFile(const std::string& path, std::string_view text)
{
    const auto slash = path.rfind('/');
    // "/var/lib/vorlentix/locks" gives "/var/lib/vorlentix", "/locks" gives "/", and a bare
    // "locks" gives the current folder ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    // Only the last folder level is made, so a missing parent fails here with ENOENT.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail("Cannot create folder", folder, errno);
    // Made 0600 from the start, so no reader ever sees it open; renamed over the old one.
    const std::string temp = path + ".new";
    // O_NOFOLLOW refuses a link planted at the temporary name, and O_TRUNC drops whatever a killed
    // earlier write left there.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail("Cannot create file", temp, errno);
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, at, left);
        // A write cut short by a signal is retried, and a short write moves the position on and
        // loops for the rest.
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            fail("Cannot write file", temp, error);
        }
        at += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    // The mode given to open applies only when the file is created, so fchmod also narrows a
    // leftover temporary file that had a wider mode; errno is saved before close can change it.
    const bool synced = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
        // When the sync succeeded the error is the rename's, otherwise it is the one saved from
        // fchmod or fsync.
        const int failed = synced ? errno : error;
        ::unlink(temp.c_str());
        fail("Cannot replace file", path, failed);
    }
}

} // namespace vorlentix::platform

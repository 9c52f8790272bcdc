#include "received_list.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vorlentix::keeperd {
namespace {

constexpr int kNeededSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;

// A memfd has no name in any folder: only its seals keep its sender from changing it
// while it is read.
bool isMemfd(int fd)
{
    char name[16] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t got = ::readlink(link.c_str(), name, sizeof name - 1);
    return got > 0 && std::string_view(name, static_cast<std::size_t>(got)).starts_with("/memfd:");
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

std::string readListDescriptor(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw BadListError(std::string("Список сайтов не передан: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw BadListError("Список сайтов передан не файлом: принимается только обычный файл или memfd.");
    // A file served by a user's own FUSE process could hold a read forever.
    constexpr long kFuseMagic = 0x65735546;
    struct statfs where {};
    if (::fstatfs(fd, &where) != 0 || where.f_type == kFuseMagic)
        throw BadListError("Список сайтов передан файлом, который нельзя прочитать без ожидания.");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxListBytes)
        throw BadListError("Список сайтов слишком велик: " + std::to_string(info.st_size) +
                           " байт, допустимо не более " + std::to_string(kMaxListBytes) + ".");
    const int access = ::fcntl(fd, F_GETFL);
    if (access < 0 || (access & O_ACCMODE) == O_WRONLY)
        throw BadListError("Список сайтов передан файлом, который нельзя читать.");
    const int seals = ::fcntl(fd, F_GET_SEALS);
    const bool sealed = seals >= 0 && (seals & kNeededSeals) == kNeededSeals;
    if (!sealed && isMemfd(fd))
        throw BadListError("Список сайтов передан в memfd без печатей: отправитель мог бы менять его, пока он "
                           "читается (нужны F_SEAL_WRITE, F_SEAL_GROW и F_SEAL_SHRINK).");
    // Only the size seen above is read: a file that grows meanwhile cannot make it more.
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw BadListError(std::string("Список сайтов не читается: ") + std::strerror(errno));
        if (got == 0)
            break; // shrunk meanwhile: refused below
        done += static_cast<std::size_t>(got);
    }
    // A file that is not sealed may have been changed while it was read: half of one list
    // and half of another is no list anyone sent.
    struct stat after {};
    if (!sealed && (done != text.size() || ::fstat(fd, &after) != 0 || !sameFile(info, after)))
        throw BadListError("Список сайтов изменился, пока он читался: повторите.");
    return text;
}

} // namespace vorlentix::keeperd

#include "received_list.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vorlentix::keeperd {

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
            break; // shrunk meanwhile: what is there is the list
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}

} // namespace vorlentix::keeperd

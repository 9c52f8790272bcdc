// The platform layer on Linux and other POSIX systems.
#include "platform/platform.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <idn2.h>
#include <langinfo.h>
#include <malloc.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorlentix::platform {
namespace {

std::string systemMessage(int error)
{
    return std::strerror(error);
}

[[noreturn]] void fail(const char* what, const std::string& path, int error)
{
    throw FileError(std::string(what) + " \"" + path + "\". " + systemMessage(error), error == EACCES || error == EPERM);
}

std::string directoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file descriptor that closes itself.

void writeAll(int fd, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write file", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

constexpr std::string_view kTempPrefix = ".vorlentix-";
constexpr std::size_t kTempNameLength = kTempPrefix.size() + 6; // mkstemp's six letters
constexpr std::string_view kTempLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::int64_t nanoseconds(const struct timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool isTempFileName(std::string_view name)
{
    return name.size() == kTempNameLength && name.substr(0, kTempPrefix.size()) == kTempPrefix &&
           name.substr(kTempPrefix.size()).find_first_not_of(kTempLetters) == std::string_view::npos;
}

std::string fileNameOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary name beside `target` in the pattern mkstemp makes (and earlier versions left).
std::string tempNameBeside(const std::string& target)
{
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (static_cast<std::uint64_t>(::getpid()) << 32);
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(seed >> (i * 8));
    }
    std::string name(kTempPrefix);
    for (unsigned char c : random)
        name += kTempLetters[c % kTempLetters.size()];
    return joinPath(directoryOf(target), name);
}

// A new file beside `target`, removed again unless kept: whatever fails on the way, no
// temporary file stays behind. Where the system allows it (Linux, O_TMPFILE) the file has
// no name while it is written, so a write killed at any moment leaves nothing; it gets one
// only once it is complete, moments before it is swapped in. Elsewhere it is made under a
// temporary name at once, and the next writer removes what a killed one left.
class TempFile {
public:
    explicit TempFile(const std::string& target) : target_(target)
    {
#ifdef O_TMPFILE
        fd_.reset(::open(directoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (fd_.get() >= 0)
            return;
#endif
        path_ = joinPath(directoryOf(target), std::string(kTempPrefix) + "XXXXXX");
        fd_.reset(::mkstemp(path_.data()));
        if (fd_.get() < 0) {
            const int error = errno;
            path_.clear();
            fail("Cannot create file", target_, error);
        }
    }
    ~TempFile()
    {
        if (!kept_ && !path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(std::string_view bytes) { writeAll(fd_.get(), bytes, target_); }
    void sync()
    {
        if (::fsync(fd_.get()) != 0)
            fail("Cannot write file", target_, errno);
    }
    int fd() const { return fd_.get(); }
    // Links the complete file in at `to`, never over a file there. False when one is.
    bool linkAs(const std::string& to)
    {
        if (!path_.empty()) {
            if (::link(path_.c_str(), to.c_str()) == 0)
                return true;
        } else if (linkUnnamed(to)) {
            return true;
        }
        if (errno == EEXIST)
            return false;
        fail("Cannot create file", to, errno);
    }
    // The complete file's temporary name beside its target (given now to an unnamed one).
    const std::string& name()
    {
        for (int attempt = 0; path_.empty(); ++attempt) {
            std::string candidate = tempNameBeside(target_);
            if (linkAs(candidate))
                path_ = std::move(candidate);
            else if (attempt >= 100)
                fail("Cannot create file", target_, EEXIST);
        }
        return path_;
    }
    void keep() { kept_ = true; }

private:
    bool linkUnnamed(const std::string& to)
    {
        // Through /proc as any user may; without /proc, by the descriptor itself, which
        // needs CAP_DAC_READ_SEARCH (root has it).
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        return ::linkat(fd_.get(), "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0;
    }

    std::string target_;
    std::string path_; // empty while the file has no name
    UniqueFd fd_;
    bool kept_ = false;
};

// Makes a rename or link in `dir` durable.
void syncDirectory(const std::string& dir)
{
    UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

[[noreturn]] void refuseNonRegular(const std::string& path)
{
    throw FileError("Файл \"" + path + "\" — не обычный файл (канал, сокет или устройство). "
                    "Vorlentix читает и пишет только обычные файлы.");
}

[[noreturn]] void refuseTooLarge(const std::string& path)
{
    throw FileError("Файл \"" + path + "\" больше " + std::to_string(kMaxReadBytes >> 30)
                    + " ГиБ. Vorlentix не читает такие файлы.");
}

[[noreturn]] void refuseLink(const std::string& path)
{
    throw FileError("Файл \"" + path + "\" — символическая ссылка в папке, куда могут писать "
                    "другие пользователи. Vorlentix не переходит по таким ссылкам.");
}

// Follows a symbolic link, so that a replaced link target stays linked; but never one in
// a folder where another user could have put it.
std::string resolveLink(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (inSharedFolder(path))
            refuseLink(path);
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr)
            return resolved;
    }
    return path;
}

// Opens for reading; through a link only where no other user can have made it. Never
// waits: opening a FIFO for reading would wait for a writer that may never come.
int openForReading(const std::string& path)
{
    const bool shared = inSharedFolder(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (shared ? O_NOFOLLOW : 0));
    if (fd < 0 && shared && errno == ELOOP)
        refuseLink(path);
    return fd;
}

// A pipe, socket or device read as a file hangs the reader or never ends (/dev/zero);
// the program's files are regular files, and nothing else is read.
void requireRegularFile(const struct stat& st, const std::string& path)
{
    if (S_ISDIR(st.st_mode))
        fail("Cannot open file", path, EISDIR);
    if (!S_ISREG(st.st_mode))
        refuseNonRegular(path);
}

void writeAllAt(int fd, std::string_view bytes, const std::string& path)
{
    off_t offset = 0;
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write file", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
}

// A bind-mounted file (containers mount /etc/hosts this way) cannot be renamed over; it is
// rewritten in place. The space is claimed first, so a full disk fails before a byte
// changes, and any failure after that puts the old bytes back.
void rewriteInPlace(const std::string& path, std::string_view bytes)
{
    UniqueFd target(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (target.get() < 0)
        fail("Cannot create file", path, errno);
    const std::string old = readFile(path);
    if (bytes.size() > old.size()) {
        int error = ::posix_fallocate(target.get(), 0, static_cast<off_t>(bytes.size()));
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL)
            fail("Cannot write file", path, error);
    }
    try {
        writeAllAt(target.get(), bytes, path);
        if (::ftruncate(target.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(target.get()) != 0)
            fail("Cannot write file", path, errno);
    } catch (...) {
        try {
            writeAllAt(target.get(), old, path);
        } catch (const FileError&) {
        }
        if (::ftruncate(target.get(), static_cast<off_t>(old.size())) == 0)
            ::fsync(target.get());
        throw;
    }
}

// Expands the composite conversions of a strftime format into single fields.
std::string expandFormat(std::string_view fmt)
{
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%' || i + 1 >= fmt.size()) {
            out += fmt[i];
            continue;
        }
        std::size_t j = i + 1;
        while (j < fmt.size() && std::strchr("_-0^#EO", fmt[j]) != nullptr)
            ++j;
        if (j >= fmt.size())
            break;
        switch (fmt[j]) {
        case 'D': out += "%m/%d/%y"; break;
        case 'F': out += "%Y-%m-%d"; break;
        case 'T': out += "%H:%M:%S"; break;
        case 'R': out += "%H:%M"; break;
        case 'r': out += "%I:%M:%S %p"; break;
        default: out += '%'; out += fmt[j]; break;
        }
        i = j;
    }
    return out;
}

struct Fields {
    std::string order;     // letters 'd', 'm', 'y' in the order they appear
    std::string separator; // text between the first two fields
};

Fields scanFields(std::string_view fmt, std::string_view letters)
{
    Fields fields;
    std::string pending;
    bool afterField = false;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            char c = fmt[++i];
            char kind = 0;
            if (c == 'd' || c == 'e')
                kind = 'd';
            else if (c == 'm' || c == 'b' || c == 'h' || c == 'B')
                kind = 'm';
            else if (c == 'Y' || c == 'y' || c == 'C')
                kind = 'y';
            else if (c == 'H' || c == 'I' || c == 'k' || c == 'l')
                kind = 'H';
            else if (c == 'M')
                kind = 'M';
            if (kind != 0 && letters.find(kind) != std::string_view::npos) {
                if (fields.order.size() == 1 && fields.separator.empty())
                    fields.separator = pending;
                if (fields.order.find(kind) == std::string::npos)
                    fields.order += kind;
                pending.clear();
                afterField = true;
            }
        } else if (afterField) {
            pending += fmt[i];
        }
    }
    return fields;
}

} // namespace

std::string windowsDirectory()
{
    if (auto dir = testVariable("VORLENTIX_WINDIR"))
        return *dir;
    return "/etc";
}

std::string hostsFilePath(const std::string& winDir)
{
    return joinPath(winDir, "hosts");
}

std::optional<std::string> legacyHostsFilePath(const std::string&)
{
    return std::nullopt;
}

std::string executablePath()
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    // The kernel marks a removed or replaced file; the name is what matters here.
    std::string path(exe, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

std::string programDirectory()
{
    std::string dir;
    if (auto value = testVariable("VORLENTIX_PROGRAM_DIR")) {
        dir = *value;
    } else {
#ifdef VORLENTIX_DATA_DIR
        dir = VORLENTIX_DATA_DIR; // installed by a package: data apart from /usr/bin
#else
        char exe[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        dir = n > 0 ? directoryOf(std::string(exe, static_cast<std::size_t>(n))) : ".";
#endif
    }
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + '/' + name;
}

std::string_view lineBreak()
{
    return "\n";
}

std::string ansiToUtf8(std::string bytes)
{
    return bytes;
}

std::string utf8ToAnsi(std::string text)
{
    return text;
}

DateFormat userDateFormat()
{
    DateFormat format;
    locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return format;
    std::string dateFmt = expandFormat(::nl_langinfo_l(D_FMT, loc));
    std::string timeFmt = expandFormat(::nl_langinfo_l(T_FMT, loc));
    ::freelocale(loc);

    Fields date = scanFields(dateFmt, "dmy");
    if (date.order.rfind("md", 0) == 0)
        format.order = DateFormat::Order::MonthDayYear;
    else if (date.order.rfind("y", 0) == 0)
        format.order = DateFormat::Order::YearMonthDay;
    else
        format.order = DateFormat::Order::DayMonthYear;
    if (!date.separator.empty())
        format.dateSeparator = date.separator;
    Fields time = scanFields(timeFmt, "HM");
    if (!time.separator.empty())
        format.timeSeparator = time.separator;
    return format;
}

int utcOffsetAt(std::int64_t instant)
{
    const auto time = static_cast<std::time_t>(instant);
    std::tm tm {};
    if (::localtime_r(&time, &tm) == nullptr)
        return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

bool isAdmin()
{
    return ::geteuid() == 0;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<OpenFile> OpenFile::open(const std::string& path)
{
    UniqueFd fd(openForReading(path));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("Cannot open file", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail("Cannot open file", path, errno);
    requireRegularFile(st, path);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes)
        refuseTooLarge(path);
    return OpenFile(fd.release(), path);
}

OpenFile::~OpenFile()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

std::string OpenFile::read() const
{
    const int fd = static_cast<int>(handle_);
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes)
            refuseTooLarge(path_);
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    char chunk[1 << 16];
    for (off_t offset = 0;;) {
        // A file that grows while it is read stops at the cap as well.
        if (bytes.size() > kMaxReadBytes)
            refuseTooLarge(path_);
        ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read file", path_, errno);
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        offset += n;
    }
    return bytes;
}

namespace {

FileStamp stampOf(const struct stat& st)
{
    return FileStamp{(static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

} // namespace

FileStamp OpenFile::stamp() const
{
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0)
        fail("Cannot read file", path_, errno);
    return stampOf(st);
}

std::string readFile(const std::string& path)
{
    auto file = OpenFile::open(path);
    if (!file)
        fail("Cannot open file", path, ENOENT);
    return file->read();
}

StagedFile::~StagedFile()
{
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
}

StagedFile stageFile(const std::string& path, std::string_view bytes)
{
    return stagePieces(path, [bytes](const std::function<void(std::string_view)>& emit) { emit(bytes); });
}

StagedFile stagePieces(const std::string& requestedPath,
                       const std::function<void(const std::function<void(std::string_view)>&)>& pieces)
{
    const std::string path = resolveLink(requestedPath);

    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode))
            fail("Cannot create file", path, EISDIR);
        if (!S_ISREG(old.st_mode))
            refuseNonRegular(path);
        // A file without any write bit is read-only on purpose, even for root.
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
            fail("Cannot create file", path, EACCES);
    }

    TempFile temp(path);
    mode_t mode = 0;
    if (exists) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    pieces([&](std::string_view piece) { temp.write(piece); });
    ::fchmod(temp.fd(), mode);
    if (exists && ::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
        // Only root can give a file away; an unprivileged replace keeps its own owner.
    }
    temp.sync();
    // Named and that name made durable: a record of a save may name it.
    const std::string tempPath = temp.name();
    syncDirectory(directoryOf(path));
    temp.keep();

    StagedFile staged;
    staged.path_ = path;
    staged.tempPath_ = tempPath;
    staged.existed_ = exists;
    return staged;
}

void StagedFile::commit()
{
    if (tempPath_.empty())
        throw FileError("Cannot create file \"" + path_ + "\". Nothing staged.");
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        int error = errno;
        if (error != EBUSY && error != EXDEV)
            fail("Cannot create file", path_, error);
        rewriteInPlace(path_, readFile(tempPath_));
        return; // the destructor removes the temporary file
    }
    tempPath_.clear();
    syncDirectory(directoryOf(path_));
}

std::optional<StagedFile> adoptStaged(const std::string& requestedPath, const std::string& tempPath)
{
    const std::string path = resolveLink(requestedPath);
    struct stat st {};
    if (!isTempFileOf(path, tempPath) || ::lstat(tempPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    StagedFile staged;
    staged.path_ = path;
    staged.tempPath_ = tempPath;
    staged.existed_ = fileExists(path);
    return staged;
}

bool isTempFileOf(const std::string& path, const std::string& tempPath)
{
    std::string target;
    try {
        target = resolveLink(path); // staged beside the file a link leads to
    } catch (const FileError&) {
        return false;
    }
    return directoryOf(tempPath) == directoryOf(target) && isTempFileName(fileNameOf(tempPath));
}

std::string folderOf(const std::string& path)
{
    return directoryOf(path);
}

int removeTempFiles(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (const dirent* item = ::readdir(dir)) {
        if (!isTempFileName(item->d_name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(::dirfd(dir), item->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    if (removed > 0)
        syncDirectory(folder);
    return removed;
}

void replaceFile(const std::string& path, std::string_view bytes)
{
    stageFile(path, bytes).commit();
}

std::optional<FileStamp> fileStamp(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        if (handle_ != kNone)
            ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

FileLock::~FileLock()
{
    if (handle_ != kNone)
        ::close(static_cast<int>(handle_)); // closing lets the lock go
}

namespace {

constexpr mode_t kLockFileMode = S_IRUSR | S_IWUSR;

// A lock file that this user (root for the real files) has made and that only it can
// open: flock needs no more than a read descriptor, so a lock file others can open is
// one that anyone may hold for as long as they like.
bool isOwnPrivateFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == kLockFileMode;
}

} // namespace

std::optional<FileLock> lockFile(const std::string& path, std::chrono::milliseconds timeout)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            refuseLink(path);
        fail("Cannot open file", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail("Cannot open file", path, errno);
    requireRegularFile(st, path);
    // Another user's file may be held by that user at will; one of ours that others could
    // open is closed to them from now on.
    if (st.st_uid != ::geteuid())
        throw FileError("Файл блокировки \"" + path + "\" принадлежит другому пользователю. "
                        "Vorlentix не пользуется чужими файлами блокировки.");
    if ((st.st_mode & 07777) != kLockFileMode && ::fchmod(fd.get(), kLockFileMode) != 0)
        fail("Cannot open file", path, errno);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return FileLock(fd.release());
        if (errno != EWOULDBLOCK && errno != EINTR)
            fail("Cannot lock file", path, errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool isFileLocked(const std::string& path)
{
    // Only a file that lockFile of this user would take can be held by this program's
    // copies. Anything else (missing, not to be opened by this user, a pipe, another
    // user's file, one others could open) is held by none of them, whoever holds it: the
    // answer is no, at once, without waiting on it. An ordinary user cannot open root's
    // lock files at all; it never writes the files directly either (its changes go through
    // the keeper), so for it no window holds them.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !isOwnPrivateFile(st))
        return false;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0)
        return false; // closing lets our look go again
    return errno == EWOULDBLOCK;
}

bool inSharedFolder(const std::string& path)
{
    struct stat st {};
    if (::stat(directoryOf(path).c_str(), &st) != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid());
}

void copyFileIfAbsent(const std::string& from, const std::string& to)
{
    if (fileExists(to))
        return;
    // Refused as readFile refuses; then copied in pieces, never whole in memory.
    if (!OpenFile::open(from))
        fail("Cannot open file", from, ENOENT);
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        fail("Cannot open file", from, errno);
    struct stat st {};
    mode_t mode = ::fstat(source.get(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    // The copy is made whole under a temporary name and then linked in, so that a crash
    // never leaves a partial backup that would stop a whole one from being made later.
    TempFile temp(to);
    std::vector<char> chunk(1 << 16);
    for (std::uint64_t copied = 0;;) {
        const ssize_t n = ::read(source.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read file", from, errno);
        }
        if (n == 0)
            break;
        copied += static_cast<std::uint64_t>(n);
        if (copied > kMaxReadBytes)
            refuseTooLarge(from);
        temp.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    ::fchmod(temp.fd(), mode);
    temp.sync();
    temp.linkAs(to); // an existing copy stays as it is
    syncDirectory(directoryOf(to));
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::optional<std::string> idnToAscii(std::string_view name)
{
    char* out = nullptr;
    const std::string in(name);
    if (::idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
        return std::nullopt;
    std::string ascii(out);
    ::idn2_free(out);
    return ascii;
}

std::optional<std::string> idnToUnicode(std::string_view name)
{
    char* out = nullptr;
    const std::string in(name);
    if (::idn2_to_unicode_8z8z(in.c_str(), &out, IDN2_NONTRANSITIONAL) != IDN2_OK)
        return std::nullopt;
    std::string unicode(out);
    ::idn2_free(out);
    return unicode;
}

std::vector<std::string> machineHostNames()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return {};
    std::vector<std::string> names{name};
    std::string_view full = name;
    if (auto dot = full.find('.'); dot != std::string_view::npos && dot > 0)
        names.emplace_back(full.substr(0, dot));
    return names;
}

void flushResolverCache()
{
    // Whichever cache this system runs; each is asked with an argument list, and none is
    // waited for longer than a moment.
    const std::vector<std::vector<std::string>> commands = {
        {"/usr/bin/resolvectl", "flush-caches"},
        {"/usr/sbin/nscd", "-i", "hosts"},
    };
    for (auto command : commands) {
        if (::access(command[0].c_str(), X_OK) != 0)
            continue;
        std::vector<char*> argv;
        for (auto& argument : command)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        int rc = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void returnLargeBuffersPromptly()
{
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

std::vector<std::string> defaultHostsLines()
{
    return {"127.0.0.1\tlocalhost", "::1\t\tlocalhost ip6-localhost ip6-loopback"};
}

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void useUtf8Console() {}

HeldProgram::HeldProgram(const std::string& path) : path_(path)
{
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0)
        fail("Cannot open file", path, errno);
    struct stat st{};
    if (::fstat(file.get(), &st) != 0)
        fail("Cannot read file", path, errno);
    requireRegularFile(st, path);
    // POSIX has no open that keeps writers out: whoever may write the file could change it
    // between the check and the start. So the bytes go into a memory file that is sealed
    // before they are read back, and that is what is checked and started.
    unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
#ifdef MFD_EXEC
    // Where vm.memfd_noexec makes memory files unexecutable unless asked; older kernels
    // do not know the flag and refuse it.
    UniqueFd copy(::memfd_create("vorlentix-update", flags | MFD_EXEC));
    if (copy.get() < 0 && errno == EINVAL)
        copy = UniqueFd(::memfd_create("vorlentix-update", flags));
#else
    UniqueFd copy(::memfd_create("vorlentix-update", flags));
#endif
    if (copy.get() < 0)
        fail("Cannot hold file", path, errno);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("Cannot read file", path, errno);
        if (got == 0)
            break;
        writeAll(copy.get(), std::string_view(buffer, static_cast<std::size_t>(got)), path);
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0
        || ::lseek(copy.get(), 0, SEEK_SET) != 0)
        fail("Cannot hold file", path, errno);
    handle_ = copy.release();
}

HeldProgram::~HeldProgram()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

std::size_t HeldProgram::read(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            fail("Cannot read file", path_, errno);
    }
}

bool HeldProgram::start(const std::string& workingDir)
{
    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed in a threaded program.
    std::string name = path_.substr(path_.rfind('/') + 1);
    char* argv[] = {name.data(), nullptr};
    const int held = static_cast<int>(handle_);
    pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (::chdir(workingDir.c_str()) != 0)
            ::_exit(1);
        // The grandchild runs the package in a session of its own, so it outlives the
        // program and is no zombie of it.
        pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // A copy without close-on-exec: a script package's interpreter reads it as /dev/fd/N.
        const int program = ::dup(held);
        ::fexecve(program, argv, environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vorlentix::platform

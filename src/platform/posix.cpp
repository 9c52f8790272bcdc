// The platform layer on Linux and other POSIX systems.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlentix::platform {
namespace {

std::string systemMessage(int error)
{
    return std::strerror(error);
}

[[noreturn]] void fail(const char* what, const std::string& path, int error)
{
    throw FileError(std::string(what) + " \"" + path + "\". " + systemMessage(error));
}

std::string directoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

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

// A new file beside `target`, removed again unless kept: whatever fails on the way, no
// temporary file stays behind.
class TempFile {
public:
    explicit TempFile(const std::string& target)
        : target_(target), path_(joinPath(directoryOf(target), ".vorlentix-XXXXXX")),
          fd_(::mkstemp(path_.data()))
    {
        if (fd_.get() < 0)
            fail("Cannot create file", target_, errno);
    }
    ~TempFile()
    {
        if (!kept_)
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(std::string_view bytes, mode_t mode)
    {
        writeAll(fd_.get(), bytes, target_);
        ::fchmod(fd_.get(), mode);
    }
    void sync()
    {
        if (::fsync(fd_.get()) != 0)
            fail("Cannot write file", target_, errno);
    }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string target_;
    std::string path_;
    Fd fd_;
    bool kept_ = false;
};

// Makes a rename or link in `dir` durable.
void syncDirectory(const std::string& dir)
{
    Fd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

// Follows a symbolic link, so that a replaced link target stays linked.
std::string resolveLink(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr)
            return resolved;
    }
    return path;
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

LocalDateTime currentLocalTime()
{
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour,        tm.tm_min,     tm.tm_sec};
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

std::string readFile(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail("Cannot open file", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail("Cannot open file", path, errno);
    if (S_ISDIR(st.st_mode))
        fail("Cannot open file", path, EISDIR);
    std::string bytes;
    if (st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read file", path, errno);
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

void replaceFile(const std::string& requestedPath, std::string_view bytes)
{
    const std::string path = resolveLink(requestedPath);

    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode))
            fail("Cannot create file", path, EISDIR);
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
    temp.write(bytes, mode);
    if (exists && ::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
        // Only root can give a file away; an unprivileged replace keeps its own owner.
    }
    temp.sync();

    if (::rename(temp.path().c_str(), path.c_str()) != 0) {
        int error = errno;
        // A bind-mounted file (containers mount /etc/hosts this way) cannot be renamed
        // over; the only way left is to rewrite it in place.
        if (error != EBUSY && error != EXDEV)
            fail("Cannot create file", path, error);
        Fd target(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (target.get() < 0)
            fail("Cannot create file", path, errno);
        writeAll(target.get(), bytes, path);
        if (::fsync(target.get()) != 0)
            fail("Cannot write file", path, errno);
        return;
    }
    temp.keep();
    syncDirectory(directoryOf(path));
}

void copyFileIfAbsent(const std::string& from, const std::string& to)
{
    if (fileExists(to))
        return;
    std::string bytes = readFile(from);
    struct stat st {};
    mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    // The copy is made whole under a temporary name and then linked in, so that a crash
    // never leaves a partial backup that would stop a whole one from being made later.
    TempFile temp(to);
    temp.write(bytes, mode);
    temp.sync();
    if (::link(temp.path().c_str(), to.c_str()) != 0 && errno != EEXIST)
        fail("Cannot create file", to, errno);
    syncDirectory(directoryOf(to));
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void useUtf8Console() {}

bool startScript(const std::string& scriptPath)
{
    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed in a threaded program.
    std::string shell = "/bin/sh";
    std::string path = scriptPath;
    char* argv[] = {shell.data(), path.data(), nullptr};
    pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The grandchild runs the script in a session of its own, so it outlives the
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
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vorlentix::platform

// What the program needs from the operating system, behind one header free of OS types.
// posix.cpp implements it for Linux, windows.cpp for Windows; common.cpp holds the parts
// both share (the VORLENTIX_* test variables).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vorlentix {

// A failed file operation; what() carries the system's own message.
class FileError : public std::runtime_error {
public:
    explicit FileError(const std::string& what, bool accessDenied = false)
        : std::runtime_error(what), accessDenied_(accessDenied)
    {
    }
    // The system refused for want of rights (not for a full disk, a missing folder, ...).
    bool accessDenied() const { return accessDenied_; }

private:
    bool accessDenied_ = false;
};

// A swap that another program got in the way of by writing the same file at that moment:
// the old file is in place again, with what that program wrote, and nothing is lost. A
// writer that merges reads the file again and retries.
class FileChangedError : public FileError {
public:
    using FileError::FileError;
};

// Local wall-clock time, to the second.
struct LocalDateTime {
    constexpr LocalDateTime() = default;
    constexpr LocalDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                            std::optional<std::int64_t> instant = {})
        : year(year), month(month), day(day), hour(hour), minute(minute), second(second), instant(instant)
    {
    }

    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The moment it is, in seconds since 1970 UTC, where that is known: the clock's "now"
    // knows it; a time read from a text names a wall-clock time only (see localToInstant).
    // In the hour the clocks are put back, the wall clock alone cannot tell which is later.
    std::optional<std::int64_t> instant;

    // Compared as wall-clock times.
    friend auto operator<=>(const LocalDateTime& a, const LocalDateTime& b)
    {
        return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <=>
               std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
    }
    friend bool operator==(const LocalDateTime& a, const LocalDateTime& b) { return (a <=> b) == 0; }
};

// The user's short date format as far as block-until texts need it.
struct DateFormat {
    enum class Order { DayMonthYear, MonthDayYear, YearMonthDay };
    Order order = Order::DayMonthYear;
    std::string dateSeparator = ".";
    std::string timeSeparator = ":";
};

namespace platform {

// The system's Windows directory (POSIX: /etc). VORLENTIX_WINDIR replaces it in test builds.
std::string windowsDirectory();
// The hosts file below that directory.
std::string hostsFilePath(const std::string& winDir);
// Whether the system's resolver reads this hosts file: the system's own, not a test's
// file under VORLENTIX_WINDIR. Only a block written there can take effect in a browser.
bool isSystemHostsFile(const std::string& path);
// The older hosts location, where the system has one (Windows: WinDir\hosts).
std::optional<std::string> legacyHostsFilePath(const std::string& winDir);
// The running executable's folder with its trailing separator (a packaged Linux build:
// its data folder, VORLENTIX_DATA_DIR). VORLENTIX_PROGRAM_DIR replaces it in test builds.
std::string programDirectory();
// The running program's own file, as it was started (empty when the system does not say).
// Removed (an uninstall), it no longer exists; replaced (an upgrade), the new file does.
std::string executablePath();
// Joins a folder and a file name with the platform's separator.
std::string joinPath(const std::string& dir, const std::string& name);

// The platform's line break for files the program writes.
std::string_view lineBreak();
// The system's ANSI code page <-> UTF-8. On POSIX both pass bytes through unchanged.
// Taken by value so that POSIX hands a 20 MB file through without a copy.
std::string ansiToUtf8(std::string bytes);
std::string utf8ToAnsi(std::string text);

// The user's short date format and separators (POSIX: LC_TIME of the environment).
DateFormat userDateFormat();
// Now, in local time, with its moment.
LocalDateTime currentLocalTime();
// The local time of a moment (seconds since 1970 UTC), with the moment kept.
LocalDateTime localTimeAt(std::int64_t instant);
// The moment a local wall-clock time names: in the hour the clocks are put back, its first
// moment; a time the clocks skip when they are put forward names the moment of the skip.
std::int64_t localToInstant(const LocalDateTime& local);
// Seconds since 1970 as if the wall-clock time were UTC: for telling how far apart two
// wall-clock times are without asking the system.
std::int64_t wallClockSeconds(const LocalDateTime& local);
// The local time zone's offset from UTC at a moment, in seconds (one per system).
int utcOffsetAt(std::int64_t instant);

// True when the process may write the system's hosts file (POSIX: effective user is root).
bool isAdmin();

bool fileExists(const std::string& path);
// The largest file the program reads: 1 GiB, some fifty times the largest hosts file seen.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{1} << 30;
// The whole file. Throws FileError, also for anything but a regular file (a pipe or a
// device would hang the reader or never end) and for a file over kMaxReadBytes.
std::string readFile(const std::string& path);
// Replaces (or creates) the file atomically: a temporary file in the same folder, flushed,
// then swapped in; the old file's permissions are kept. A target without any write
// permission is refused. Throws FileError; the old file is intact after any failure.
void replaceFile(const std::string& path, std::string_view bytes);
// Copies a file byte for byte unless the target exists. Throws FileError.
void copyFileIfAbsent(const std::string& from, const std::string& to);
// Deletes a file; a missing file is not an error. Returns false when it could not go.
bool removeFile(const std::string& path);

// The new content of a file, written whole and flushed under a temporary name beside it,
// waiting to be swapped in. Dropped without commit, the temporary file goes and the file
// stays as it was. Lets a caller write two files so that a failure of the second leaves
// the first untouched.
class StagedFile {
public:
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();
    // Swaps the new content in as replaceFile does. Throws FileError; the old file is
    // intact after any failure. Throws FileChangedError when another program created,
    // deleted or wrote the file during the swap; the file then holds what it wrote.
    void commit();
    // The temporary file that holds the new content (the file's folder, the program's
    // temporary name), for a record that lets a later writer commit it or let it go.
    const std::string& tempPath() const { return tempPath_; }
    // Leaves the temporary file where it is when this is dropped: a later writer takes it
    // over (adoptStaged).
    void leave() { tempPath_.clear(); }

private:
    friend StagedFile stageFile(const std::string& path, std::string_view bytes);
    friend std::optional<StagedFile> adoptStaged(const std::string& path, const std::string& tempPath);
    friend StagedFile stagePieces(const std::string& path,
                                  const std::function<void(const std::function<void(std::string_view)>&)>& pieces);
    StagedFile() = default;
    std::string path_;     // the file to replace (a followed link already resolved)
    std::string tempPath_; // empty once committed or moved from
    bool existed_ = false;
};
// Checks, writes and flushes; throws FileError as replaceFile would, before the file is
// touched. The caller's bytes are no longer needed once this returns.
StagedFile stageFile(const std::string& path, std::string_view bytes);
// The same for content handed out in pieces (`pieces(emit)` calls emit with each in turn),
// so that a large file is never whole in memory.
StagedFile stagePieces(const std::string& path,
                       const std::function<void(const std::function<void(std::string_view)>&)>& pieces);

// Takes over a file that an earlier write staged for `path` and left (StagedFile::leave, or
// a write killed after staging): committed, it is swapped in as any staged file; dropped,
// it goes. Nothing when `tempPath` is missing or is not a temporary file of the program
// beside `path`, so a record naming any other file moves nothing.
std::optional<StagedFile> adoptStaged(const std::string& path, const std::string& tempPath);
// Whether `tempPath` is a temporary file name the program makes beside `path`.
bool isTempFileOf(const std::string& path, const std::string& tempPath);
// Removes the program's temporary files from `folder`: regular files of its own name
// pattern only, never through a link; left by a killed write, or by one of an earlier
// version. Only for a caller that holds the block files' lock, so that no write of ours
// is using them (on Linux a write's file has no name until it is complete, moments
// before its swap). Returns how many went.
int removeTempFiles(const std::string& folder);
// The folder a file lies in.
std::string folderOf(const std::string& path);

// What tells whether a file changed between two looks: identity, size, change times.
struct FileStamp {
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// Nothing for a missing file.
std::optional<FileStamp> fileStamp(const std::string& path);

// A file held open for reading: its content, and its stamp even after it was replaced or
// deleted under its name (so a writer can tell that another program wrote into the file
// it has just swapped out).
class OpenFile {
public:
    // Nothing when the file does not exist. Throws FileError, at once, for anything that
    // readFile refuses.
    static std::optional<OpenFile> open(const std::string& path);
    OpenFile(OpenFile&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }
    OpenFile& operator=(OpenFile&&) = delete;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
    // The whole content, from the start. Throws FileError.
    std::string read() const;
    FileStamp stamp() const;

private:
    OpenFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_ = -1;
    std::string path_;
};

// An exclusive lock on a lock file, held until destruction. POSIX: flock; Windows:
// LockFileEx. The lock file itself stays; only the lock goes.
class FileLock {
public:
    FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    friend std::optional<FileLock> lockFile(const std::string&, std::chrono::milliseconds);
    static constexpr std::intptr_t kNone = -1;
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kNone; // file descriptor or HANDLE
};
// Locks `path` (created when missing, never through a link), waiting up to `timeout` for
// another holder to let go. Nothing when the wait ran out. The lock file is one only its
// owner can open (POSIX: mode 0600, owned by this user, an existing one narrowed to that;
// Windows: an access list for Administrators and SYSTEM alone), so no other user can
// hold the lock. Throws FileError when the lock file cannot be opened or is not a regular
// file of this user.
std::optional<FileLock> lockFile(const std::string& path, std::chrono::milliseconds timeout);
// Whether a copy of the program holds the lock on `path` right now: false for a missing
// file and for anything lockFile would refuse or this user cannot open. Never waits.
bool isFileLocked(const std::string& path);

// Whether a file of the program at `path` lies in a folder that a user other than the
// administrator (or the file's own folder owner, when that is us) can write: there a link
// could be slipped in for it, so it is never reached through one.
bool inSharedFolder(const std::string& path);

// A downloaded program held so that the bytes read through it are the bytes that start:
// nothing can change, replace, rename or delete it in between. Windows: the file open
// without write or delete sharing, started from its path while the handle is open. Linux:
// its bytes copied into a sealed memory file, which is what is read and what is started.
class HeldProgram {
public:
    // Throws FileError when the file cannot be held (missing, not a regular file, open
    // for writing elsewhere).
    explicit HeldProgram(const std::string& path);
    ~HeldProgram();
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    // The next bytes into `buffer`, at most `size`; 0 at the end. Throws FileError.
    std::size_t read(char* buffer, std::size_t size);
    // Starts the held program in `workingDir` without waiting for it, detached from this
    // program; false when it could not be started.
    bool start(const std::string& workingDir);

private:
    std::intptr_t handle_ = -1;
    std::string path_;
};

// The command-line arguments as UTF-8, argv[0] included. On Windows argv carries them in
// the ANSI code page, so they are taken from the wide command line instead.
std::vector<std::string> commandLineArguments(int argc, char** argv);
// Lets a console show the UTF-8 text a console program writes (Windows; elsewhere nothing).
void useUtf8Console();

// Host names. UTS #46, non-transitional: the ASCII (punycode) form of a UTF-8 name, and
// back. Nothing when the name does not convert.
std::optional<std::string> idnToAscii(std::string_view name);
std::optional<std::string> idnToUnicode(std::string_view name);
// The machine's own host names (the short one, and the fully qualified one where the
// system knows it without asking the network).
std::vector<std::string> machineHostNames();
// Asks the system to drop its cached name lookups, so that a new hosts file takes effect
// at once. Failing or missing is no error; it never waits long.
void flushResolverCache();
// What DNS servers said about some names: their addresses as text ("192.0.2.1",
// "2001:db8::1"), each once.
struct NameLookup {
    std::vector<std::string> addresses;
    bool timedOut = false; // some question had no answer by the deadline
    std::string error;     // why nothing could be asked (no server known, no socket)
};
// Asks DNS servers for the IPv4 and IPv6 addresses of `names`, never the hosts file (which
// may block them already), all questions at once, and returns what came within `timeout`:
// it never waits longer. The system's servers, or `servers` (addresses, port 53) where
// given. Never throws.
NameLookup lookUpAddresses(const std::vector<std::string>& names, std::chrono::milliseconds timeout,
                           const std::vector<std::string>& servers = {});

// What cutting connections did: how many ended, and why some could not be found or ended.
struct ConnectionCut {
    int cut = 0;
    std::string error;
};
// Ends this machine's connections to any of `addresses` (as lookUpAddresses gives them)
// on remote port 80 or 443: TCP and connected UDP (QUIC), so that a browser tab kept
// open on a site that has just been blocked must ask for it anew. Linux: sock_diag's
// SOCK_DESTROY (needs CAP_NET_ADMIN); Windows: SetTcpEntry, IPv4 TCP only (Windows has no
// call for the others). Never throws.
ConnectionCut cutConnections(const std::vector<std::string>& addresses);
// Makes a change of the machine's network that browsers notice and drop their own name
// caches on (Firefox's also ends its view of DNS over HTTPS answers), without changing any
// route: Linux adds a host-only address on loopback (127.0.0.99/32) and removes it at once,
// through netlink (needs CAP_NET_ADMIN); one that is there already is another writer's
// change and is left to it. Windows: nothing. Returns why it could not, empty when done.
// Never throws, never waits long.
std::string signalNetworkChange();
// The machine's own addresses (those of its network interfaces), as text in the form
// lookUpAddresses gives: a cut never goes to them. Empty when the system does not say.
std::vector<std::string> machineAddresses();

// The same cut once more after each of a write's `delays` (counted from now), without
// keeping the caller: a browser with a name cache of its own (Firefox keeps a name 60 s)
// reconnects to the address it still knows, until that cache lets go. One set is pending
// at most: a set scheduled later replaces the one before. Linux: one small helper program
// (vorlentix-recut, beside this program or in the libexec folder beside its bin folder)
// that holds nothing of the caller's and ends after its last cut; the helpers of all
// writers take turns through `turnFile`, the newest ending the one before. Windows: a
// thread of this object, which ends with it (the window and the service live on, the
// command-line tool does not).
class LaterCuts {
public:
    explicit LaterCuts(std::string turnFile);
    LaterCuts(const LaterCuts&) = delete;
    LaterCuts& operator=(const LaterCuts&) = delete;
    ~LaterCuts();
    void schedule(const std::vector<std::string>& addresses, const std::vector<std::chrono::milliseconds>& delays);

private:
    struct State;
    std::unique_ptr<State> state_;
};
#ifndef _WIN32
// The helper program's work: it lets go of every descriptor but 0-2, goes on in a process
// of its own (the one that called returns at once), takes `turnFile`'s turn (the helper
// before it gives way) and cuts at `delays` from its start, unless a newer helper claims
// the turn first. 0 when it ran its course or gave way; 1 when the turn file is not a
// regular file of this user's own (never through a link).
int runLaterCuts(const std::string& turnFile, const std::vector<std::string>& addresses,
                 const std::vector<std::chrono::milliseconds>& delays);
#endif

// The localhost lines a new hosts file of this system starts with.
std::vector<std::string> defaultHostsLines();

// Gives every large buffer back to the system as soon as it is freed, so that a program
// that reads and writes 20 MB files one after another never holds them all at once
// (glibc otherwise keeps freed large buffers for reuse). Call once at start.
void returnLargeBuffersPromptly();

// Value of a VORLENTIX_* test variable (UTF-8); always empty in a release build.
std::optional<std::string> testVariable(const char* name);

} // namespace platform
} // namespace vorlentix

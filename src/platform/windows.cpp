// The platform layer on Windows. Paths and texts are UTF-8 inside the program and wide
// strings at the system's interface; files the program writes use the ANSI code page and
// CR LF, as the program always has.
#include "platform/platform.h"

#include "platform/admin_windows.h"
#include "platform/swap_faults.h"
#include "platform/windows_text.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cwchar>
#include <memory>
#include <thread>

namespace vorlentix::platform {
namespace {

// --- text conversions -------------------------------------------------------------

std::wstring toWide(std::string_view text, UINT codePage, DWORD flags = 0)
{
    if (text.empty())
        return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw FileError("Text too long to convert");
    const int length = static_cast<int>(text.size());
    int wideLength = ::MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (wideLength <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), wideLength);
    return wide;
}

std::string fromWide(std::wstring_view wide, UINT codePage, DWORD flags = 0)
{
    if (wide.empty())
        return {};
    if (wide.size() > static_cast<std::size_t>(INT_MAX))
        throw FileError("Text too long to convert");
    const int length = static_cast<int>(wide.size());
    int size = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0 && flags != 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
        // Code pages such as UTF-8 or the ISO-2022 family take no flags.
        flags = 0;
        size = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    }
    if (size <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, flags, wide.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

} // namespace

std::wstring widen(std::string_view utf8Text)
{
    return toWide(utf8Text, CP_UTF8);
}

std::string narrow(std::wstring_view wide)
{
    return fromWide(wide, CP_UTF8);
}

std::string systemMessage(unsigned long error)
{
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                        | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr)
        text.assign(buffer, length);
    if (buffer != nullptr)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return "System error " + std::to_string(error) + ".";
    return narrow(text);
}

namespace {

std::wstring widePath(const std::string& path)
{
    return toWide(path, CP_UTF8);
}

std::string utf8(std::wstring_view wide)
{
    return fromWide(wide, CP_UTF8);
}

// --- errors -----------------------------------------------------------------------


[[noreturn]] void fail(const char* what, const std::string& path, DWORD error)
{
    throw FileError(std::string(what) + " \"" + path + "\". " + systemMessage(error),
                    error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD);
}

// --- files ------------------------------------------------------------------------

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release()
    {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    bool close()
    {
        bool ok = true;
        if (valid())
            ok = ::CloseHandle(handle_) != FALSE;
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::string directoryOf(const std::string& path)
{
    auto separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
        return {};
    return path.substr(0, separator + 1);
}

std::string fileNameOf(const std::string& path)
{
    auto separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Errors that another program holding the file open for a moment causes (an editor,
// a virus scanner, the DNS client reading the hosts file). They pass within moments.
bool isTransient(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
        || error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT
        || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2; // once the old file is back
}

constexpr int kRetryDelayMs = 100;
constexpr int kRetryCount = 20; // about two seconds

// Keeps a temporary file from outliving a failed replace.
struct TempFileGuard {
    std::wstring path;
    bool armed = true;
    ~TempFileGuard()
    {
        if (armed) {
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(path.c_str());
        }
    }
};

std::uint64_t fileTimeValue(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Whether `name` is one of the program's temporary files: "<file>.vorlentix-<pid>-<n>.tmp",
// or ".tmp.bak", the old file during a swap. Not the ".tmp.bak.new<n>" files set aside
// during a swap, which hold another program's lines, nor "<file>.vorlentix-old-<n>".
bool isTempFileName(std::wstring_view name, bool backupToo)
{
    const auto marker = name.find(L".vorlentix-");
    if (marker == std::wstring_view::npos || marker == 0)
        return false;
    std::wstring_view rest = name.substr(marker + 11);
    if (backupToo && rest.ends_with(L".tmp.bak"))
        rest.remove_suffix(8);
    else if (rest.ends_with(L".tmp"))
        rest.remove_suffix(4);
    else
        return false;
    const auto dash = rest.find(L'-');
    const auto digits = [](std::wstring_view part) {
        return !part.empty() && part.find_first_not_of(L"0123456789") == std::wstring_view::npos;
    };
    return dash != std::wstring_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// Puts back, or removes, the old file of a swap that a killed write left under the backup
// name (".tmp.bak"): a swap's backup lives only within one commit, so any found is left
// over, and a missing file is back at once. Staged files (".tmp") wait for the block files'
// lock (removeTempFiles): a record of a stopped save may still name one.
void restoreSwapBackups(const std::string& folder)
{
    const std::wstring wideFolder = widePath(folder);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((wideFolder + L"*.vorlentix-*.tmp.bak").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring_view name = found.cFileName;
        if (!isTempFileName(name, true) || !name.ends_with(L".tmp.bak")
            || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            continue;
        const std::wstring stale = wideFolder + found.cFileName;
        const std::wstring owner = wideFolder + std::wstring(name.substr(0, name.find(L".vorlentix-")));
        if (::GetFileAttributesW(owner.c_str()) == INVALID_FILE_ATTRIBUTES
            && ::MoveFileExW(stale.c_str(), owner.c_str(), MOVEFILE_WRITE_THROUGH))
            continue;
        ::SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(stale.c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// A new file in the target's folder, so that the final swap is a rename on one volume.
// No leading dot: Wine reports such names as hidden.
Handle createTempFile(const std::string& path, std::wstring& tempPath)
{
    const std::string base = directoryOf(path) + fileNameOf(path) + ".vorlentix-"
        + std::to_string(::GetCurrentProcessId()) + "-";
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = widePath(base + std::to_string(::InterlockedIncrement(&counter)) + ".tmp");
        Handle file(::CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid())
            return file;
        DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            fail("Cannot create file", path, error);
    }
    fail("Cannot create file", path, ERROR_FILE_EXISTS);
}

void writeAll(HANDLE file, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
            fail("Cannot write file", path, ::GetLastError());
        bytes.remove_prefix(written);
    }
}

// Writes `bytes` to a new temporary file beside `path`, flushed to disk and closed; the
// guard removes it again unless the caller moves it into place.
void writeTempBeside(const std::string& path,
                     const std::function<void(const std::function<void(std::string_view)>&)>& pieces,
                     TempFileGuard& guard)
{
    Handle temp = createTempFile(path, guard.path);
    pieces([&](std::string_view piece) { writeAll(temp.get(), piece, path); });
    if (!::FlushFileBuffers(temp.get()))
        fail("Cannot write file", path, ::GetLastError());
    if (!temp.close())
        fail("Cannot write file", path, ::GetLastError());
}

} // namespace

// --- locations ----------------------------------------------------------------------

std::string windowsDirectory()
{
    if (auto dir = testVariable("VORLENTIX_WINDIR"))
        return *dir;
    // The program has always asked into a buffer of 260 characters; a longer answer does
    // not fit and leaves the directory empty, as it always did.
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return utf8(std::wstring_view(buffer, length));
}

std::string hostsFilePath(const std::string& winDir)
{
    return winDir + "\\system32\\drivers\\etc\\hosts";
}

std::optional<std::string> legacyHostsFilePath(const std::string& winDir)
{
    return winDir + "\\hosts";
}

std::string executablePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return utf8(buffer);
        }
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2); // a long path (\\?\ or long-path aware system)
    }
}

std::string programDirectory()
{
    std::string dir;
    if (auto value = testVariable("VORLENTIX_PROGRAM_DIR")) {
        dir = *value;
    } else {
        dir = directoryOf(executablePath());
        if (dir.empty())
            dir = ".\\";
    }
    if (dir.empty() || !isSeparator(dir.back()))
        dir += '\\';
    return dir;
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || isSeparator(dir.back()))
        return dir + name;
    return dir + '\\' + name;
}

// --- text -------------------------------------------------------------------------

std::string_view lineBreak()
{
    return "\r\n";
}

namespace {

// ASCII is the same in UTF-8 and in every ANSI code page: a hosts file of 700,000 ASCII
// lines is then passed on as it is, not through a UTF-16 copy twice its size.
bool isAsciiText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string ansiToUtf8(std::string bytes)
{
    if (isAsciiText(bytes))
        return bytes;
    return utf8(toWide(bytes, CP_ACP));
}

std::string utf8ToAnsi(std::string text)
{
    if (isAsciiText(text))
        return text;
    // No best fit: a character the code page cannot hold becomes its default character
    // instead of a look-alike that would name a different site.
    return fromWide(toWide(text, CP_UTF8), CP_ACP, WC_NO_BEST_FIT_CHARS);
}

// --- date and time ----------------------------------------------------------------

namespace {

std::wstring localeInfo(LCTYPE type)
{
    wchar_t buffer[128] = {};
    int length = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
    if (length <= 1)
        return {};
    return std::wstring(buffer, static_cast<std::size_t>(length - 1));
}

struct PatternFields {
    std::wstring order;     // 'd', 'M', 'y' (or 'H', 'm') in the order they appear
    std::wstring separator; // the literal text between the first two fields
};

// Reads a Windows date or time picture such as "dd.MM.yyyy", "M/d/yyyy", "yyyy'年'M'月'd'日'".
PatternFields scanPattern(std::wstring_view pattern, std::wstring_view letters)
{
    PatternFields fields;
    std::wstring pending;
    bool afterField = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        wchar_t c = pattern[i];
        if (c == L'\'') {
            // Quoted literal; '' inside quotes is a quote character.
            for (++i; i < pattern.size(); ++i) {
                if (pattern[i] == L'\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == L'\'') {
                        if (afterField)
                            pending += L'\'';
                        ++i;
                        continue;
                    }
                    break;
                }
                if (afterField)
                    pending += pattern[i];
            }
            continue;
        }
        wchar_t kind = c == L'h' ? L'H' : c;
        if (letters.find(kind) != std::wstring_view::npos) {
            while (i + 1 < pattern.size() && pattern[i + 1] == c)
                ++i;
            if (fields.order.size() == 1 && fields.separator.empty())
                fields.separator = pending;
            if (fields.order.find(kind) == std::wstring::npos)
                fields.order += kind;
            pending.clear();
            afterField = true;
        } else if (afterField && c != L'g' && c != L't') {
            pending += c;
        }
    }
    return fields;
}

} // namespace

DateFormat userDateFormat()
{
    DateFormat format;
    const PatternFields date = scanPattern(localeInfo(LOCALE_SSHORTDATE), L"dMy");
    if (date.order.rfind(L"Md", 0) == 0)
        format.order = DateFormat::Order::MonthDayYear;
    else if (!date.order.empty() && date.order[0] == L'y')
        format.order = DateFormat::Order::YearMonthDay;
    else
        format.order = DateFormat::Order::DayMonthYear;

    // The separators the user's settings name; where a system leaves them empty, the
    // ones the patterns show.
    std::wstring dateSeparator = localeInfo(LOCALE_SDATE);
    if (dateSeparator.empty())
        dateSeparator = date.separator;
    if (!dateSeparator.empty())
        format.dateSeparator = utf8(dateSeparator);
    std::wstring timeSeparator = localeInfo(LOCALE_STIME);
    if (timeSeparator.empty())
        timeSeparator = scanPattern(localeInfo(LOCALE_STIMEFORMAT), L"Hm").separator;
    if (!timeSeparator.empty())
        format.timeSeparator = utf8(timeSeparator);
    return format;
}

int utcOffsetAt(std::int64_t instant)
{
    // FILETIME counts 100 ns steps since 1601.
    constexpr std::int64_t kEpochDifference = 11644473600;
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = static_cast<ULONGLONG>(instant + kEpochDifference) * 10000000ULL;
    const FILETIME utcFile{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc{}, local{};
    FILETIME localFile{};
    if (!::FileTimeToSystemTime(&utcFile, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !::SystemTimeToFileTime(&local, &localFile))
        return 0;
    ULARGE_INTEGER localTicks{};
    localTicks.LowPart = localFile.dwLowDateTime;
    localTicks.HighPart = localFile.dwHighDateTime;
    return static_cast<int>(static_cast<std::int64_t>(localTicks.QuadPart / 10000000ULL) - kEpochDifference - instant);
}

// --- privileges -------------------------------------------------------------------

bool isAdmin()
{
    return admin::IsAdmin();
}

// --- files ------------------------------------------------------------------------

bool fileExists(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

std::optional<FileStamp> stampOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
        return std::nullopt;
    FileStamp stamp;
    stamp.id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.id ^= static_cast<std::uint64_t>(info.dwVolumeSerialNumber) << 20;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = static_cast<std::int64_t>(fileTimeValue(info.ftLastWriteTime));
    stamp.changed = static_cast<std::int64_t>(fileTimeValue(info.ftCreationTime));
    return stamp;
}

} // namespace

namespace {

[[noreturn]] void refuseNonRegular(const std::string& path)
{
    throw FileError("Файл \"" + path + "\" — не обычный файл (канал или устройство). "
                    "Vorlentix читает и пишет только обычные файлы.");
}

[[noreturn]] void refuseTooLarge(const std::string& path)
{
    throw FileError("Файл \"" + path + "\" больше " + std::to_string(kMaxReadBytes >> 30)
                    + " ГиБ. Vorlentix не читает такие файлы.");
}

// A pipe or a device read as a file hangs the reader or never ends; the program's files
// are files on a disk, and nothing else is read or locked.
void requireDiskFile(HANDLE file, const std::string& path)
{
    if (::GetFileType(file) != FILE_TYPE_DISK)
        refuseNonRegular(path);
}

} // namespace

std::optional<OpenFile> OpenFile::open(const std::string& path)
{
    // Others may go on reading, writing and replacing it while it is open here.
    Handle file(::CreateFileW(widePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        fail("Cannot open file", path, error);
    }
    requireDiskFile(file.get(), path);
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > kMaxReadBytes)
        refuseTooLarge(path);
    return OpenFile(reinterpret_cast<std::intptr_t>(file.release()), path);
}

OpenFile::~OpenFile()
{
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::string OpenFile::read() const
{
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size))
        fail("Cannot open file", path_, ::GetLastError());
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        fail("Cannot read file", path_, ::GetLastError());
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxReadBytes)
        refuseTooLarge(path_);
    std::string bytes;
    if (size.QuadPart > 0)
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::unique_ptr<char[]> chunk(new char[1 << 16]);
    for (;;) {
        // A file that grows while it is read stops at the cap as well.
        if (bytes.size() > kMaxReadBytes)
            refuseTooLarge(path_);
        DWORD read = 0;
        if (!::ReadFile(file, chunk.get(), 1 << 16, &read, nullptr))
            fail("Cannot read file", path_, ::GetLastError());
        if (read == 0)
            break;
        bytes.append(chunk.get(), read);
    }
    return bytes;
}

FileStamp OpenFile::stamp() const
{
    auto stamp = stampOf(reinterpret_cast<HANDLE>(handle_));
    if (!stamp)
        fail("Cannot read file", path_, ::GetLastError());
    return *stamp;
}

std::string readFile(const std::string& path)
{
    auto file = OpenFile::open(path);
    if (!file)
        fail("Cannot open file", path, ERROR_FILE_NOT_FOUND);
    return file->read();
}

StagedFile::~StagedFile()
{
    if (!tempPath_.empty()) {
        const std::wstring temp = widePath(tempPath_);
        ::SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(temp.c_str());
    }
}

StagedFile stageFile(const std::string& path, std::string_view bytes)
{
    return stagePieces(path, [bytes](const std::function<void(std::string_view)>& emit) { emit(bytes); });
}

StagedFile stagePieces(const std::string& path,
                       const std::function<void(const std::function<void(std::string_view)>&)>& pieces)
{
    restoreSwapBackups(directoryOf(path));
    const DWORD oldAttributes = ::GetFileAttributesW(widePath(path).c_str());
    const bool exists = oldAttributes != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if (oldAttributes & FILE_ATTRIBUTE_DIRECTORY)
            fail("Cannot create file", path, ERROR_ACCESS_DENIED);
        // Read-only on purpose (users and tools protect the hosts file this way): never
        // replaced, an ordinary write failure.
        if (oldAttributes & FILE_ATTRIBUTE_READONLY)
            fail("Cannot create file", path, ERROR_ACCESS_DENIED);
    }
    TempFileGuard guard;
    writeTempBeside(path, pieces, guard);
    guard.armed = false;

    StagedFile staged;
    staged.path_ = path;
    staged.tempPath_ = utf8(guard.path);
    staged.existed_ = exists;
    return staged;
}

std::optional<StagedFile> adoptStaged(const std::string& path, const std::string& tempPath)
{
    const DWORD attributes = ::GetFileAttributesW(widePath(tempPath).c_str());
    if (!isTempFileOf(path, tempPath) || attributes == INVALID_FILE_ATTRIBUTES
        || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return std::nullopt;
    StagedFile staged;
    staged.path_ = path;
    staged.tempPath_ = tempPath;
    staged.existed_ = fileExists(path);
    return staged;
}

bool isTempFileOf(const std::string& path, const std::string& tempPath)
{
    const std::string name = fileNameOf(tempPath);
    return directoryOf(tempPath) == directoryOf(path) && name.rfind(fileNameOf(path) + ".vorlentix-", 0) == 0
        && isTempFileName(widePath(name), false);
}

std::string folderOf(const std::string& path)
{
    return directoryOf(path);
}

int removeTempFiles(const std::string& folderPath)
{
    std::wstring folder = widePath(folderPath);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"*.vorlentix-*.tmp*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int removed = 0;
    do {
        const std::wstring_view name = found.cFileName;
        if (!isTempFileName(name, true)
            || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            continue;
        const std::wstring stale = folder + found.cFileName;
        // A backup whose file is missing is the old file of a swap killed half way: it is
        // moved back instead.
        if (name.ends_with(L".tmp.bak")) {
            const std::wstring owner = folder + std::wstring(name.substr(0, name.find(L".vorlentix-")));
            if (::GetFileAttributesW(owner.c_str()) == INVALID_FILE_ATTRIBUTES
                && ::MoveFileExW(stale.c_str(), owner.c_str(), MOVEFILE_WRITE_THROUGH))
                continue;
        }
        ::SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_NORMAL);
        removed += ::DeleteFileW(stale.c_str()) ? 1 : 0;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return removed;
}

namespace {

#ifndef VORLENTIX_RELEASE
testing::SwapFault& swapFault()
{
    static testing::SwapFault fault;
    return fault;
}
#endif

// Carries out one step of a swap: ERROR_SUCCESS, or the system's error code. A test may
// fail the step or act between two steps through the seam.
template <class Step>
DWORD swapStep(testing::SwapStep step, const std::wstring& target, const std::wstring& backup, Step&& run)
{
#ifndef VORLENTIX_RELEASE
    if (const testing::SwapFault& fault = swapFault()) {
        if (const DWORD injected = fault(step, utf8(target), utf8(backup)))
            return injected;
    }
#else
    (void)step;
    (void)target;
    (void)backup;
#endif
    return run() ? ERROR_SUCCESS : ::GetLastError();
}

bool isAlreadyThere(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

std::optional<std::uint64_t> fileIdOf(const std::wstring& path)
{
    Handle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return std::nullopt;
    auto stamp = stampOf(file.get());
    return stamp ? std::optional<std::uint64_t>(stamp->id) : std::nullopt;
}

bool readWhole(HANDLE file, std::string& bytes)
{
    char chunk[1 << 14];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, chunk, sizeof chunk, &read, nullptr))
            return false;
        if (read == 0)
            return true;
        bytes.append(chunk, read);
    }
}

constexpr int kAsideWaitMs = 10;
constexpr int kAsideRounds = 200; // about two seconds

// The content of a file set aside from the target's name, once no other program has it
// open any more: opened without sharing, nothing can be written into it after the read.
std::optional<std::string> takeAside(const std::wstring& aside, const std::wstring& target, const std::wstring& backup)
{
    for (int round = 0; round < kAsideRounds; ++round) {
        std::string bytes;
        const DWORD error = swapStep(testing::SwapStep::TakeAside, target, backup, [&] {
            Handle file(::CreateFileW(aside.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
            return file.valid() && readWhole(file.get(), bytes);
        });
        if (error == ERROR_SUCCESS)
            return bytes;
        if (!isTransient(error))
            return std::nullopt;
        ::Sleep(kAsideWaitMs);
    }
    return std::nullopt;
}

// Adds what another program wrote while the old file was away to its end, as that program
// meant to (it found no file and made one), after a line break where the old file's last
// line has none.
bool appendTo(const std::wstring& target, std::string bytes)
{
    if (bytes.empty())
        return true;
    Handle file(::CreateFileW(target.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size))
        return false;
    if (size.QuadPart > 0) {
        LARGE_INTEGER last{};
        last.QuadPart = size.QuadPart - 1;
        char c = 0;
        DWORD read = 0;
        if (::SetFilePointerEx(file.get(), last, nullptr, FILE_BEGIN) && ::ReadFile(file.get(), &c, 1, &read, nullptr)
            && read == 1 && c != '\n' && c != '\r')
            bytes.insert(0, lineBreak());
    }
    // Without FILE_WRITE_DATA every write lands at the end, wherever the pointer is.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        DWORD written = 0;
        if (!::WriteFile(file.get(), rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0)
            return false;
        rest.remove_prefix(written);
    }
    return ::FlushFileBuffers(file.get()) != FALSE;
}

// The old file went to the backup name and the new one did not arrive. Moves the old one
// back, never over anything: a file that another program created meanwhile (an appender
// that found no file) is set aside first and its bytes appended to the old one afterwards,
// so nothing that either holds is lost. The backup is never deleted: it leaves only by
// being moved back. Returns whether another program's file was merged in; throws
// FileError, naming the backup, when the old file cannot be moved back.
bool moveBack(const std::string& path, const std::wstring& target, const std::wstring& backup)
{
    std::vector<std::wstring> asides;
    DWORD error = ERROR_SUCCESS;
    bool back = false;
    for (int round = 0; round < kAsideRounds && !back; ++round) {
        error = swapStep(testing::SwapStep::MoveBack, target, backup, [&] {
            return ::MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        });
        if (error == ERROR_SUCCESS) {
            back = true;
            break;
        }
        if (isAlreadyThere(error)) {
            const std::wstring aside = backup + L".new" + std::to_wstring(asides.size());
            const DWORD asideError = swapStep(testing::SwapStep::SetAside, target, backup, [&] {
                return ::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH);
            });
            if (asideError == ERROR_SUCCESS) {
                asides.push_back(aside);
                continue;
            }
            error = asideError;
        }
        ::Sleep(kAsideWaitMs);
    }
    if (!back) {
        // With the name free, the next write moves it back. With another program's file
        // there, it is kept under a name that no later write takes for a leftover.
        std::wstring kept = backup;
        const std::wstring keptName = widePath(path + ".vorlentix-old-" + std::to_string(::GetTickCount64()));
        if (::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES
            && ::MoveFileExW(backup.c_str(), keptName.c_str(), MOVEFILE_WRITE_THROUGH))
            kept = keptName;
        throw FileError("Cannot create file \"" + path + "\". " + systemMessage(error) + " The old file is kept as \""
                        + utf8(kept) + "\".");
    }
    for (const std::wstring& aside : asides) {
        // What cannot be taken stays beside the file under its aside name, never deleted.
        auto bytes = takeAside(aside, target, backup);
        if (bytes && appendTo(target, std::move(*bytes))) {
            ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(aside.c_str());
        }
    }
    return !asides.empty();
}

[[noreturn]] void failChanged(const std::string& path)
{
    throw FileChangedError("Cannot create file \"" + path + "\". Другая программа изменила этот файл во время записи.");
}

} // namespace

void testing::setSwapFault(SwapFault fault)
{
#ifndef VORLENTIX_RELEASE
    swapFault() = std::move(fault);
#else
    (void)fault; // the shipped program has no seam
#endif
}

void StagedFile::commit()
{
    if (tempPath_.empty())
        throw FileError("Cannot create file \"" + path_ + "\". Nothing staged.");
    const std::wstring target = widePath(path_);
    const std::wstring temp = widePath(tempPath_);
    const std::wstring backup = temp + L".bak";
    const DWORD oldAttributes = ::GetFileAttributesW(target.c_str());
    const DWORD keptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
        | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && !existed_)
        failChanged(path_); // another program created it since; its file is not overwritten unseen
    if (oldAttributes != INVALID_FILE_ATTRIBUTES) {
        // ReplaceFileW keeps the old file's security descriptor, attributes and creation
        // time. It moves the old file to the backup name and then the new one in; between
        // the two the name is free, and a program that appends to the file (VPN clients
        // do) creates a new one there, so the second move fails. The old file is then
        // moved back with what that program wrote, and the caller merges again.
        const std::optional<std::uint64_t> oldId = fileIdOf(target);
        DWORD error = ERROR_SUCCESS;
        for (int attempt = 0;; ++attempt) {
            error = swapStep(testing::SwapStep::Replace, target, backup, [&] {
                return ::ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                                      nullptr, nullptr);
            });
            if (error == ERROR_SUCCESS)
                break;
            const std::optional<std::uint64_t> backupId = fileIdOf(backup);
            const bool targetGone = ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
            if (backupId && (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 || backupId == oldId || targetGone)) {
                if (moveBack(path_, target, backup))
                    failChanged(path_);
            } else if (backupId) {
                // A copy that the system made on the way; the old file never left.
                ::SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(backup.c_str());
            }
            if (error == ERROR_FILE_NOT_FOUND && ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
                failChanged(path_); // deleted by another program just now
            if (!isTransient(error) || attempt + 1 >= kRetryCount)
                break;
            ::Sleep(kRetryDelayMs);
        }
        if (error != ERROR_SUCCESS)
            fail("Cannot create file", path_, error);
        tempPath_.clear();
        // The new file is in; the backup is the old one, no longer needed. One that cannot
        // go now goes with the next write's leftovers.
        swapStep(testing::SwapStep::RemoveBackup, target, backup, [&] {
            ::SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
            return ::DeleteFileW(backup.c_str());
        });
        // Systems whose ReplaceFileW does not carry the attributes over (Wine) get them here.
        const DWORD newAttributes = ::GetFileAttributesW(target.c_str());
        if (newAttributes != INVALID_FILE_ATTRIBUTES
            && (newAttributes & keptAttributes) != (oldAttributes & keptAttributes)) {
            ::SetFileAttributesW(target.c_str(), (newAttributes & ~keptAttributes) | (oldAttributes & keptAttributes));
        }
    } else {
        DWORD error = ERROR_SUCCESS;
        for (int attempt = 0;; ++attempt) {
            if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                error = ERROR_SUCCESS;
                break;
            }
            error = ::GetLastError();
            if (isAlreadyThere(error))
                failChanged(path_); // another program created it meanwhile; it stays as it is
            if (!isTransient(error) || attempt + 1 >= kRetryCount)
                break;
            ::Sleep(kRetryDelayMs);
        }
        if (error != ERROR_SUCCESS)
            fail("Cannot create file", path_, error);
        tempPath_.clear();
    }
}

void replaceFile(const std::string& path, std::string_view bytes)
{
    stageFile(path, bytes).commit();
}

std::optional<FileStamp> fileStamp(const std::string& path)
{
    Handle file(::CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return std::nullopt;
    return stampOf(file.get());
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        if (handle_ != kNone)
            ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

FileLock::~FileLock()
{
    if (handle_ != kNone)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); // closing lets the lock go
}

namespace {

bool tryLock(HANDLE file, DWORD flags)
{
    OVERLAPPED at{};
    return ::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}

} // namespace

namespace {

// Administrators and SYSTEM alone, not inherited from the folder: a user who can open a
// lock file can lock it (a read handle is enough) and hold it for as long as they like.
constexpr wchar_t kAdministratorsOnly[] = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";

struct LocalMemory {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~LocalMemory() { ::LocalFree(descriptor); }
};

} // namespace

std::optional<FileLock> lockFile(const std::string& path, std::chrono::milliseconds timeout)
{
    LocalMemory security;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1,
                                                                &security.descriptor, nullptr))
        fail("Cannot open file", path, ::GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
    Handle file(::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (!file.valid())
        fail("Cannot open file", path, ::GetLastError());
    requireDiskFile(file.get(), path);
    // A file that was there already gets the same list; one that cannot is not used.
    if (existed) {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        ::GetSecurityDescriptorDacl(security.descriptor, &present, &dacl, &defaulted);
        const DWORD error = ::SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, dacl, nullptr);
        if (error != ERROR_SUCCESS)
            fail("Cannot open file", path, error);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (tryLock(file.get(), LOCKFILE_EXCLUSIVE_LOCK))
            return FileLock(reinterpret_cast<std::intptr_t>(file.release()));
        const DWORD error = ::GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
            fail("Cannot lock file", path, error);
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        ::Sleep(20);
    }
}

bool isFileLocked(const std::string& path)
{
    // A file this user may not open (a user without administrator rights: the program's
    // lock files are the administrators'), or one that is no file on a disk, is held by no
    // copy of the program.
    Handle file(::CreateFileW(widePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return false;
    if (tryLock(file.get(), 0)) {
        OVERLAPPED at{};
        ::UnlockFileEx(file.get(), 0, 1, 0, &at);
        return false;
    }
    return ::GetLastError() == ERROR_LOCK_VIOLATION;
}

bool inSharedFolder(const std::string&)
{
    // Folders are guarded by their access lists here; the program's folder under Program
    // Files is not writable by users.
    return false;
}

void copyFileIfAbsent(const std::string& from, const std::string& to)
{
    if (fileExists(to))
        return;
    const std::string bytes = readFile(from);
    // Made whole under a temporary name and then moved in without replacing, so that a
    // crash never leaves a partial backup that would stop a whole one from being made.
    TempFileGuard guard;
    writeTempBeside(to, [&bytes](const std::function<void(std::string_view)>& emit) { emit(bytes); }, guard);
    if (!::MoveFileExW(guard.path.c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return;
        fail("Cannot create file", to, error);
    }
    guard.armed = false;
}

bool removeFile(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (::DeleteFileW(wide.c_str()))
        return true;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// --- host names ---------------------------------------------------------------------

namespace {

// One IDNA conversion (IdnToAscii or IdnToUnicode) of a UTF-8 name.
std::optional<std::string> convertName(std::string_view name, decltype(&::IdnToAscii) convert)
{
    const std::wstring wide = toWide(name, CP_UTF8);
    if (wide.empty())
        return std::nullopt;
    wchar_t buffer[512] = {};
    int length = convert(0, wide.data(), static_cast<int>(wide.size()), buffer, 512);
    if (length <= 0)
        return std::nullopt;
    return utf8(std::wstring_view(buffer, static_cast<std::size_t>(length)));
}

} // namespace

std::optional<std::string> idnToAscii(std::string_view name)
{
    return convertName(name, &::IdnToAscii);
}

std::optional<std::string> idnToUnicode(std::string_view name)
{
    return convertName(name, &::IdnToUnicode);
}

std::vector<std::string> machineHostNames()
{
    std::vector<std::string> names;
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        wchar_t buffer[256] = {};
        DWORD size = 256;
        if (::GetComputerNameExW(format, buffer, &size) && size > 0)
            names.push_back(utf8(std::wstring_view(buffer, size)));
    }
    return names;
}

void flushResolverCache()
{
    // Not in every dnsapi.dll, and not documented: looked up at run time.
    HMODULE dnsapi = ::LoadLibraryW(L"dnsapi.dll");
    if (dnsapi == nullptr)
        return;
    using Flush = BOOL(WINAPI*)();
    if (auto flush = reinterpret_cast<Flush>(reinterpret_cast<void*>(::GetProcAddress(dnsapi, "DnsFlushResolverCache"))))
        flush();
    ::FreeLibrary(dnsapi);
}

void returnLargeBuffersPromptly()
{
    // The Windows heap gives large blocks back when they are freed.
}

std::vector<std::string> defaultHostsLines()
{
    return {"127.0.0.1       localhost", "::1             localhost"};
}

// --- command line -----------------------------------------------------------------

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        // Not what the runtime split (should not happen): take argv as it is, in the ANSI
        // code page.
        if (wide != nullptr)
            ::LocalFree(wide);
        std::vector<std::string> arguments;
        for (int i = 0; i < argc; ++i)
            arguments.push_back(ansiToUtf8(argv[i]));
        return arguments;
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

// --- update hand-over --------------------------------------------------------------

void useUtf8Console()
{
    ::SetConsoleOutputCP(CP_UTF8);
}

HeldProgram::HeldProgram(const std::string& path) : path_(path)
{
    // Read sharing only: while this handle is open nobody may open the file for writing,
    // and without delete sharing nobody may delete, rename or replace it either.
    Handle file(::CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        fail("Cannot open file", path, ::GetLastError());
    requireDiskFile(file.get(), path);
    handle_ = reinterpret_cast<std::intptr_t>(file.release());
}

HeldProgram::~HeldProgram()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::size_t HeldProgram::read(char* buffer, std::size_t size)
{
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr))
        fail("Cannot read file", path_, ::GetLastError());
    return got;
}

bool HeldProgram::start(const std::string& workingDir)
{
    // Started by its path while the handle is open: the path names the held file and no
    // other. Once the process exists its image is mapped, and Windows lets nobody write
    // the file until it ends.
    const std::wstring path = widePath(path_);
    const std::wstring folder = widePath(workingDir);
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                         &startup, &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return true;
    }
    // ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack.
    constexpr DWORD kElevationRequired = 740;
    if (::GetLastError() != kElevationRequired)
        return false;
    // A package that asks for elevation from a program that has none: the shell asks for
    // consent, and returns once the process exists (SEE_MASK_NOASYNC), the file still held.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
        return false;
    if (info.hProcess != nullptr)
        ::CloseHandle(info.hProcess);
    return true;
}

} // namespace vorlentix::platform

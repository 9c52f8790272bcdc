// The Windows side of the platform layer; runs under Wine in the cross build.
#include "platform/platform.h"
#include "temp_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using namespace vorlentix;
using vorlentix::testing::TempFolder;

namespace {

// Uses the usual two calls: the first, with no buffer, returns the needed count of wide
// characters, and the second fills a string of that size. The length is passed explicitly, so no
// terminating NUL is added.
std::wstring wide(const std::string& utf8)
{
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

// Mirrors wide(): it measures with a null buffer, then converts into a string of exactly that many
// bytes.
std::string utf8(const std::wstring& text)
{
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

void writeDirect(const std::string& path, const std::string& bytes)
{
    std::ofstream out(vorlentix::testing::pathOf(path), std::ios::binary);
    out << bytes;
}

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which is why LocalFree
// releases it.
std::string systemMessage(DWORD error)
{
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer, n);
    ::LocalFree(buffer);
    // Trailing CR, LF and spaces are stripped so the text can be found as a substring of a
    // FileError message.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

// The scripts run the ANSI and date tests a second time under a chosen locale and say so
// through this variable; a plain run skips the parts that need a particular code page.
std::string expectedLocale()
{
    const char* value = std::getenv("VORLENTIX_TEST_LOCALE");
    // An unset variable reads as an empty text, which no locale check matches.
    return value ? value : "";
}

} // namespace

// --- locations ----------------------------------------------------------------------

TEST(WindowsLocations, WinDirComesFromGetWindowsDirectory)
{
    // Clearing the override makes windowsDirectory fall back to the system lookup, which is
    // compared with GetWindowsDirectoryW.
    _putenv_s("VORLENTIX_WINDIR", "");
    wchar_t buffer[MAX_PATH] = {};
    UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string winDir = platform::windowsDirectory();
    EXPECT_EQ(winDir, utf8(std::wstring(buffer, n)));
    // Unlike programDirectory, this path has no trailing backslash, so hostsFilePath can append
    // "\\system32..." directly.
    EXPECT_TRUE(winDir.back() != '\\') << winDir;
    const DWORD attributes = ::GetFileAttributesW(wide(winDir).c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WindowsLocations, HostsPathsAreAppendedToWinDir)
{
    _putenv_s("VORLENTIX_WINDIR", "");
    const std::string winDir = platform::windowsDirectory();
    EXPECT_EQ(platform::hostsFilePath(winDir), winDir + "\\system32\\drivers\\etc\\hosts");
    EXPECT_EQ(platform::legacyHostsFilePath(winDir), winDir + "\\hosts");
    // The fixed "C:\\WINDOWS" input shows the paths are plain concatenation, with no change of
    // case.
    EXPECT_EQ(platform::hostsFilePath("C:\\WINDOWS"), "C:\\WINDOWS\\system32\\drivers\\etc\\hosts");
    EXPECT_EQ(platform::legacyHostsFilePath("C:\\WINDOWS"), "C:\\WINDOWS\\hosts");
    // The folder of the real hosts file exists on every installation.
    const std::string etc = winDir + "\\system32\\drivers\\etc";
    const DWORD attributes = ::GetFileAttributesW(wide(etc).c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << etc;
}

TEST(WindowsLocations, VariableWithCyrillicIsReadAsUtf8)
{
    // The environment holds wide text; the program works with UTF-8 paths.
    ::SetEnvironmentVariableW(L"VORLENTIX_WINDIR", L"C:\\Виндоус");
    EXPECT_EQ(platform::windowsDirectory(), "C:\\Виндоус");
    ::SetEnvironmentVariableW(L"VORLENTIX_WINDIR", nullptr);
    _putenv_s("VORLENTIX_WINDIR", "");
}

TEST(WindowsLocations, ProgramDirectoryIsTheModuleFolder)
{
    _putenv_s("VORLENTIX_PROGRAM_DIR", "");
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring module(buffer, n);
    // The expected folder is the module path up to and including its last backslash.
    const std::string expected = utf8(module.substr(0, module.find_last_of(L'\\') + 1));
    EXPECT_EQ(platform::programDirectory(), expected);
    EXPECT_EQ(platform::programDirectory().back(), '\\');
}

TEST(WindowsLocations, ProgramDirectoryVariableKeepsAForwardSlash)
{
    // A value that already ends in a forward slash is kept as is. "C:\\some\\folder" without a
    // trailing separator gets a backslash appended.
    _putenv_s("VORLENTIX_PROGRAM_DIR", "C:/some/folder/");
    EXPECT_EQ(platform::programDirectory(), "C:/some/folder/");
    _putenv_s("VORLENTIX_PROGRAM_DIR", "C:\\some\\folder");
    EXPECT_EQ(platform::programDirectory(), "C:\\some\\folder\\");
    _putenv_s("VORLENTIX_PROGRAM_DIR", "");
}

// --- text ---------------------------------------------------------------------------

TEST(WindowsText, LineBreakIsCrLf)
{
    EXPECT_EQ(platform::lineBreak(), "\r\n");
}

TEST(WindowsText, AsciiPassesThroughEveryCodePage)
{
    // Pure ASCII, including '#' and a tab, must map to itself in both directions. Empty input
    // gives empty output.
    const std::string text = "127.0.0.1 example.com # note\t";
    EXPECT_EQ(platform::utf8ToAnsi(text), text);
    EXPECT_EQ(platform::ansiToUtf8(text), text);
    EXPECT_EQ(platform::utf8ToAnsi(""), "");
    EXPECT_EQ(platform::ansiToUtf8(""), "");
}

TEST(WindowsText, CharacterOutsideTheCodePageBecomesItsDefaultCharacter)
{
    // MaxCharSize of 1 marks a single-byte ANSI code page. DefaultChar[0] is the byte that code
    // page substitutes for characters it lacks.
    CPINFOEXW info{};
    ASSERT_TRUE(::GetCPInfoExW(CP_ACP, 0, &info));
    if (info.MaxCharSize != 1)
        GTEST_SKIP() << "ANSI code page " << ::GetACP() << " is not a single-byte code page";
    // The literal is split before "b" because 'b' is a hex digit and would otherwise extend the
    // \xad escape.
    const std::string defaultChar(1, static_cast<char>(info.DefaultChar[0]));
    // A CJK character lies outside every single-byte code page.
    EXPECT_EQ(platform::utf8ToAnsi("a\xe4\xb8\xad" "b"), "a" + defaultChar + "b");
}

TEST(WindowsText, CyrillicRoundTripUnderCodePage1251)
{
    // Under a run the scripts mark as "ru", a code page other than 1251 is a failure rather than a
    // skip, so a misconfigured locale cannot pass silently.
    if (::GetACP() != 1251) {
        if (expectedLocale() == "ru")
            FAIL() << "run under a Russian locale, but the ANSI code page is " << ::GetACP();
        GTEST_SKIP() << "ANSI code page is " << ::GetACP() << ", not 1251";
    }
    const std::string text = "Привет, сайт.рф Ёё";
    const std::string ansi = platform::utf8ToAnsi(text);
    EXPECT_EQ(ansi, "\xcf\xf0\xe8\xe2\xe5\xf2, \xf1\xe0\xe9\xf2.\xf0\xf4 \xa8\xb8");
    EXPECT_EQ(platform::ansiToUtf8(ansi), text);
    // Every byte of the code page comes back as itself.
    std::string all;
    // Round-trips 254 single bytes through UTF-8 and back, leaving out 0 and the unassigned
    // position, so every byte must survive unchanged.
    for (int c = 1; c < 256; ++c)
        if (c != 0x98) // the one unassigned position of 1251
            all += static_cast<char>(c);
    EXPECT_EQ(platform::utf8ToAnsi(platform::ansiToUtf8(all)), all);
}

TEST(WindowsText, NoBestFitUnderCodePage1251)
{
    if (::GetACP() != 1251)
        GTEST_SKIP() << "ANSI code page is " << ::GetACP() << ", not 1251";
    // "é" has a look-alike ("e") in 1251's best-fit table; the program writes the default
    // character instead, never a different site name.
    EXPECT_EQ(platform::utf8ToAnsi("caf\xc3\xa9.com"), "caf?.com");
    // Both the accented letter and the three-byte character become '?', the default character,
    // rather than a look-alike.
    EXPECT_EQ(platform::utf8ToAnsi("\xe4\xb8\xad"), "?");
}

TEST(WindowsText, UsEnglishIsCodePage1252)
{
    // This runs only when the scripts mark the run as en_US, since the expected bytes depend on
    // code page 1252.
    if (expectedLocale() != "en")
        GTEST_SKIP() << "not run under en_US";
    EXPECT_EQ(::GetACP(), 1252u);
    EXPECT_EQ(platform::utf8ToAnsi("caf\xc3\xa9"), "caf\xe9");
    EXPECT_EQ(platform::ansiToUtf8("caf\xe9"), "caf\xc3\xa9");
}

// --- date format ----------------------------------------------------------------------

TEST(WindowsDateFormat, SeparatorsAreNeverEmpty)
{
    // Whatever the user's regional settings, both separators must come back non-empty.
    const DateFormat format = platform::userDateFormat();
    EXPECT_FALSE(format.dateSeparator.empty());
    EXPECT_FALSE(format.timeSeparator.empty());
}

TEST(WindowsDateFormat, RussianLocale)
{
    if (expectedLocale() != "ru")
        GTEST_SKIP() << "not run under ru_RU";
    const DateFormat format = platform::userDateFormat();
    EXPECT_EQ(format.order, DateFormat::Order::DayMonthYear);
    EXPECT_EQ(format.dateSeparator, ".");
    EXPECT_EQ(format.timeSeparator, ":");
}

TEST(WindowsDateFormat, UsEnglishLocale)
{
    if (expectedLocale() != "en")
        GTEST_SKIP() << "not run under en_US";
    const DateFormat format = platform::userDateFormat();
    EXPECT_EQ(format.order, DateFormat::Order::MonthDayYear);
    EXPECT_EQ(format.dateSeparator, "/");
    EXPECT_EQ(format.timeSeparator, ":");
}

TEST(WindowsDateFormat, LocalTimeMatchesTheSystemClock)
{
    SYSTEMTIME before{};
    ::GetLocalTime(&before);
    // Only year and month are compared, so the time between the two calls matters only if it spans
    // the end of a month.
    const LocalDateTime now = platform::currentLocalTime();
    EXPECT_EQ(now.year, before.wYear);
    EXPECT_EQ(now.month, before.wMonth);
}

// --- safe replace ---------------------------------------------------------------------

TEST(WindowsReplaceFile, ReadOnlyTargetIsAWriteFailureAndStaysIntact)
{
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "127.0.0.1 old.com\r\n");
    // With the read-only attribute set, the replace must fail with a message naming the path and
    // the system's access-denied text. The content, the attribute and the single directory entry
    // must all stay as they were.
    ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        platform::replaceFile(path, "new");
        FAIL() << "no FileError";
    } catch (const FileError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find(systemMessage(ERROR_ACCESS_DENIED)), std::string::npos) << text;
    }
    EXPECT_EQ(platform::readFile(path), "127.0.0.1 old.com\r\n");
    EXPECT_TRUE(::GetFileAttributesW(wide(path).c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"hosts"});
}

TEST(WindowsReplaceFile, KeepsHiddenAndSystemAttributes)
{
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "old");
    // Hidden and system attributes are set, then checked, because some file systems drop them. In
    // that case the test skips instead of failing.
    ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    const DWORD before = ::GetFileAttributesW(wide(path).c_str());
    if ((before & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        GTEST_SKIP() << "this file system keeps no hidden or system attribute (attributes " << before << ")";
    platform::replaceFile(path, "new");
    EXPECT_EQ(platform::readFile(path), "new");
    const DWORD after = ::GetFileAttributesW(wide(path).c_str());
    EXPECT_TRUE(after & FILE_ATTRIBUTE_HIDDEN) << after;
    EXPECT_TRUE(after & FILE_ATTRIBUTE_SYSTEM) << after;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"hosts"});
}

TEST(WindowsReplaceFile, WaitsForAShortSharingViolation)
{
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "old");
    // Another program holds the file open without any sharing for half a second.
    HANDLE locked = ::CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    std::thread holder([locked] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::CloseHandle(locked);
    });
    EXPECT_NO_THROW(platform::replaceFile(path, "new"));
    holder.join();
    EXPECT_EQ(platform::readFile(path), "new");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"hosts"});
}

TEST(WindowsReplaceFile, GivesUpOnALastingSharingViolationAndKeepsTheOldFile)
{
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "old");
    // The handle stays open for the whole call. The timing bounds show replaceFile keeps retrying
    // for at least 1.5 s and gives up well within 10 s.
    HANDLE locked = ::CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(platform::replaceFile(path, "new"), FileError);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::CloseHandle(locked);
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(platform::readFile(path), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"hosts"});
}

TEST(WindowsReplaceFile, ReadsAFileThatAnotherProgramHasOpen)
{
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "content");
    // The other handle shares both read and write, so readFile must open the file with sharing
    // that tolerates an existing writer.
    HANDLE open = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::readFile(path), "content");
    ::CloseHandle(open);
}

TEST(WindowsReplaceFile, TargetThatIsAFolderIsRefused)
{
    TempFolder folder;
    // A folder named "hosts" takes the target's place. The replace must throw and leave that
    // folder as the only entry.
    ASSERT_TRUE(::CreateDirectoryW(wide(folder.file("hosts")).c_str(), nullptr));
    EXPECT_THROW(platform::replaceFile(folder.file("hosts"), "x"), FileError);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"hosts"});
}

// A pipe or a device in place of a file the program reads or locks is refused at once: a
// read on a pipe would wait for its server for good. The pipe's server is this test; when
// a read still waits after a few seconds, closing the server ends it, and the test fails.
TEST(WindowsReadFile, PipesAndDevicesAreRefusedAtOnce)
{
    // The pipe name carries the process id, so test processes running at the same time do not
    // share a pipe.
    const std::string pipe = "\\\\.\\pipe\\vorlentix-test-" + std::to_string(::GetCurrentProcessId());
    struct Case {
        const char* name;
        std::string path;
        std::function<void(const std::string&)> use;
        // A case with refused set to false must return normally instead of throwing.
        bool refused = true;
    };
    const auto open = [](const std::string& path) { platform::OpenFile::open(path); };
    const auto read = [](const std::string& path) { platform::readFile(path); };
    // A zero timeout makes lockFile fail at once instead of waiting.
    const auto lock = [](const std::string& path) { platform::lockFile(path, std::chrono::milliseconds(0)); };
    // A true result from isFileLocked is turned into an exception, so the outcome text differs
    // from "returned".
    const auto look = [](const std::string& path) {
        if (platform::isFileLocked(path))
            throw std::runtime_error("held");
    };
    const std::vector<Case> cases = {
        {"a named pipe, opened", pipe, open},
        {"a named pipe, read", pipe, read},
        {"a named pipe, locked", pipe, lock},
        {"a named pipe, looked at", pipe, look, false},
        {"the NUL device, read", "NUL", read},
        {"the NUL device, looked at", "NUL", look, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh pipe server, closed after the case, so every call meets a
        // listening pipe of the same name.
        HANDLE server = ::CreateNamedPipeW(wide(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        // The call runs on its own thread, so a read that blocks on the pipe cannot hang the test.
        // The lambda captures the case by reference, which stays valid because get() below waits
        // for it.
        auto outcome = std::async(std::launch::async, [&]() -> std::string {
            try {
                c.use(c.path);
                return "returned";
            } catch (const FileError& error) {
                return error.what();
            } catch (const std::exception& error) {
                return std::string("other: ") + error.what();
            }
        });
        // Closing the server ends any read still waiting, so get() returns even when the
        // five-second wait ran out.
        const bool ended = outcome.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        ::CloseHandle(server);
        EXPECT_TRUE(ended) << "still waiting after five seconds";
        const std::string text = outcome.get();
        if (c.refused)
            EXPECT_NE(text.find("\"" + c.path + "\" — не обычный файл"), std::string::npos) << text;
        else
            EXPECT_EQ(text, "returned");
    }
}

bool underWine()
{
    // Only Wine's ntdll exports wine_get_version. On Windows the lookup returns null.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Only administrators and SYSTEM may open a lock file: a user who can open it can lock it
// (a read handle is enough) and hold it for as long as they like. A new file gets that
// list, one that was there gets it in place of the folder's.
TEST(WindowsLockFile, OnlyAdministratorsAndSystemMayOpenIt)
{
    TempFolder folder;
    // One lock file does not exist yet and the other is created empty first, so both the new-file
    // path and the existing-file path of lockFile are covered.
    const std::string fresh = folder.file("fresh.lock");
    const std::string old = folder.file("old.lock");
    writeDirect(old, "");
    for (const std::string& path : {fresh, old}) {
        SCOPED_TRACE(path);
        {
            // The inner block releases the lock before the access list is read. While it is held,
            // isFileLocked must report true.
            auto held = platform::lockFile(path, std::chrono::milliseconds(0));
            ASSERT_TRUE(held);
            EXPECT_TRUE(platform::isFileLocked(path));
        }
        // Wine keeps no access lists on files (it maps them to the Unix mode bits, and
        // back to its own default list): there the list was set without an error, which
        // is as far as it can show.
        if (underWine())
            continue;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL dacl = nullptr;
        // The DACL pointer points into the descriptor, so the descriptor is freed only after the
        // loop has finished reading the entries.
        ASSERT_EQ(::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, &dacl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ::GetSecurityDescriptorControl(descriptor, &control, &revision);
        // SE_DACL_PROTECTED means the file's list does not inherit entries from the folder.
        EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder's entries are not inherited";
        ASSERT_NE(dacl, nullptr);
        std::vector<std::string> trustees;
        // Every entry must be an allow entry. Its SID is turned into text, and after sorting the
        // list must hold exactly the two expected trustees, no more.
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(::GetAce(dacl, i, &ace));
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            wchar_t* sid = nullptr;
            ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &sid));
            trustees.push_back(utf8(sid));
            ::LocalFree(sid);
        }
        ::LocalFree(descriptor);
        std::sort(trustees.begin(), trustees.end());
        EXPECT_EQ(trustees, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"})); // SYSTEM, Administrators
    }
}

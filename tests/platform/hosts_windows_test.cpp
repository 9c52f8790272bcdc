// The core's hosts steps on the Windows platform layer: WinDir-relative paths with
// backslashes, the older location WinDir\hosts, the repair's CR LF; and the resources
// compiled into the Windows executables.
#include "blocklist/block_session.h"
#include "blocklist/hosts_reader.h"
#include "platform/platform.h"
#include "platform/swap_faults.h"
#include "temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vorlentix;
using vorlentix::testing::TempFolder;

namespace {

// Binary mode writes the "\r\n" in the test data byte for byte, so the file holds exactly the line
// ends each test gives it.
void writeDirect(const std::string& path, const std::string& bytes)
{
    std::ofstream out(vorlentix::testing::pathOf(path), std::ios::binary);
    out << bytes;
}

// A Windows directory of its own for one test, with or without the system32 folders.
class TempWinDir {
public:
    // With withEtc false, only the bare folder exists, and a repair has no etc folder to write
    // into.
    explicit TempWinDir(bool withEtc)
    {
        if (withEtc)
            std::filesystem::create_directories(folder.path() / "system32" / "drivers" / "etc");
        // Both variables point at the temporary folder, and systemBlockPaths then builds every
        // path from it, as PathsFollowWinDir checks.
        _putenv_s("VORLENTIX_WINDIR", folder.str().c_str());
        _putenv_s("VORLENTIX_PROGRAM_DIR", folder.str().c_str());
    }
    // _putenv_s with an empty value removes the variable, so later tests see the process's own
    // environment again.
    ~TempWinDir()
    {
        _putenv_s("VORLENTIX_WINDIR", "");
        _putenv_s("VORLENTIX_PROGRAM_DIR", "");
    }
    // Backslash-joined paths with the same spelling the platform layer is expected to produce, so
    // the EXPECT_EQs compare whole strings.
    std::string hosts() const { return folder.str() + "\\system32\\drivers\\etc\\hosts"; }
    std::string legacy() const { return folder.str() + "\\hosts"; }

    TempFolder folder{"vorlentix-windir"};
};

} // namespace

TEST(WindowsHosts, PathsFollowWinDir)
{
    TempWinDir winDir(true);
    const BlockPaths paths = systemBlockPaths();
    EXPECT_EQ(paths.winDir, winDir.folder.str());
    EXPECT_EQ(paths.hosts.hosts, winDir.hosts());
    EXPECT_EQ(paths.hosts.legacy, winDir.legacy());
    EXPECT_EQ(paths.siteListFile, winDir.folder.str() + "\\SiteList.dat");
}

// The older WinDir\hosts alone does not count as a hosts file: only the disabled error entry
// shows, but its lines are still kept in lst.lines, and hostList stays empty.
TEST(WindowsHosts, OlderLocationOnlyShowsTheErrorEntryAndKeepsItsLines)
{
    TempWinDir winDir(true);
    writeDirect(winDir.legacy(), "# older hosts\r\n127.0.0.1 legacy.example\r\n");
    BlockSession session;
    session.paths = systemBlockPaths();
    readHostsInto(session);
    ASSERT_EQ(session.entries.size(), 1u);
    EXPECT_EQ(session.entries[0].site, kErrorEntrySite);
    EXPECT_FALSE(session.entries[0].enabled);
    EXPECT_EQ(session.lst.lines.toVector(),
              (std::vector<std::string>{"# older hosts", "127.0.0.1 legacy.example"}));
    EXPECT_TRUE(session.hostList.empty());
}

// When both files exist, everything from the older location is dropped: one entry, one line and
// one host, all from system32.
TEST(WindowsHosts, System32FileReplacesWhatTheOlderLocationGave)
{
    TempWinDir winDir(true);
    writeDirect(winDir.legacy(), "127.0.0.1 legacy.example\r\n");
    writeDirect(winDir.hosts(), "127.0.0.1 current.example\r\n");
    BlockSession session;
    session.paths = systemBlockPaths();
    readHostsInto(session);
    ASSERT_EQ(session.entries.size(), 1u);
    EXPECT_EQ(session.entries[0].site, "current.example");
    EXPECT_EQ(session.lst.lines.toVector(), std::vector<std::string>{"127.0.0.1 current.example"});
    EXPECT_EQ(session.hostList.toVector(), std::vector<std::string>{"current.example"});
}

TEST(WindowsHosts, NoHostsFileAtAllShowsTheErrorEntry)
{
    TempWinDir winDir(true);
    BlockSession session;
    session.paths = systemBlockPaths();
    readHostsInto(session);
    ASSERT_EQ(session.entries.size(), 1u);
    EXPECT_EQ(session.entries[0].site, kErrorEntrySite);
    EXPECT_TRUE(session.lst.lines.empty());
}

// Reading with no hosts file at all, then repairing, creates the file from nothing.
TEST(WindowsHosts, RepairWritesTheLocalhostLinesWithCrLf)
{
    TempWinDir winDir(true);
    BlockSession session;
    session.paths = systemBlockPaths();
    readHostsInto(session);
    repairHosts(session);
    // Both stock lines of a new Windows, the IPv6 one included.
    EXPECT_EQ(platform::readFile(winDir.hosts()), "127.0.0.1       localhost\r\n::1             localhost\r\n");
}

TEST(WindowsHosts, RepairWithoutTheEtcFolderFails)
{
    TempWinDir winDir(false);
    BlockSession session;
    session.paths = systemBlockPaths();
    readHostsInto(session);
    // The failed repair must not leave a partial hosts file behind.
    EXPECT_THROW(repairHosts(session), FileError);
    EXPECT_FALSE(platform::fileExists(winDir.hosts()));
}

// --- another program writing the hosts file during a save -----------------------------------

namespace {

// The whole file as raw bytes; a missing file gives an empty string, which linesOf turns into an
// empty set.
std::string readDirect(const std::string& path)
{
    std::ifstream in(vorlentix::testing::pathOf(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A set drops order and duplicates, so the checks below test only presence; stripping a trailing
// '\r' lets CR LF and LF files compare alike, e.g. "a\r\nb\n" gives {"a", "b"}.
std::set<std::string> linesOf(const std::string& bytes)
{
    std::set<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.insert(line);
    }
    return lines;
}

// GetModuleFileNameW with a null module gives this test program's full path. Everything up to and
// including the last backslash is kept, e.g. "C:\b\t.exe" gives "C:\b\" plus name. With no
// backslash, npos + 1 is 0 and only the name is left.
std::wstring besideThisProgram(const wchar_t* name)
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, n);
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

// The first call only measures the UTF-16 length and the second fills a buffer of that size; an
// empty input gives n = 0 and an empty string.
std::wstring wideOf(const std::string& utf8)
{
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

// A process of the test's own, ended and waited for at the end of the test whatever happens.
class Process {
public:
    // The command line is taken by value because CreateProcessW may write into its lpCommandLine
    // buffer. On failure, info_ is zeroed so started() reports false and the destructor does
    // nothing.
    explicit Process(std::wstring commandLine)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &info_))
            info_ = {};
    }
    ~Process()
    {
        if (info_.hProcess != nullptr) {
            // A zero timeout only asks whether the process has ended; one still running is killed
            // so no appender outlives the test.
            if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(info_.hProcess, 1);
            ::CloseHandle(info_.hProcess);
            ::CloseHandle(info_.hThread);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    bool started() const { return info_.hProcess != nullptr; }
    // The exit code, or nothing when the process does not end within the time.
    std::optional<DWORD> wait(DWORD milliseconds)
    {
        // WAIT_TIMEOUT or a failed wait both give nullopt; on WAIT_OBJECT_0 the appender's exit
        // code is its count of lines appended.
        if (::WaitForSingleObject(info_.hProcess, milliseconds) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION info_{};
};

} // namespace

// 300 saves run while the appender process keeps appending its own numbered lines to the same
// hosts file. Each save must succeed, each read-back must show all earlier sites plus the new one,
// and no appender line may disappear.
TEST(WindowsHosts, AddsWhileAnotherProgramAppendsLoseNoLineAndLeaveOldOrNew)
{
    TempWinDir winDir(true);
    writeDirect(winDir.hosts(), "127.0.0.1       localhost\r\n");
    const std::string stop = winDir.folder.file("stop");
    Process appender(L"\"" + besideThisProgram(L"vorlentix_hosts_appender.exe") + L"\" \"" + wideOf(winDir.hosts())
                     + L"\" \"" + wideOf(stop) + L"\"");
    ASSERT_TRUE(appender.started());

    // How often the appender got into the swap itself: the old file had to be moved back,
    // and how often with a file of the appender's own in its place.
    std::atomic<int> movedBack = 0;
    std::atomic<int> setAside = 0;
    // The hook only counts the steps the swap reports and returns 0 every time; the counts feed
    // the report and the recorded properties.
    platform::testing::setSwapFault([&](platform::testing::SwapStep step, const std::string&, const std::string&) {
        movedBack += step == platform::testing::SwapStep::MoveBack ? 1 : 0;
        setAside += step == platform::testing::SwapStep::SetAside ? 1 : 0;
        return std::uint32_t{0};
    });
    // The destructor clears the hook however the test ends, including an ASSERT returning early.
    struct SeamOff {
        ~SeamOff() { platform::testing::setSwapFault({}); }
    } seamOff;

    BlockSession session = startSession(systemBlockPaths(), DateFormat{});
    const LocalDateTime now{2030, 1, 1, 12, 0, 0};
    constexpr int kAdds = 300;
    int failures = 0;
    int neitherOldNorNew = 0;
    std::vector<std::string> saved;
    for (int i = 0; i < kAdds; ++i) {
        const std::string site = "add" + std::to_string(i) + ".example";
        session.entries.push_back(permanentEntry(site));
        std::string error;
        const bool ok = saveSiteList(session, now, DateFormat{}, &error) == SaveOutcome::Saved;
        if (!ok) {
            ++failures;
            // A failed save takes its entry back out, so later saves are not expected to contain a
            // site that never reached the file.
            session.entries.pop_back();
            ADD_FAILURE() << "add " << i << ": " << error;
        }
        // The old file has every site saved before, the new one this one too.
        const std::set<std::string> lines = linesOf(readDirect(winDir.hosts()));
        // Since lines is a set, each count is 0 or 1. The new site must appear exactly when the
        // save succeeded, and every site saved before must still be there; otherwise the read
        // caught the file neither old nor new.
        bool whole = lines.count("127.0.0.1 " + site) == (ok ? 1u : 0u);
        for (const std::string& before : saved)
            whole = whole && lines.count("127.0.0.1 " + before) == 1;
        if (!whole)
            ++neitherOldNorNew;
        if (ok)
            saved.push_back(site);
    }
    // Creating the stop file makes the appender's GetFileAttributesW succeed, which ends its loop
    // and lets it exit with its count.
    writeDirect(stop, "");
    const std::optional<DWORD> appended = appender.wait(30000);
    ASSERT_TRUE(appended.has_value());

    const std::set<std::string> lines = linesOf(readDirect(winDir.hosts()));
    int lost = 0;
    // The appender counts only complete writes, numbered from 0, so own0 to own(appended−1) must
    // all be present in the final file.
    for (DWORD n = 0; n < *appended; ++n) {
        if (lines.count("10.0.0.1 own" + std::to_string(n)) == 0) {
            ++lost;
            ADD_FAILURE() << "lost: 10.0.0.1 own" << n;
        }
    }
    std::cout << kAdds << " adds against an appender that appended " << *appended << " lines; the appender got "
              << "into " << movedBack << " swaps, " << setAside << " times with a file of its own; " << failures
              << " failed, " << neitherOldNorNew << " left the hosts file neither old nor new, " << lost
              << " foreign lines lost\n";
    // RecordProperty puts the figures in the gtest XML report as well as on standard output.
    RecordProperty("appended", static_cast<int>(*appended));
    RecordProperty("swapsInterrupted", movedBack.load());
    RecordProperty("failures", failures);
    RecordProperty("neitherOldNorNew", neitherOldNorNew);
    RecordProperty("foreignLinesLost", lost);
    EXPECT_GT(*appended, 0u);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(neitherOldNorNew, 0);
    EXPECT_EQ(lost, 0);
}

// --- resources of the Windows executables ------------------------------------------------

namespace {

// vorlentix-cli.exe is built into the same folder as this test program.
std::wstring cliPath()
{
    // Clearing the variable lets programDirectory report the real folder instead of one a
    // TempWinDir set.
    _putenv_s("VORLENTIX_PROGRAM_DIR", "");
    const std::string path = platform::programDirectory() + "vorlentix-cli.exe";
    int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}

// Any failure, whether the resource is not found or cannot be loaded or locked, gives an empty
// string, which the callers' find and size checks then fail on.
std::string resourceText(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = ::FindResourceW(module, name, type);
    if (found == nullptr)
        return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (data == nullptr)
        return {};
    return std::string(static_cast<const char*>(data), ::SizeofResource(module, found));
}

std::wstring versionString(const std::string& block, const wchar_t* name)
{
    std::wstring query = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    std::string copy = block; // VerQueryValueW wants a writable block
    if (!::VerQueryValueW(copy.data(), query.c_str(), &value, &length) || length == 0)
        return {};
    std::wstring text(static_cast<const wchar_t*>(value), length);
    // The reported length can include the terminating null characters; these are dropped so the
    // strings compare equal to plain literals.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

} // namespace

TEST(WindowsResources, CliCarriesTheManifestAndVersionInformation)
{
    const std::wstring path = cliPath();
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "vorlentix-cli.exe is not built beside the tests";
    // Loading as a data file and image resource maps the executable only to read its resources,
    // without running any of its code.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << ::GetLastError();

    // In the Windows numbering, resource type 24 is the manifest and type 16 the version
    // information, both under ID 1.
    const std::string manifest = resourceText(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);

    const std::string version = resourceText(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    // A version block no bigger than VS_FIXEDFILEINFO cannot also hold the string table queried
    // below.
    ASSERT_GT(version.size(), sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(versionString(version, L"ProductName"), L"Vorlentix");
    EXPECT_EQ(versionString(version, L"ProductVersion"), L"1.1 Build 38");
    EXPECT_EQ(versionString(version, L"FileVersion"), L"1.1.0.38");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    std::string copy = version;
    ASSERT_TRUE(::VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, 38u);
    ::FreeLibrary(module);
}

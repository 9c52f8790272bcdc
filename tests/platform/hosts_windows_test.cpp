// The core's hosts steps on the Windows platform layer: WinDir-relative paths with
// backslashes, the older location WinDir\hosts, the repair's CR LF; and the resources
// compiled into the Windows executables.
#include "blocklist/block_session.h"
#include "blocklist/hosts_reader.h"
#include "platform/platform.h"
#include "temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace vorlentix;
using vorlentix::testing::TempFolder;

namespace {

void writeDirect(const std::string& path, const std::string& bytes)
{
    std::ofstream out(vorlentix::testing::pathOf(path), std::ios::binary);
    out << bytes;
}

// A Windows directory of its own for one test, with or without the system32 folders.
class TempWinDir {
public:
    explicit TempWinDir(bool withEtc)
    {
        if (withEtc)
            std::filesystem::create_directories(folder.path() / "system32" / "drivers" / "etc");
        _putenv_s("VORLENTIX_WINDIR", folder.str().c_str());
        _putenv_s("VORLENTIX_PROGRAM_DIR", folder.str().c_str());
    }
    ~TempWinDir()
    {
        _putenv_s("VORLENTIX_WINDIR", "");
        _putenv_s("VORLENTIX_PROGRAM_DIR", "");
    }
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
    EXPECT_THROW(repairHosts(session), FileError);
    EXPECT_FALSE(platform::fileExists(winDir.hosts()));
}

// --- resources of the Windows executables ------------------------------------------------

namespace {

// vorlentix-cli.exe is built into the same folder as this test program.
std::wstring cliPath()
{
    _putenv_s("VORLENTIX_PROGRAM_DIR", "");
    const std::string path = platform::programDirectory() + "vorlentix-cli.exe";
    int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}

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
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << ::GetLastError();

    const std::string manifest = resourceText(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);

    const std::string version = resourceText(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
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

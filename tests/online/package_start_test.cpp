// The update package starts from the bytes that were checked: held so that nobody can
// swap it between the check and the start (Windows: no write or delete sharing; Linux: a
// sealed copy), started in the program folder, whatever that folder is called, and never
// when its bytes differ from the digest.
#include "online/package_start.h"
#include "online/signature.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace vorlentix;
using namespace vorlentix::online;
namespace fs = std::filesystem;

namespace {

fs::path pathOf(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool waitForFile(const fs::path& path)
{
    for (int i = 0; i < 3000 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Written by the package right after it is made: give it the moment to finish.
    for (int i = 0; i < 100 && fs::exists(path) && fs::file_size(path) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

// A temporary root with one program folder whose name is the test's parameter.
class PackageFolder : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("vorlentix-package-" + std::to_string(random()));
        dir_ = root_ / pathOf(GetParam());
        fs::create_directories(dir_);
        package_ = utf8Of(dir_ / "Update.exe");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // The package's bytes: a stand-in that writes the folder it runs in to "ran-in".
    static std::string standIn()
    {
#ifdef _WIN32
        std::wstring self(MAX_PATH, L'\0');
        self.resize(::GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
        return readAll(fs::path(self).parent_path() / "online_package_stand_in.exe");
#else
        return "#!/bin/sh\npwd > ran-in\n";
#endif
    }
    std::string ranIn() const
    {
        const std::string bytes = readAll(dir_ / "ran-in");
#ifdef _WIN32
        return utf8Of(fs::path(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2)));
#else
        return bytes.substr(0, bytes.size() - 1);
#endif
    }
    std::size_t rootEntries() const
    {
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_))
            ++entries;
        return entries;
    }

    fs::path root_;
    fs::path dir_;
    std::string package_;
};

TEST_P(PackageFolder, StartsTheCheckedPackageInTheProgramFolder)
{
    const std::string bytes = standIn();
    ASSERT_FALSE(bytes.empty());
    writeAll(pathOf(package_), bytes);
    ASSERT_EQ(startCheckedPackage(package_, sha256Hex(bytes), utf8Of(dir_)), PackageStart::Started);
    ASSERT_TRUE(waitForFile(dir_ / "ran-in"));
    EXPECT_EQ(fs::canonical(pathOf(ranIn())), fs::canonical(dir_));
    // Nothing leaked out of the folder's name into the parent folder.
    EXPECT_EQ(rootEntries(), 1u);
}

TEST_P(PackageFolder, NeverStartsBytesThatDifferFromTheDigest)
{
    const std::string bytes = standIn();
    writeAll(pathOf(package_), bytes);
    EXPECT_EQ(startCheckedPackage(package_, sha256Hex(bytes + "x"), utf8Of(dir_)), PackageStart::Refused);
    EXPECT_EQ(startCheckedPackage(utf8Of(dir_ / "missing.exe"), sha256Hex(bytes), utf8Of(dir_)),
              PackageStart::NotStarted);
    // A folder is no package.
    EXPECT_EQ(startCheckedPackage(utf8Of(dir_), sha256Hex(""), utf8Of(dir_)), PackageStart::NotStarted);
    EXPECT_FALSE(fs::exists(dir_ / "ran-in"));
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Folders, PackageFolder,
                         ::testing::Values("plain", "with blanks", "100% & more", "Программа", "a^b;c,d=e"));
#else
INSTANTIATE_TEST_SUITE_P(Folders, PackageFolder,
                         ::testing::Values("plain", "with blanks", "100% & more", "it's $(touch ../owned) `x`", "-n",
                                           "line\nbreak", "semi;colon|pipe>out"));
#endif

#ifdef _WIN32
// While held, the file can be read by others but neither written, deleted nor renamed.
TEST(HeldProgram, KeepsEveryWriterOutUntilReleased)
{
    const fs::path dir = fs::temp_directory_path() / ("vorlentix-held-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
    const fs::path file = dir / "Update.exe";
    writeAll(file, "checked bytes");
    {
        platform::HeldProgram held(utf8Of(file));
        HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(::DeleteFileW(file.c_str()));
        EXPECT_FALSE(::MoveFileExW(file.c_str(), (dir / "aside.exe").c_str(), 0));
        EXPECT_FALSE(::MoveFileExW((dir / "other.exe").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
        HANDLE reader = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        ::CloseHandle(reader);
        char buffer[64];
        const std::size_t got = held.read(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, got), "checked bytes");
        EXPECT_EQ(held.read(buffer, sizeof buffer), 0u);
    }
    // Released: writable again.
    HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    ::CloseHandle(writer);
    // A file someone still has open for writing is not held at all.
    HANDLE open = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    EXPECT_THROW(platform::HeldProgram(utf8Of(file)), FileError);
    ::CloseHandle(open);
    fs::remove_all(dir);
}
#else
// A writer of the file cannot reach what was held: the held bytes are what is read and
// what is started.
TEST(HeldProgram, ReadsAndStartsTheBytesAsTheyWereWhenHeld)
{
    const fs::path dir = fs::temp_directory_path() / ("vorlentix-held-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "Update.exe";
    writeAll(file, "#!/bin/sh\necho checked > ran\n");
    platform::HeldProgram held(utf8Of(file));
    // Rewritten in place through the same file after the hold.
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out << "#!/bin/sh\necho swapped > ran\n";
    }
    char buffer[64];
    const std::size_t got = held.read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got), "#!/bin/sh\necho checked > ran\n");
    ASSERT_TRUE(held.start(utf8Of(dir)));
    ASSERT_TRUE(waitForFile(dir / "ran"));
    EXPECT_EQ(readAll(dir / "ran"), "checked\n");
    fs::remove_all(dir);
}
#endif

} // namespace

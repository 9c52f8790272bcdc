// Platform layer tests that hold on every system: they run natively on Linux and, from the
// same source, under Wine in the Windows cross build.
#include "platform/platform.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace vorlentix;
using vorlentix::testing::TempFolder;

namespace {

#ifdef _WIN32
// Tests build their expected paths with this character, so one assertion holds in both the Linux
// build and the Windows build.
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// On Windows this goes through the C runtime's _putenv_s. Elsewhere setenv with an overwrite flag
// of 1 replaces any value an earlier test left behind.
void setVariable(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

void unsetVariable(const char* name)
{
#ifdef _WIN32
    // _putenv_s with an empty value removes the variable from the C runtime environment rather
    // than leaving it set to an empty text.
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

// Sets a variable for one test and takes it away again.
class ScopedVariable {
public:
    // Only the pointer is kept, so the name must outlive the object. Every caller here passes a
    // string literal.
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        setVariable(name, value);
    }
    // The variable is removed, not restored. Any value it had before the test is gone afterwards.
    ~ScopedVariable() { unsetVariable(name_); }

private:
    const char* name_;
};

// Binary mode keeps CR LF pairs untranslated. If the file cannot be opened, the stream fails and
// the range is empty, so the result is an empty string.
std::string readBack(const std::string& path)
{
    std::ifstream in(vorlentix::testing::pathOf(path), std::ios::binary);
    // The default-constructed iterator marks the end of the stream, so this reads every byte until
    // end of file.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the file without the platform layer, so the setup of a test does not depend on the code
// under test.
void writeDirect(const std::string& path, const std::string& bytes)
{
    std::ofstream out(vorlentix::testing::pathOf(path), std::ios::binary);
    out << bytes;
}

// Both lists are sorted before comparing, so the order of entries() does not matter. An extra
// temporary file or a missing target both make the result false.
bool onlyEntriesAre(const TempFolder& folder, std::vector<std::string> expected)
{
    auto names = folder.entries();
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    return names == expected;
}

} // namespace

TEST(JoinPath, AddsTheSeparatorOnlyWhenMissing)
{
    // "dir" joined with "SiteList.dat" gives "dir", one separator, then "SiteList.dat".
    EXPECT_EQ(platform::joinPath("dir", "SiteList.dat"), std::string("dir") + kSeparator + "SiteList.dat");
    // A directory that already ends in the separator must not get a second one.
    EXPECT_EQ(platform::joinPath(std::string("dir") + kSeparator, "SiteList.dat"),
              std::string("dir") + kSeparator + "SiteList.dat");
    // An empty directory yields the bare name with no leading separator.
    EXPECT_EQ(platform::joinPath("", "SiteList.dat"), "SiteList.dat");
}

TEST(ProgramDirectory, EndsWithTheSeparator)
{
    // The override is cleared so the real lookup of the executable's folder is what gets tested.
    unsetVariable("VORLENTIX_PROGRAM_DIR");
    const std::string dir = platform::programDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), kSeparator);
}

TEST(ProgramDirectory, IsTheFolderOfThisExecutable)
{
    unsetVariable("VORLENTIX_PROGRAM_DIR");
    const std::string dir = platform::programDirectory();
    // The test executable itself lies there.
    bool found = false;
    // Both names are tried because the Linux build produces no extension and the Windows build
    // produces ".exe".
    for (const char* name : {"vorlentix_platform_tests", "vorlentix_platform_tests.exe"})
        found = found || platform::fileExists(dir + name);
    EXPECT_TRUE(found) << dir;
}

TEST(ProgramDirectory, VariableReplacesItAndGetsTheSeparator)
{
    TempFolder folder;
    {
        // Each ScopedVariable sits in its own block, so the first one is unset before the second
        // sets the variable again. Both spellings, with and without a trailing separator, must
        // come back with exactly one.
        ScopedVariable variable("VORLENTIX_PROGRAM_DIR", folder.str());
        EXPECT_EQ(platform::programDirectory(), folder.str() + kSeparator);
    }
    {
        ScopedVariable variable("VORLENTIX_PROGRAM_DIR", folder.str() + kSeparator);
        EXPECT_EQ(platform::programDirectory(), folder.str() + kSeparator);
    }
}

TEST(WindowsDirectory, VariableReplacesIt)
{
    ScopedVariable variable("VORLENTIX_WINDIR", "some-folder");
    // Unlike programDirectory, the value comes back exactly as given, with no separator appended.
    EXPECT_EQ(platform::windowsDirectory(), "some-folder");
}

TEST(CurrentLocalTime, IsAPlausibleDate)
{
    const LocalDateTime now = platform::currentLocalTime();
    // The year bound only catches a wildly wrong clock. A second of 60 is allowed for a leap
    // second.
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.minute, 59);
    EXPECT_LE(now.second, 60);
}

TEST(LocalToInstant, NowIsNow)
{
    using namespace std::chrono;
    // The local time is compared at whole-second resolution, so the start is floored and a second
    // of slack is allowed on each side. A conversion that truncates then still lands inside the
    // window.
    const auto before = floor<seconds>(system_clock::now());
    const LocalDateTime local = platform::currentLocalTime();
    const auto after = system_clock::now();
    const auto utc = system_clock::from_time_t(static_cast<std::time_t>(platform::localToInstant(local)));
    EXPECT_GE(utc, before - seconds(1));
    EXPECT_LE(utc, after + seconds(1));
}

TEST(LocalToInstant, FollowsTheWallClockWithinADay)
{
    // Midday in June: no zone changes its clock between these two.
    const auto noon = platform::localToInstant({2030, 6, 1, 12, 0, 0});
    const auto later = platform::localToInstant({2030, 6, 1, 13, 30, 15});
    // 13:30:15 minus 12:00:00 is 5400 + 15 = 5415 seconds, so localToInstant returns seconds.
    EXPECT_EQ(later - noon, 90 * 60 + 15);
}

TEST(FileExists, TrueForAFileOnly)
{
    TempFolder folder;
    EXPECT_FALSE(platform::fileExists(folder.file("missing")));
    // The folder path itself exists, yet it must report false.
    EXPECT_FALSE(platform::fileExists(folder.str())); // a folder is not a file
    writeDirect(folder.file("present"), "x");
    EXPECT_TRUE(platform::fileExists(folder.file("present")));
}

TEST(ReadFile, ReturnsEveryByte)
{
    TempFolder folder;
    // The bytes hold CR LF, an embedded NUL and 0xFF. The explicit length of 7 keeps the NUL from
    // ending the string early.
    std::string bytes("a\r\nb\0c\xff", 7);
    writeDirect(folder.file("f"), bytes);
    EXPECT_EQ(platform::readFile(folder.file("f")), bytes);
}

TEST(ReadFile, MissingFileThrowsWithTheSystemMessage)
{
    TempFolder folder;
    try {
        platform::readFile(folder.file("missing"));
        FAIL() << "no FileError";
    } catch (const FileError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("missing"), std::string::npos) << text;
        // The system's own message follows the file name.
        EXPECT_GT(text.size(), folder.file("missing").size() + 20) << text;
    }
}

TEST(ReplaceFile, CreatesAMissingFile)
{
    TempFolder folder;
    platform::replaceFile(folder.file("hosts"), "127.0.0.1 a.com\r\n");
    EXPECT_EQ(readBack(folder.file("hosts")), "127.0.0.1 a.com\r\n");
    // Checking the whole folder shows no temporary file was left beside the target.
    EXPECT_TRUE(onlyEntriesAre(folder, {"hosts"}));
}

TEST(ReplaceFile, ReplacesTheContentAndLeavesNoTemporaryFile)
{
    TempFolder folder;
    // The old content is longer than the new one, so a write that did not truncate would leave a
    // tail behind "new".
    writeDirect(folder.file("hosts"), "old content that is longer than the new one\n");
    platform::replaceFile(folder.file("hosts"), "new");
    EXPECT_EQ(readBack(folder.file("hosts")), "new");
    EXPECT_TRUE(onlyEntriesAre(folder, {"hosts"}));
}

TEST(ReplaceFile, WritesAnEmptyFile)
{
    TempFolder folder;
    writeDirect(folder.file("hosts"), "old");
    platform::replaceFile(folder.file("hosts"), "");
    EXPECT_EQ(readBack(folder.file("hosts")), "");
    EXPECT_TRUE(onlyEntriesAre(folder, {"hosts"}));
}

TEST(StageFile, TwoFilesStagedInOneFolderBothArrive)
{
    // A manifest and its signature are staged together and then swapped in; making the
    // second must not take the first one's temporary file for a leftover.
    TempFolder folder;
    writeDirect(folder.file("vorlentix.dat"), "old manifest");
    // Both files are staged before either is committed. The second stageFile call must leave the
    // first's temporary file alone until first.commit() moves it in.
    platform::StagedFile first = platform::stageFile(folder.file("vorlentix.dat"), "new manifest");
    platform::StagedFile second = platform::stageFile(folder.file("vorlentix.dat.sig"), "new signature");
    first.commit();
    second.commit();
    EXPECT_EQ(readBack(folder.file("vorlentix.dat")), "new manifest");
    EXPECT_EQ(readBack(folder.file("vorlentix.dat.sig")), "new signature");
    EXPECT_TRUE(onlyEntriesAre(folder, {"vorlentix.dat", "vorlentix.dat.sig"}));
}

TEST(ReplaceFile, MissingFolderThrowsAndCreatesNothing)
{
    TempFolder folder;
    // The target lies in a folder that does not exist, so neither the temporary file nor the
    // target can be made. The test folder must stay empty.
    EXPECT_THROW(platform::replaceFile(folder.file("no-such-folder") + kSeparator + "hosts", "x"), FileError);
    EXPECT_TRUE(onlyEntriesAre(folder, {}));
}

TEST(ReplaceFile, LargeContent)
{
    TempFolder folder;
    std::string bytes;
    // 200000 lines of about 33 bytes each come to roughly 6.7 MB, well past any single write
    // buffer.
    for (int i = 0; i < 200000; ++i)
        bytes += "127.0.0.1 site" + std::to_string(i) + ".example.com\r\n";
    platform::replaceFile(folder.file("hosts"), bytes);
    EXPECT_EQ(platform::readFile(folder.file("hosts")), bytes);
}

TEST(ReplaceFile, NonAsciiFolderAndFileNames)
{
    // The folder and file names are UTF-8 Cyrillic, so paths must reach the file system intact in
    // both builds. The second replaceFile checks that replacing an existing non-ASCII name works
    // too.
    TempFolder folder("vorlentix-папка");
    const std::string path = folder.file("список сайтов.dat");
    platform::replaceFile(path, "один");
    EXPECT_TRUE(platform::fileExists(path));
    EXPECT_EQ(platform::readFile(path), "один");
    platform::replaceFile(path, "два");
    EXPECT_EQ(platform::readFile(path), "два");
    EXPECT_TRUE(onlyEntriesAre(folder, {"список сайтов.dat"}));
}

TEST(CopyFileIfAbsent, CopiesOnceAndNeverOverwrites)
{
    TempFolder folder;
    writeDirect(folder.file("hosts"), "first");
    // The first call creates the backup. After the source changes to "second", the next call must
    // leave the backup holding "first".
    platform::copyFileIfAbsent(folder.file("hosts"), folder.file("hosts.vorlentix.bak"));
    EXPECT_EQ(readBack(folder.file("hosts.vorlentix.bak")), "first");
    writeDirect(folder.file("hosts"), "second");
    platform::copyFileIfAbsent(folder.file("hosts"), folder.file("hosts.vorlentix.bak"));
    EXPECT_EQ(readBack(folder.file("hosts.vorlentix.bak")), "first");
}

TEST(CopyFileIfAbsent, MissingSourceThrows)
{
    TempFolder folder;
    // A failed copy must not leave an empty target behind.
    EXPECT_THROW(platform::copyFileIfAbsent(folder.file("missing"), folder.file("copy")), FileError);
    EXPECT_FALSE(platform::fileExists(folder.file("copy")));
}

TEST(RemoveFile, RemovesAndAcceptsAMissingFile)
{
    TempFolder folder;
    writeDirect(folder.file("f"), "x");
    // removeFile reports true both when it deletes the file and when the file is already gone.
    EXPECT_TRUE(platform::removeFile(folder.file("f")));
    EXPECT_FALSE(platform::fileExists(folder.file("f")));
    EXPECT_TRUE(platform::removeFile(folder.file("f")));
}

TEST(CommandLineArguments, OneTextPerArgument)
{
    // argv is an array of char*, so the texts need mutable arrays. A null pointer ends argv as
    // usual, while argc stays 3.
    char program[] = "program";
    char first[] = "add";
    char second[] = "example.com";
    char* argv[] = {program, first, second, nullptr};
    auto arguments = platform::commandLineArguments(3, argv);
    ASSERT_EQ(arguments.size(), 3u);
#ifndef _WIN32
    // On Windows the texts come from this process's real command line instead.
    EXPECT_EQ(arguments[1], "add");
    EXPECT_EQ(arguments[2], "example.com");
#endif
}

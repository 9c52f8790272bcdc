// The POSIX side of the platform layer.
#include "platform/platform.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

using namespace vorlentix;
using vorlentix::testing::TempFolder;

namespace {

void writeDirect(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs the date format query under one locale, the way a user's environment sets it.
DateFormat dateFormatUnder(const char* locale)
{
    const char* old = std::getenv("LC_ALL");
    std::string saved = old ? old : "";
    ::setenv("LC_ALL", locale, 1);
    DateFormat format = platform::userDateFormat();
    if (old)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    return format;
}

bool localeInstalled(const char* name)
{
    locale_t loc = ::newlocale(LC_TIME_MASK, name, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return false;
    ::freelocale(loc);
    return true;
}

} // namespace

TEST(PosixLocations, WinDirIsEtcAndHostsLiesInIt)
{
    ::unsetenv("VORLENTIX_WINDIR");
    EXPECT_EQ(platform::windowsDirectory(), "/etc");
    EXPECT_EQ(platform::hostsFilePath("/etc"), "/etc/hosts");
    EXPECT_FALSE(platform::legacyHostsFilePath("/etc").has_value());
}

TEST(PosixText, LineBreakIsLfAndAnsiPassesBytesThrough)
{
    EXPECT_EQ(platform::lineBreak(), "\n");
    const std::string bytes = "сайт \xff\xfe";
    EXPECT_EQ(platform::ansiToUtf8(bytes), bytes);
    EXPECT_EQ(platform::utf8ToAnsi(bytes), bytes);
}

TEST(PosixReplaceFile, KeepsTheMode)
{
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "old");
    ::chmod(path.c_str(), 0640);
    platform::replaceFile(path, "new");
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(platform::readFile(path), "new");
}

TEST(PosixReplaceFile, RefusesAFileWithoutWriteBitsAndKeepsIt)
{
    // Even root (who could write it) is refused: no write bit means read-only on purpose.
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "old");
    ::chmod(path.c_str(), 0444);
    EXPECT_THROW(platform::replaceFile(path, "new"), FileError);
    EXPECT_EQ(platform::readFile(path), "old");
    EXPECT_EQ(modeOf(path), 0444u);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"hosts"});
}

TEST(PosixReplaceFile, LeavesNoTemporaryFile)
{
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "old");
    for (int i = 0; i < 5; ++i)
        platform::replaceFile(path, "content " + std::to_string(i));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"hosts"});
}

TEST(PosixReplaceFile, ErrorCarriesTheSystemMessage)
{
    TempFolder folder;
    const std::string path = folder.file("hosts");
    writeDirect(path, "old");
    ::chmod(path.c_str(), 0444);
    try {
        platform::replaceFile(path, "new");
        FAIL() << "no FileError";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("Permission denied"), std::string::npos) << error.what();
    }
}

TEST(PosixReplaceFile, KeepsASymbolicLinkPointingAtTheReplacedFile)
{
    TempFolder folder;
    writeDirect(folder.file("real"), "old");
    ASSERT_EQ(::symlink(folder.file("real").c_str(), folder.file("link").c_str()), 0);
    platform::replaceFile(folder.file("link"), "new");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(platform::readFile(folder.file("real")), "new");
}

TEST(PosixDateFormat, RussianIsDayMonthYearWithDots)
{
    if (!localeInstalled("ru_RU.UTF-8"))
        GTEST_SKIP() << "ru_RU.UTF-8 is not generated (scripts/install-deps.sh generates it)";
    const DateFormat format = dateFormatUnder("ru_RU.UTF-8");
    EXPECT_EQ(format.order, DateFormat::Order::DayMonthYear);
    EXPECT_EQ(format.dateSeparator, ".");
    EXPECT_EQ(format.timeSeparator, ":");
}

TEST(PosixDateFormat, UsEnglishIsMonthDayYearWithSlashes)
{
    if (!localeInstalled("en_US.UTF-8"))
        GTEST_SKIP() << "en_US.UTF-8 is not generated (scripts/install-deps.sh generates it)";
    const DateFormat format = dateFormatUnder("en_US.UTF-8");
    EXPECT_EQ(format.order, DateFormat::Order::MonthDayYear);
    EXPECT_EQ(format.dateSeparator, "/");
    EXPECT_EQ(format.timeSeparator, ":");
}

TEST(PosixAdmin, IsTheEffectiveUserRoot)
{
    EXPECT_EQ(platform::isAdmin(), ::geteuid() == 0);
}

// Files that are not what the program keeps: a pipe, a device, an endless or huge file, a
// lock file of another user. Every case runs in a child that an alarm ends after a few
// seconds, so a read or open that waits fails the test instead of hanging it.
namespace {

enum Outcome { kReturned = 0, kRefused = 1, kWrongError = 2, kHung = -1 };

// `body` in a child process; kHung when it did not end within three seconds.
int withinSeconds(const std::function<void()>& body, const std::string& errorWords = "")
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(3);
        try {
            body();
            ::_exit(kReturned);
        } catch (const FileError& error) {
            ::_exit(std::string(error.what()).find(errorWords) != std::string::npos ? kRefused : kWrongError);
        } catch (...) {
            ::_exit(kWrongError);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kHung;
}

} // namespace

TEST(PosixReadFile, OnlyRegularFilesUpToTheCapAreRead)
{
    TempFolder dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.file("zero");
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::string huge = dir.file("huge");
    writeDirect(huge, "");
    // Sparse: no disk space, and a reader that tried would need more than a gigabyte.
    std::filesystem::resize_file(huge, platform::kMaxReadBytes + 1);
    struct Case {
        const char* name;
        std::string path;
        std::string errorWords;
    };
    for (const Case& c : {Case{"a pipe without a writer", fifo, "\"" + fifo + "\" — не обычный файл"},
                          Case{"a device that never ends", zero, "\"" + zero + "\" — не обычный файл"},
                          Case{"a file over the cap", huge, "\"" + huge + "\" больше 1 ГиБ"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withinSeconds([&] { platform::readFile(c.path); }, c.errorWords), kRefused);
        EXPECT_EQ(withinSeconds([&] { platform::OpenFile::open(c.path); }, c.errorWords), kRefused);
        EXPECT_EQ(withinSeconds([&] { platform::stageFile(c.path, "new"); }, "не обычный файл"),
                  c.path == huge ? kReturned : kRefused);
    }
}

TEST(PosixLockFile, OnlyItsOwnerCanOpenIt)
{
    TempFolder dir;
    const std::string fresh = dir.file("fresh.lock");
    {
        auto lock = platform::lockFile(fresh, std::chrono::milliseconds(0));
        ASSERT_TRUE(lock);
        EXPECT_EQ(modeOf(fresh), 0600u);
    }
    // One left readable by others (an older build, a hand-made file) is closed to them.
    const std::string old = dir.file("old.lock");
    writeDirect(old, "");
    ::chmod(old.c_str(), 0644);
    EXPECT_TRUE(platform::lockFile(old, std::chrono::milliseconds(0)));
    EXPECT_EQ(modeOf(old), 0600u);
    // The look at a lock sees ours held and let go.
    {
        auto lock = platform::lockFile(fresh, std::chrono::milliseconds(0));
        EXPECT_TRUE(platform::isFileLocked(fresh));
    }
    EXPECT_FALSE(platform::isFileLocked(fresh));
}

TEST(PosixLockFile, WhatIsNoLockFileOfOursIsRefusedAndHeldByNone)
{
    TempFolder dir;
    const std::string fifo = dir.file("fifo.lock");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("link.lock");
    std::filesystem::create_symlink(dir.file("elsewhere"), link);
    const std::string foreign = dir.file("foreign.lock");
    writeDirect(foreign, "");
    ::chmod(foreign.c_str(), 0600);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        std::string path;
        std::string errorWords;
    };
    std::vector<Case> cases = {{"a pipe", fifo, "не обычный файл"}, {"a link", link, "символическая ссылка"}};
    if (root)
        cases.push_back({"another user's file", foreign, "принадлежит другому пользователю"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withinSeconds([&] { platform::lockFile(c.path, std::chrono::milliseconds(0)); }, c.errorWords),
                  kRefused);
        EXPECT_EQ(withinSeconds([&] {
                      if (platform::isFileLocked(c.path))
                          throw std::runtime_error("held");
                  }),
                  kReturned);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

// The time zone's own rules for the date: summer and winter time in Berlin, and a zone
// without daylight saving time.
TEST(PosixLocalToInstant, UsesTheZoneRulesOfThatDate)
{
    struct Case {
        const char* zone;
        LocalDateTime local;
        std::time_t utc;
    };
    const Case cases[] = {
        {"Europe/Berlin", {2024, 7, 1, 12, 0, 0}, 1719828000},  // 10:00 UTC
        {"Europe/Berlin", {2024, 1, 1, 12, 0, 0}, 1704106800},  // 11:00 UTC
        // 2024-03-31: 02:00 became 03:00 in Berlin.
        {"Europe/Berlin", {2024, 3, 31, 1, 30, 0}, 1711845000}, // 00:30 UTC
        {"Europe/Berlin", {2024, 3, 31, 3, 30, 0}, 1711848600}, // 01:30 UTC
        {"Europe/Moscow", {2024, 6, 1, 12, 0, 0}, 1717232400},  // 09:00 UTC
    };
    if (!std::ifstream("/usr/share/zoneinfo/Europe/Berlin"))
        GTEST_SKIP() << "no time zone data (Debian's tzdata)";
    const char* saved = std::getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(platform::localToInstant(c.local), c.utc) << c.zone;
    }
    if (saved)
        ::setenv("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

namespace {

std::vector<std::string> namesIn(const TempFolder& folder)
{
    std::vector<std::string> names = folder.entries();
    std::sort(names.begin(), names.end());
    return names;
}

std::string readBack(const std::string& path)
{
    return platform::readFile(path);
}

} // namespace

// A file being written has no name until it is complete (O_TMPFILE where the file system
// has it), so a write killed half way leaves nothing; once staged it has the program's
// temporary name, for a record of the save to name.
TEST(StageFilePosix, NamelessUntilComplete)
{
    TempFolder folder;
    writeDirect(folder.file("hosts"), "old");
    std::vector<std::string> whileWriting;
    platform::StagedFile staged =
        platform::stagePieces(folder.file("hosts"), [&](const std::function<void(std::string_view)>& emit) {
            emit(std::string(1 << 20, 'x'));
            whileWriting = namesIn(folder);
            emit("end");
        });
    EXPECT_EQ(whileWriting, std::vector<std::string>{"hosts"});
    EXPECT_TRUE(platform::isTempFileOf(folder.file("hosts"), staged.tempPath()));
    EXPECT_EQ(namesIn(folder).size(), 2u);
    staged.commit();
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"hosts"});
}

// Only the program's own temporary names go, only regular files, never through a link; a
// file adopted must be one of those beside its target.
TEST(StageFilePosix, LeftoversAndAdoption)
{
    TempFolder folder;
    TempFolder other;
    writeDirect(folder.file("SiteList.dat"), "old");
    writeDirect(folder.file(".vorlentix-Ab12Cd"), "left over");
    writeDirect(folder.file(".vorlentix-toolong1"), "another pattern");
    writeDirect(other.file("target"), "kept");
    std::filesystem::create_symlink(other.file("target"), folder.file(".vorlentix-Link01"));
    std::filesystem::create_directory(folder.file(".vorlentix-Dir001"));

    EXPECT_FALSE(platform::adoptStaged(folder.file("SiteList.dat"), folder.file(".vorlentix-Link01")));
    EXPECT_FALSE(platform::adoptStaged(folder.file("SiteList.dat"), folder.file(".vorlentix-toolong1")));
    EXPECT_FALSE(platform::adoptStaged(folder.file("SiteList.dat"), other.file("target")));
    EXPECT_FALSE(platform::adoptStaged(other.file("target"), folder.file(".vorlentix-Ab12Cd")));
    auto adopted = platform::adoptStaged(folder.file("SiteList.dat"), folder.file(".vorlentix-Ab12Cd"));
    ASSERT_TRUE(adopted);
    adopted->commit();
    EXPECT_EQ(readBack(folder.file("SiteList.dat")), "left over");

    writeDirect(folder.file(".vorlentix-Zz9Yy8"), "left over");
    EXPECT_EQ(platform::removeTempFiles(folder.str()), 1);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{".vorlentix-Dir001", ".vorlentix-Link01",
                                                         ".vorlentix-toolong1", "SiteList.dat"}));
    EXPECT_EQ(readBack(other.file("target")), "kept");
}

/*
 * Checks the scripts that hand the update over to the package. batchScript must cd into the
 * program folder in double quotes with every percent sign doubled, stop when that fails, and then
 * call Update.exe. shellQuote must wrap text in single quotes so that nothing in it is acted on.
 * Outside Windows, a real run writes handOverScript for folders whose names hold shell syntax,
 * starts it with platform::startScript, and checks that the package ran inside that folder and
 * that nothing appeared beside it.
 */
#include "online/handover_script.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace vorlentix;
using namespace vorlentix::online;
namespace fs = std::filesystem;

namespace {

struct BatchCase {
    const char* dir;
    const char* firstLine;
};

class BatchScript : public ::testing::TestWithParam<BatchCase> {};

// The whole script is compared, so the CRLF line ends and the order of the three lines are checked
// too. For example, "D:\100%\" becomes cd /d "D:\100%%\", while & and non-ASCII letters are left
// unchanged inside the quotes.
TEST_P(BatchScript, quotesTheFolderAndDoublesPercent)
{
    const BatchCase& c = GetParam();
    EXPECT_EQ(batchScript(c.dir), std::string(c.firstLine) + "\r\nif errorlevel 1 exit /b 1\r\n@Update.exe\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchScript,
    ::testing::Values(BatchCase {"C:\\Vorlentix\\", "cd /d \"C:\\Vorlentix\\\""},
                      BatchCase {"C:\\Program Files\\Vorlentix\\", "cd /d \"C:\\Program Files\\Vorlentix\\\""},
                      BatchCase {"D:\\100%\\a%PATH%b\\", "cd /d \"D:\\100%%\\a%%PATH%%b\\\""},
                      BatchCase {"E:\\R&D & co\\", "cd /d \"E:\\R&D & co\\\""},
                      BatchCase {"F:\\Программы\\", "cd /d \"F:\\Программы\\\""}));

TEST(ShellQuote, keepsEveryCharacterLiteral)
{
    EXPECT_EQ(shellQuote("/opt/vorlentix/"), "'/opt/vorlentix/'");
    // A quote cannot appear inside single quotes, so the quoted part is closed, an escaped quote
    // is added and the quoting reopens: it's becomes 'it'\''s'.
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
    // Empty input still gives a pair of quotes, so the shell sees one empty argument rather than
    // none.
    EXPECT_EQ(shellQuote(""), "''");
}

#ifndef _WIN32
// A temporary folder whose name holds what a shell would otherwise act on.
class HandOver : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // root_ carries the process id so that separate test processes use separate folders.
        // TearDown removes root_ whole, including anything a script might have made beside dir_.
        root_ = fs::temp_directory_path() / ("vorlentix-handover-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        dir_ = root_ / GetParam();
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    fs::path dir_;
};

TEST_P(HandOver, scriptStartsThePackageInTheProgramFolder)
{
    const std::string programDir = dir_.string() + "/";
    // The stand-in package records where it ran; it must be the only thing that runs.
    {
        std::ofstream package(dir_ / "Update.exe");
        package << "#!/bin/sh\npwd > ran-in\n";
    }
    // Execute rights let the shell script written above be started as the package.
    fs::permissions(dir_ / "Update.exe", fs::perms::owner_all);
    const fs::path script = dir_ / std::string(kScriptName);
    {
        std::ofstream out(script, std::ios::binary);
        out << handOverScript(programDir);
    }
    ASSERT_TRUE(platform::startScript(script.string()));

    const fs::path marker = dir_ / "ran-in";
    // The script runs in another process, so this polls every 10 ms for about 5 s. The extra 50 ms
    // gives the write time to finish before the marker is read.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(marker));
    std::ifstream in(marker);
    std::string ranIn((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ranIn.pop_back(); // pwd's own line break
    // canonical resolves any symbolic link in the temporary path before the comparison with what
    // pwd printed.
    EXPECT_EQ(fs::path(ranIn), fs::canonical(dir_));
    // Nothing leaked out of the quoting into the parent folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_))
        ++entries;
    // The only entry should be dir_. A name such as "it's $(touch ../owned)" would leave "owned"
    // in root_ if the shell had run what is inside it.
    EXPECT_EQ(entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(Folders, HandOver,
                         ::testing::Values("plain", "with blanks", "100% & more", "it's $(touch ../owned) `x`",
                                           "-n", "line\nbreak", "semi;colon|pipe>out"));
#endif

} // namespace

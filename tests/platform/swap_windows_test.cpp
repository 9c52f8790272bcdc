// The Windows swap of a staged file when a step of it fails or another program writes the
// file in the middle of it: the file is always the old one or the new one, never neither,
// and what the other program wrote is never lost. Runs under Wine in the cross build.
#include "platform/platform.h"
#include "platform/swap_faults.h"
#include "platform/windows_text.h"
#include "temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vorlentix;
using platform::testing::SwapStep;
using vorlentix::testing::TempFolder;

namespace {

void writeDirect(const std::string& path, const std::string& bytes)
{
    std::ofstream out(vorlentix::testing::pathOf(path), std::ios::binary);
    out << bytes;
}

std::string readDirect(const std::string& path)
{
    std::ifstream in(vorlentix::testing::pathOf(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

constexpr const char* kOld = "127.0.0.1 old.example\r\n";
constexpr const char* kNew = "127.0.0.1 new.example\r\n";
constexpr const char* kForeign = "10.0.0.9 vpn.internal\r\n";

// What an appender does when it finds no file between the swap's two moves: it makes one.
// Here it happens for certain: the old file goes to the backup name, another program's
// file takes its place, and the move of the new file fails as ReplaceFileW reports it.
std::uint32_t oldAwayAndAnotherFileIn(const std::string& target, const std::string& backup, const char* foreign)
{
    if (!::MoveFileExW(platform::widen(target).c_str(), platform::widen(backup).c_str(), MOVEFILE_REPLACE_EXISTING))
        return ::GetLastError();
    if (foreign != nullptr)
        writeDirect(target, foreign);
    return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

class Swap : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef VORLENTIX_RELEASE
        GTEST_SKIP() << "a release build has no seam";
#endif
        writeDirect(target, kOld);
    }
    void TearDown() override { platform::testing::setSwapFault({}); }

    // Every name in the folder but the target's.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& name : folder.entries())
            if (name != "hosts")
                names.push_back(name);
        return names;
    }
    std::string leftoverWith(const std::string& part) const
    {
        for (const auto& name : leftovers())
            if (name.find(part) != std::string::npos)
                return folder.file(name);
        return {};
    }

    TempFolder folder{"vorlentix-swap"};
    std::string target = folder.file("hosts");
};

TEST_F(Swap, AnotherProgramsFileInTheGapIsMergedIntoTheOldOneAndReportedAsAChange)
{
    int calls = 0;
    platform::testing::setSwapFault([&](SwapStep step, const std::string& file, const std::string& backup) -> std::uint32_t {
        if (step == SwapStep::Replace && calls++ == 0)
            return oldAwayAndAnotherFileIn(file, backup, kForeign);
        return 0;
    });
    EXPECT_THROW(platform::replaceFile(target, kNew), FileChangedError);
    // The old file with the other program's line, as if it had appended to it.
    EXPECT_EQ(readDirect(target), std::string(kOld) + kForeign);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // Merged again by the caller, the next swap goes through.
    platform::replaceFile(target, std::string(kNew) + kForeign);
    EXPECT_EQ(readDirect(target), std::string(kNew) + kForeign);
}

TEST_F(Swap, ALineWithoutItsBreakGetsOneBeforeTheMergedBytes)
{
    writeDirect(target, "127.0.0.1 old.example");
    int calls = 0;
    platform::testing::setSwapFault([&](SwapStep step, const std::string& file, const std::string& backup) -> std::uint32_t {
        return step == SwapStep::Replace && calls++ == 0 ? oldAwayAndAnotherFileIn(file, backup, kForeign) : 0;
    });
    EXPECT_THROW(platform::replaceFile(target, kNew), FileChangedError);
    EXPECT_EQ(readDirect(target), std::string(kOld) + kForeign);
}

TEST_F(Swap, NameLeftFreeIsTakenBackAndTheSwapRetried)
{
    int calls = 0;
    platform::testing::setSwapFault([&](SwapStep step, const std::string& file, const std::string& backup) -> std::uint32_t {
        return step == SwapStep::Replace && calls++ == 0 ? oldAwayAndAnotherFileIn(file, backup, nullptr) : 0;
    });
    platform::replaceFile(target, kNew);
    EXPECT_EQ(readDirect(target), kNew);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Swap, MovingBackWaitsOutAShortSharingViolation)
{
    int replaces = 0;
    int moves = 0;
    platform::testing::setSwapFault([&](SwapStep step, const std::string& file, const std::string& backup) -> std::uint32_t {
        if (step == SwapStep::Replace && replaces++ == 0)
            return oldAwayAndAnotherFileIn(file, backup, kForeign);
        if (step == SwapStep::MoveBack && moves++ < 3)
            return ERROR_SHARING_VIOLATION;
        return 0;
    });
    EXPECT_THROW(platform::replaceFile(target, kNew), FileChangedError);
    EXPECT_EQ(readDirect(target), std::string(kOld) + kForeign);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Swap, OldFileThatCannotMoveBackIsKeptAndComesBackAtTheNextWrite)
{
    int calls = 0;
    platform::testing::setSwapFault([&](SwapStep step, const std::string& file, const std::string& backup) -> std::uint32_t {
        if (step == SwapStep::Replace && calls++ == 0)
            return oldAwayAndAnotherFileIn(file, backup, nullptr);
        return step == SwapStep::MoveBack ? ERROR_ACCESS_DENIED : 0;
    });
    try {
        platform::replaceFile(target, kNew);
        FAIL() << "no failure";
    } catch (const FileChangedError&) {
        FAIL() << "not a change by another program";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("The old file is kept as"), std::string::npos) << error.what();
    }
    // Never deleted: under the backup name, where the next write finds it.
    const std::string backup = leftoverWith(".tmp.bak");
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(readDirect(backup), kOld);
    EXPECT_FALSE(platform::fileExists(target));

    platform::testing::setSwapFault({});
    platform::StagedFile staged = platform::stageFile(target, kNew);
    EXPECT_EQ(readDirect(target), kOld); // back before anything else happens
    staged.commit();
    EXPECT_EQ(readDirect(target), kNew);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Swap, OtherProgramsFileThatCannotBeSetAsideKeepsTheOldFileUnderAName)
{
    int calls = 0;
    platform::testing::setSwapFault([&](SwapStep step, const std::string& file, const std::string& backup) -> std::uint32_t {
        if (step == SwapStep::Replace && calls++ == 0)
            return oldAwayAndAnotherFileIn(file, backup, kForeign);
        return step == SwapStep::SetAside ? ERROR_ACCESS_DENIED : 0;
    });
    EXPECT_THROW(platform::replaceFile(target, kNew), FileError);
    EXPECT_EQ(readDirect(target), kForeign);
    // The other program's file stays where it is, the old one beside it, neither deleted;
    // and not as a leftover that a later write would clear away.
    const std::string kept = leftoverWith(".vorlentix-old-");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(readDirect(kept), kOld);
    platform::testing::setSwapFault({});
    platform::replaceFile(target, kNew);
    EXPECT_EQ(readDirect(kept), kOld);
}

TEST_F(Swap, OtherProgramsFileStillHeldOpenStaysBesideTheOldOne)
{
    int calls = 0;
    platform::testing::setSwapFault([&](SwapStep step, const std::string& file, const std::string& backup) -> std::uint32_t {
        if (step == SwapStep::Replace && calls++ == 0)
            return oldAwayAndAnotherFileIn(file, backup, kForeign);
        return step == SwapStep::TakeAside ? ERROR_SHARING_VIOLATION : 0;
    });
    EXPECT_THROW(platform::replaceFile(target, kNew), FileChangedError);
    EXPECT_EQ(readDirect(target), kOld);
    const std::string aside = leftoverWith(".new");
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(readDirect(aside), kForeign);
}

TEST_F(Swap, BackupThatCannotBeDeletedGoesWithTheNextWrite)
{
    platform::testing::setSwapFault([&](SwapStep step, const std::string&, const std::string&) -> std::uint32_t {
        return step == SwapStep::RemoveBackup ? ERROR_ACCESS_DENIED : 0;
    });
    platform::replaceFile(target, kNew);
    EXPECT_EQ(readDirect(target), kNew);
    ASSERT_EQ(leftovers().size(), 1u);
    platform::testing::setSwapFault({});
    platform::replaceFile(target, kOld);
    EXPECT_EQ(readDirect(target), kOld);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Swap, ReplaceThatFailsOutrightLeavesTheOldFile)
{
    platform::testing::setSwapFault([&](SwapStep step, const std::string&, const std::string&) -> std::uint32_t {
        return step == SwapStep::Replace ? ERROR_ACCESS_DENIED : 0;
    });
    EXPECT_THROW(platform::replaceFile(target, kNew), FileError);
    EXPECT_EQ(readDirect(target), kOld);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Swap, FileCreatedWhileANewOneWasStagedIsLeftAsItIs)
{
    const std::string fresh = folder.file("fresh");
    platform::StagedFile staged = platform::stageFile(fresh, kNew);
    writeDirect(fresh, kForeign);
    EXPECT_THROW(staged.commit(), FileChangedError);
    EXPECT_EQ(readDirect(fresh), kForeign);
}

} // namespace

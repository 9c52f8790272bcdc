/*
 * Checks the locks that keep two copies of the program from writing the block files at once.
 * lockBlockFiles returns a platform::FileLock guard, and holding that guard makes a second call
 * wait out its timeout and then throw LockError. Leaving the guard's scope frees the lock.
 * holdWindowLock is a separate lock whose hold windowRunning reports.
 */
#include "blocklist/block_lock.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorlentix {
namespace {

using namespace std::chrono_literals;

class BlockLock : public testing::Test {
protected:
    test::TempDir dir;
    // Each test gets its own temporary folder, so its lock files start out unheld.
    BlockPaths paths = blockPaths(dir.file("windows"), dir.withSeparator());
};

TEST_F(BlockLock, OneWriterAtATime)
{
    {
        platform::FileLock held = lockBlockFiles(paths);
        const auto start = std::chrono::steady_clock::now();
        try {
            lockBlockFiles(paths, 200ms);
            ADD_FAILURE() << "locked twice";
        } catch (const LockError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Список сайтов сейчас сохраняет другая копия Vorlentix. Повторите попытку через несколько секунд.");
        }
        // Shows the second call waited the whole 200ms before throwing, rather than failing at
        // once.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    }
    // Let go with its guard.
    platform::FileLock again = lockBlockFiles(paths, 0ms);
    EXPECT_TRUE(test::fs::exists(dir.path() / std::string(kLockFileName)));
}

TEST_F(BlockLock, TheWindowsLockTellsThatAWindowRuns)
{
    EXPECT_FALSE(windowRunning(paths));
    {
        platform::FileLock window = holdWindowLock(paths);
        EXPECT_TRUE(windowRunning(paths));
        // A second window's lock throws even though no timeout is given.
        EXPECT_THROW(holdWindowLock(paths), LockError);
        // The window's own writes take the other lock as everyone does.
        platform::FileLock writing = lockBlockFiles(paths, 0ms);
    }
    EXPECT_FALSE(windowRunning(paths));
}

} // namespace
} // namespace vorlentix

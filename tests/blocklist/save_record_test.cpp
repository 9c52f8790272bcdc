// A save's record, settled by the next writer under the lock: the pairs of files it may
// find after a crash, and records that name what they must not.
#include "blocklist/block_lock.h"
#include "blocklist/save_record.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::writeBytes;

class SaveRecordTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(fs::path(paths.hosts.hosts).parent_path());
        writeBytes(paths.hosts.hosts, "old hosts\n");
        writeBytes(paths.siteListFile, "old.example=hosts\n");
    }
    // A staged file left behind as a killed save leaves it: complete, under its temporary name.
    static std::string leftStaged(const std::string& path, std::string_view bytes)
    {
        platform::StagedFile staged = platform::stageFile(path, bytes);
        const std::string temp = staged.tempPath();
        staged.leave();
        return temp;
    }
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> found;
        for (const fs::path& folder : {fs::path(paths.hosts.hosts).parent_path(), dir.path()})
            for (const auto& item : fs::directory_iterator(folder))
                if (const std::string name = item.path().filename().string();
                    name == kSaveRecordFileName || name.find(".vorlentix-") != std::string::npos)
                    found.push_back(name);
        return found;
    }

    test::TempDir dir;
    BlockPaths paths = blockPaths(dir.file("windows"), dir.withSeparator());
};

// Which list goes with the hosts file the record's save left: decided by the staged hosts
// file (gone: swapped in; there: not, unless the hosts file holds its bytes, as a rewrite in
// place leaves it), and the reader without the lock sees the same list the writer keeps.
TEST_F(SaveRecordTest, TheListThatGoesWithTheHostsFileStays)
{
    struct Case {
        const char* name;
        bool hostsStagedRemains;
        bool hostsHoldsStagedBytes;
        bool listStagedRemains;
        const char* list; // SiteList.dat afterwards
    };
    const Case cases[] = {
        {"stopped before the hosts swap", true, false, true, "old.example=hosts\n"},
        {"stopped after the hosts swap", false, true, true, "new.example=hosts\n"},
        {"stopped after a rewrite in place", true, true, true, "new.example=hosts\n"},
        {"stopped after the list swap", false, true, false, "old.example=hosts\n"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        SetUp();
        const std::string list = leftStaged(paths.siteListFile, "new.example=hosts\n");
        const std::string hosts = leftStaged(paths.hosts.hosts, "new hosts\n");
        if (each.hostsHoldsStagedBytes)
            writeBytes(paths.hosts.hosts, "new hosts\n");
        if (!each.hostsStagedRemains)
            fs::remove(hosts);
        if (!each.listStagedRemains)
            fs::remove(list);
        writeSaveRecord(paths, SaveRecord{list, hosts});

        const std::string read = *readSiteListText(paths);
        {
            const platform::FileLock lock = lockBlockFiles(paths);
            EXPECT_EQ(readBytes(paths.siteListFile), each.list);
        }
        if (each.listStagedRemains) {
            EXPECT_EQ(read, each.list);
        }
        EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
    }
}

// A record that does not name the program's staged files moves nothing and goes.
TEST_F(SaveRecordTest, ARecordNamingOtherFilesMovesNothing)
{
    const std::string other = dir.file("precious");
    writeBytes(other, "not ours\n");
    const std::string hosts = leftStaged(paths.hosts.hosts, "new hosts\n");
    fs::remove(hosts); // as if swapped in
    writeSaveRecord(paths, SaveRecord{other, hosts});
    EXPECT_EQ(*readSiteListText(paths), "old.example=hosts\n");
    EXPECT_TRUE(settleInterruptedSave(paths));
    EXPECT_EQ(readBytes(paths.siteListFile), "old.example=hosts\n");
    EXPECT_EQ(readBytes(other), "not ours\n");

    writeBytes(saveRecordPath(paths), "something else\n");
    EXPECT_TRUE(settleInterruptedSave(paths));
    EXPECT_FALSE(fs::exists(saveRecordPath(paths)));
    EXPECT_FALSE(settleInterruptedSave(paths));
}

// A reader finds the lock held by a writer: it reads, and leaves the settling to that writer.
TEST_F(SaveRecordTest, AReaderTidiesOnlyWhenTheLockIsFree)
{
    std::string left;
    {
        const platform::FileLock held = lockBlockFiles(paths);
        left = leftStaged(paths.siteListFile, "left\n");
        EXPECT_FALSE(tidyBlockFilesIfFree(paths));
        EXPECT_TRUE(fs::exists(left));
    }
    EXPECT_TRUE(tidyBlockFilesIfFree(paths));
    EXPECT_FALSE(fs::exists(left));
}

} // namespace
} // namespace vorlentix

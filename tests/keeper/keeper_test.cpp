// The keeper's decisions with a fixed clock: when to look next, whether a look writes, and
// one look on real files.
#include "keeper/keeper.h"
#include "keeper/local_keeper.h"

#include "blocklist/save_record.h"
#include "blocklist/site_list_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace vorlentix::keeper {
namespace {

using test::kRussian;

const LocalDateTime kNow{2024, 6, 1, 12, 0, 0};
const std::string kPending = "01.06.2024 12:01";
const std::string kLater = "02.06.2024 09:30";
const std::string kEnded = "01.06.2024 12:00";
// kNow is a Saturday noon.
const std::string kOpen = "weekly 0000011 11:00-13:00";
const std::string kShut = "weekly 1111100 09:00-18:00";

struct WriteCase {
    const char* name;
    std::vector<SiteEntry> entries;
    std::vector<std::string> lined;
    bool writes;
};

class KeeperWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(KeeperWrites, OnlyWhenAnEndedBlockStillHasItsLine)
{
    const WriteCase& c = GetParam();
    BlockSession session;
    session.entries = c.entries;
    session.linedSites = StringList::of(c.lined);
    EXPECT_EQ(keeperWrites(session, kNow, kRussian), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Keeper, KeeperWrites,
    testing::Values(
        WriteCase{"Nothing", {}, {}, false},
        WriteCase{"OnlyPermanent", {permanentEntry("a.com"), permanentEntry("b.com", false)}, {"a.com"}, false},
        // A pending block alone is no reason to write: the look comes at its end, and a
        // write from the rows read at some earlier moment would undo lines added by hand.
        WriteCase{"PendingWithLine", {{"t.com", kPending, true}}, {"t.com"}, false},
        WriteCase{"PendingWithoutLine", {permanentEntry("a.com"), {"t.com", kPending, true}}, {}, false},
        WriteCase{"PendingSwitchedOff", {{"t.com", kPending, false}}, {}, false},
        WriteCase{"EndedOtherSiteLined", {{"t.com", kEnded, true}}, {"u.com"}, false},
        WriteCase{"EndedWithLineBlanks", {{" t.com ", kEnded, true}}, {"t.com"}, true},
        WriteCase{"EndedTwinSwitchedOff", {{"t.com", kEnded, true}, permanentEntry("t.com", false)}, {"t.com"}, true},
        // A text that does not read never holds up the other rows.
        WriteCase{"UnreadableBeforeEnded", {{"x.com", "garbage", true}, {"t.com", kEnded, true}}, {"t.com"}, true},
        WriteCase{"ErrorEntry", {errorEntry()}, {}, false},
        WriteCase{"EndedWithLine", {{"t.com", kEnded, true}}, {"t.com"}, true},
        WriteCase{"EndedLineOtherCase", {{"T.com", kEnded, true}}, {"t.COM"}, true},
        WriteCase{"EndedUnicodeRowAsciiLine", {{"сайт.рф", kEnded, true}}, {"xn--80aswg.xn--p1ai"}, true},
        WriteCase{"EndedAlreadyGone", {{"t.com", kEnded, true}}, {}, false},
        WriteCase{"EndedSwitchedOff", {{"t.com", kEnded, false}}, {"t.com"}, false},
        WriteCase{"EndedButPermanentTwin", {{"t.com", kEnded, true}, permanentEntry("t.com")}, {"t.com"}, false},
        WriteCase{"EndedButPendingTwin", {{"t.com", kEnded, true}, {"t.com", kPending, true}}, {"t.com"}, false},
        WriteCase{"UnreadableEnd", {{"t.com", "31.02.2024 10:00", true}}, {"t.com"}, false},
        WriteCase{"WeeklyOpenWithoutLine", {{"w.com", kOpen, true}}, {}, true},
        WriteCase{"WeeklyOpenWithLine", {{"w.com", kOpen, true}}, {"W.com"}, false},
        WriteCase{"WeeklyShutWithLine", {{"w.com", kShut, true}}, {"w.com"}, true},
        WriteCase{"WeeklyShutWithoutLine", {{"w.com", kShut, true}}, {}, false},
        WriteCase{"WeeklyOpenUnicodeRowAsciiLine", {{"сайт.рф", kOpen, true}}, {"xn--80aswg.xn--p1ai"}, false},
        WriteCase{"WeeklyShutButPermanentTwin", {{"w.com", kShut, true}, permanentEntry("w.com")}, {"w.com"}, false},
        WriteCase{"WeeklyShutButOpenTwin", {{"w.com", kShut, true}, {"w.com", kOpen, true}}, {"w.com"}, false},
        WriteCase{"WeeklySwitchedOff", {{"w.com", kOpen, false}}, {}, false},
        WriteCase{"WeeklyUnreadable", {{"w.com", "weekly 1111100 18:00-18:00", true}}, {}, false},
        // A site that never gets a line would have the keeper write at every look.
        WriteCase{"WeeklyOpenNoSite", {{"a.com b.com", kOpen, true}}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeeperNextChange, IsTheNearestPendingEndOfAnEnabledRow)
{
    BlockSession session;
    session.entries = {permanentEntry("p.com"), {"a.com", kLater, true}, {"b.com", kPending, false},
                       {"c.com", kEnded, true}, {"d.com", "garbage", true}};
    EXPECT_EQ(nextChange(session, kNow, kRussian), (LocalDateTime{2024, 6, 2, 9, 30, 0}));
    session.entries.push_back({"e.com", kPending, true});
    EXPECT_EQ(nextChange(session, kNow, kRussian), (LocalDateTime{2024, 6, 1, 12, 1, 0}));
    // A weekly rule's next edge: the end of an open window, the start of a shut one.
    session.entries.push_back({"w.com", kOpen, true});
    EXPECT_EQ(nextChange(session, kNow, kRussian), (LocalDateTime{2024, 6, 1, 12, 1, 0}));
    session.entries = {{"w.com", kOpen, true}, {"v.com", kShut, true}, {"x.com", kOpen, false}};
    EXPECT_EQ(nextChange(session, kNow, kRussian), (LocalDateTime{2024, 6, 1, 13, 0, 0}));
    session.entries = {{"v.com", kShut, true}};
    EXPECT_EQ(nextChange(session, kNow, kRussian), (LocalDateTime{2024, 6, 3, 9, 0, 0}));
    session.entries = {permanentEntry("p.com"), {"c.com", kEnded, true}};
    EXPECT_EQ(nextChange(session, kNow, kRussian), std::nullopt);
}

TEST(KeeperLook, TakesAnEndedBlockOutOnceAndKeepsEverythingElse)
{
    test::TempDir dir;
    const BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n# mine\n127.0.0.1 t.com\n127.0.0.1 p.com\n");
    test::writeBytes(paths.siteListFile, "t.com=" + kEnded + "\np.com=hosts\nn.com=" + kLater + "\n");

    const KeepResult first = keepOnce(paths, kNow, kRussian);
    EXPECT_TRUE(first.wrote) << first.error;
    EXPECT_EQ(first.next, (LocalDateTime{2024, 6, 2, 9, 30, 0}));
    const std::string hosts = test::readBytes(paths.hosts.hosts);
    EXPECT_EQ(hosts.find("t.com"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("127.0.0.1 localhost"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("# mine"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("127.0.0.1 p.com"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("127.0.0.1 n.com"), std::string::npos) << hosts;
    // The list keeps every row: an ended block stays in it, switched on, until the user acts.
    // Its end, as an older list held it, is written in ISO 8601.
    EXPECT_EQ(test::readBytes(paths.siteListFile),
              test::joinLines({"t.com=2024-06-01 12:00", "p.com=hosts", "n.com=2024-06-02 09:30"}));

    // Its own write, seen again, starts no second one.
    EXPECT_FALSE(keepOnce(paths, kNow, kRussian).wrote);
}

// The keeper's first look after a save stopped between its two swaps (the hosts file new, the
// list old): the save's list goes in, so the removed site stays removed and the new timed
// block stays timed.
TEST(KeeperLook, FinishesASaveStoppedBetweenItsSwaps)
{
    test::TempDir dir;
    const BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n");
    test::writeBytes(paths.siteListFile, "gone.com=hosts\n");
    const auto leftStaged = [](const std::string& path, std::string_view bytes) {
        platform::StagedFile staged = platform::stageFile(path, bytes);
        const std::string temp = staged.tempPath();
        staged.leave();
        return temp;
    };
    const std::string newList = "n.com=" + kLater + "\n";
    const SaveRecord record{leftStaged(paths.siteListFile, newList),
                            leftStaged(paths.hosts.hosts, "127.0.0.1 localhost\n127.0.0.1 n.com\n")};
    writeSaveRecord(paths, record);
    platform::adoptStaged(paths.hosts.hosts, record.hosts)->commit(); // the hosts swap was made

    const KeepResult look = keepOnce(paths, kNow, kRussian);
    EXPECT_EQ(look.next, (LocalDateTime{2024, 6, 2, 9, 30, 0}));
    EXPECT_EQ(test::readBytes(paths.siteListFile), newList);
    EXPECT_EQ(test::readBytes(paths.hosts.hosts).find("gone.com"), std::string::npos);
    EXPECT_FALSE(platform::fileExists(saveRecordPath(paths)));
}

TEST(KeeperLook, WritesAWeeklyBlockInAtItsStartAndOutAtItsEnd)
{
    test::TempDir dir;
    const BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n");
    test::writeBytes(paths.siteListFile, "w.com=" + kOpen + "\np.com=hosts\n");
    const auto hasLine = [&] { return test::readBytes(paths.hosts.hosts).find("127.0.0.1 w.com") != std::string::npos; };

    const KeepResult opened = keepOnce(paths, kNow, kRussian);
    EXPECT_TRUE(opened.wrote) << opened.error;
    EXPECT_TRUE(hasLine());
    EXPECT_EQ(opened.next, (LocalDateTime{2024, 6, 1, 13, 0, 0}));
    EXPECT_FALSE(keepOnce(paths, kNow, kRussian).wrote);

    const KeepResult shut = keepOnce(paths, LocalDateTime{2024, 6, 1, 13, 0, 0}, kRussian);
    EXPECT_TRUE(shut.wrote) << shut.error;
    EXPECT_FALSE(hasLine());
    EXPECT_EQ(shut.next, (LocalDateTime{2024, 6, 2, 11, 0, 0}));
    // The row stays as it was stored.
    EXPECT_NE(test::readBytes(paths.siteListFile).find("w.com=" + kOpen), std::string::npos);
}


// The look writes at real changes only: a line added by hand while a block pends stays, and
// so does a cleared file, until the block's end or the user's next apply.
TEST(KeeperLook, KeepsALineAddedByHandAndAClearedFile)
{
    test::TempDir dir;
    const BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n127.0.0.1 t.com\n");
    test::writeBytes(paths.siteListFile, "t.com=" + kPending + "\n");
    const std::string byHand = "127.0.0.1 localhost\n127.0.0.1 t.com\n127.0.0.1 handmade.example\n";
    test::writeBytes(paths.hosts.hosts, byHand);
    EXPECT_FALSE(keepOnce(paths, kNow, kRussian).wrote);
    EXPECT_EQ(test::readBytes(paths.hosts.hosts), byHand);

    const KeepResult ended = keepOnce(paths, LocalDateTime{2024, 6, 1, 12, 1, 0}, kRussian);
    EXPECT_TRUE(ended.wrote) << ended.error;
    const std::string hosts = test::readBytes(paths.hosts.hosts);
    EXPECT_EQ(hosts.find("127.0.0.1 t.com"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("127.0.0.1 handmade.example"), std::string::npos) << hosts;

    // Cleared while a block pends: nothing writes its line back.
    test::writeBytes(paths.siteListFile, "t.com=" + kLater + "\n");
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n");
    EXPECT_FALSE(keepOnce(paths, kNow, kRussian).wrote);
    EXPECT_EQ(test::readBytes(paths.hosts.hosts), "127.0.0.1 localhost\n");
}

// An uninstall removed the program's folder while it ran: nothing is written, not even the
// lock file, and an apply says why.
TEST(LocalKeeper, WritesNothingOnceTheProgramFolderIsGone)
{
    test::TempDir dir;
    const std::string program = dir.file("program");
    const BlockPaths paths = blockPaths(dir.file("win"), program + "/");
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n127.0.0.1 t.com\n");
    test::writeBytes(paths.siteListFile, "t.com=" + kEnded + "\n");
    const ProgramPlace place{program, ""};
    LocalKeeper link(paths, place);
    link.applyList("a.com=hosts\nt.com=2024-06-01 12:00\n", kRussian, {});
    EXPECT_NE(test::readBytes(paths.hosts.hosts).find("127.0.0.1 a.com"), std::string::npos);

    std::filesystem::remove_all(program);
    const std::string hosts = test::readBytes(paths.hosts.hosts);
    const auto refused = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const KeeperError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(refused([&] { link.applyList("b.com=hosts\n", kRussian, {}); }), kProgramGone);
    EXPECT_EQ(refused([&] { link.clearHosts(); }), kProgramGone);
    EXPECT_FALSE(keepOnceIfPresent(paths, place, kNow, kRussian).has_value());
    EXPECT_EQ(test::readBytes(paths.hosts.hosts), hosts);
    EXPECT_FALSE(std::filesystem::exists(program));
}

TEST(LocalKeeper, SaysTheEditsRefusal)
{
    test::TempDir dir;
    const BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n");
    LocalKeeper link(paths, {});
    try {
        link.applyList("a b.com=hosts\n", kRussian, {});
        ADD_FAILURE() << "a row that is no site was applied";
    } catch (const KeeperError& error) {
        EXPECT_NE(std::string(error.what()).find("Строка 1"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(paths.siteListFile));
}

} // namespace
} // namespace vorlentix::keeper

// Locks: the one rule of what may not be done to a locked block, the count on the boot
// clock, the lock file's form, and the keeper putting back what a hand edit took away.
#include "keeper/keeper.h"
#include "keeper/lock_rule.h"
#include "keeper/site_edits.h"

#include "blocklist/date_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlentix::keeper {
namespace {

using test::kRussian;

// The end that kUntil holds, as a date.
const LocalDateTime kEnd{2031, 4, 25, 18, 30};
// The site, the block as stored (ISO form) and the end it holds.
const HeldLock kUntil{"l.example", "2031-04-25 18:30", kEnd};
const HeldLock kWeekly{"w.example", "weekly 1111100 09:00-18:00", {2031, 4, 25, 18, 0}};

// Builds a walk over a copy of `rows`, taken by value. The walk can outlive the vector passed in,
// and it shows each row as site, block text and switch.
RowWalk walkOf(const std::vector<SiteEntry>& rows)
{
    return [rows](const std::function<void(const RowView&)>& visit) {
        for (const SiteEntry& row : rows)
            visit(RowView{row.site, row.blockUntil.view(), row.enabled});
    };
}

struct RuleCase {
    const char* name;
    HeldLock lock;
    // Each case names the rows that would remain after the edit, not the edit itself.
    std::vector<SiteEntry> after; // the rows the edit would save
    bool refused;
};

class LockRule : public testing::TestWithParam<RuleCase> {};

TEST_P(LockRule, RefusesWhatLiftsOrShortensAndNamesTheEnd)
{
    const RuleCase& c = GetParam();
    // Only the case's single lock is checked against the rows.
    const auto refusal = liftRefusal(walkOf(c.after), {c.lock}, kRussian);
    // value_or("") prints the refusal text when none was expected.
    ASSERT_EQ(refusal.has_value(), c.refused) << refusal.value_or("");
    if (refusal) {
        // A refusal must name both the site and the end in the user's format. For kUntil that is
        // "25.04.2031 18:30", as the clear test shows.
        EXPECT_NE(refusal->find(c.lock.site), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find(formatBlockUntil(c.lock.end, kRussian)), std::string::npos) << *refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockRule,
    testing::Values(
        RuleCase{"Unchanged", kUntil, {{"l.example", "2031-04-25 18:30", true}}, false},
        RuleCase{"Removed", kUntil, {{"other.example", "", true}}, true},
        RuleCase{"Disabled", kUntil, {{"l.example", "2031-04-25 18:30", false}}, true},
        RuleCase{"EarlierEnd", kUntil, {{"l.example", "2031-04-25 18:29", true}}, true},
        RuleCase{"LaterEnd", kUntil, {{"l.example", "2031-04-26 10:00", true}}, false},
        RuleCase{"MadePermanent", kUntil, {{"l.example", "", true}}, false},
        RuleCase{"MadeWeekly", kUntil, {{"l.example", "weekly 1111111 00:00-23:59", true}}, true},
        // The end as an older list or the user's format holds it, and the name in another case.
        RuleCase{"UserFormatSameEnd", kUntil, {{"L.Example", "25.04.2031 18:30", true}}, false},
        RuleCase{"OffRowThenHoldingRow", kUntil,
                 {{"l.example", "", false}, {"l.example", "2031-04-25 18:30", true}}, false},
        RuleCase{"OnlyTheTwinKept", kUntil, {{"www.l.example", "2031-04-25 18:30", true}}, true},
        RuleCase{"WeeklySameRule", kWeekly, {{"w.example", "weekly 1111100 09:00-18:00", true}}, false},
        RuleCase{"WeeklyOtherHours", kWeekly, {{"w.example", "weekly 1111100 09:00-17:00", true}}, true},
        RuleCase{"WeeklyMadePermanent", kWeekly, {{"w.example", "", true}}, false},
        RuleCase{"WeeklyRemoved", kWeekly, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An edit is refused for the locks its list keeps: a lock made over another list (one lock
// file per machine, a copied program folder with its own list) does not refuse every edit
// of this one, and a row that does not hold now is left to the keeper that puts it back.
TEST(LockRule, AnEditIsRefusedOnlyForLocksItsListKeeps)
{
    const std::vector<SiteEntry> thisList{{"other.example", "", true}};
    const std::vector<SiteEntry> locked{{"l.example", "2031-04-25 18:30", true}, {"other.example", "", true}};
    // thisList has no l.example row, so none of kUntil is kept.
    EXPECT_TRUE(locksKeptBy(walkOf(thisList), {kUntil}, kRussian).empty());
    const std::vector<SiteEntry> added{{"other.example", "", true}, {"new.example", "", true}};
    // With no kept locks, adding new.example to this list is not refused.
    EXPECT_FALSE(liftRefusal(walkOf(added), locksKeptBy(walkOf(thisList), {kUntil}, kRussian), kRussian));

    // `locked` has an l.example row and no w.example row, so only kUntil of the two is kept.
    const auto kept = locksKeptBy(walkOf(locked), {kUntil, kWeekly}, kRussian);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().site, "l.example");
    // Checked against thisList, the kept lock refuses, since its row is gone.
    EXPECT_TRUE(liftRefusal(walkOf(thisList), kept, kRussian)); // the locked row taken out
}

TEST(LockRule, ClearIsRefusedOnlyWhileALockHolds)
{
    EXPECT_FALSE(clearRefusal({}, kRussian));
    const auto refusal = clearRefusal({kUntil}, kRussian);
    ASSERT_TRUE(refusal);
    // The message shows the lock's end in the user's format.
    EXPECT_NE(refusal->find("25.04.2031 18:30"), std::string::npos) << *refusal;
}

// The clocks at 2031-04-01 12:00 local time, in boot "b1", 1000 s after it began.
platform::LockClockReading clockAt(const LocalDateTime& wall, std::int64_t boot = 1000, std::string id = "b1")
{
    // Wall instant from the local time, then the boot clock in seconds and the boot's id.
    return {platform::localToInstant(wall), boot, std::move(id)};
}
const LocalDateTime kNow{2031, 4, 1, 12, 0};

struct TermCase {
    const char* name;
    std::string block;
    bool enabled;
    bool refused;
};

class LockTerm : public testing::TestWithParam<TermCase> {};

TEST_P(LockTerm, AtMost31DaysOfAnEndOrAWeeklyRule)
{
    const TermCase& c = GetParam();
    // Counted from kNow, 2031-04-01 12:00. April has 30 days, so 31 days runs to 2031-05-02 12:00
    // and is allowed, while 12:01 is refused. An end that has passed, no end at all, a
    // switched-off row and a weekly rule that does not read are all refused.
    EXPECT_EQ(lockTermRefusal("t.example", c.block, c.enabled, clockAt(kNow), kRussian).has_value(), c.refused);
}

INSTANTIATE_TEST_SUITE_P(Locks, LockTerm,
                         testing::Values(TermCase{"TenMinutes", "2031-04-01 12:10", true, false},
                                         TermCase{"ExactlyThirtyOneDays", "2031-05-02 12:00", true, false},
                                         TermCase{"ThirtyOneDaysAndAMinute", "2031-05-02 12:01", true, true},
                                         TermCase{"ThirtyTwoDaysUserFormat", "03.05.2031 12:00", true, true},
                                         TermCase{"Passed", "2031-04-01 11:59", true, true},
                                         TermCase{"Permanent", "", true, true},
                                         TermCase{"SwitchedOff", "2031-04-01 12:10", false, true},
                                         TermCase{"Weekly", "weekly 1111100 09:00-18:00", true, false},
                                         TermCase{"WeeklyThatDoesNotRead", "weekly 11 09:00", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClockCase {
    const char* name;
    platform::LockClockReading now; // saved: 600 s left at kNow, boot 1000 of "b1"
    std::int64_t left;
};

class LockClock : public testing::TestWithParam<ClockCase> {};

TEST_P(LockClock, CountsTheBootClockNeverTheWallClockAlone)
{
    // Fields: site, block, 600 s remaining, wall instant at save, boot clock 1000, boot id "b1".
    const SiteLock lock{"t.example", "2031-04-01 12:10", 600, platform::localToInstant(kNow), 1000, "b1"};
    EXPECT_EQ(remainingAt(lock, GetParam().now), GetParam().left);
}

// With the same boot id, the boot clock counts: 1100 − 1000 = 100 s gone leaves 500, whatever the
// wall clock did. At 1700, 700 s have gone, so 0 is left, not −100. In SameIdSmallerBootClock the
// boot clock went back from 1000 to 10, and the result 480 is 600 minus the 120 s of wall time to
// 12:02.
INSTANTIATE_TEST_SUITE_P(
    Locks, LockClock,
    testing::Values(ClockCase{"HundredSecondsLater", clockAt({2031, 4, 1, 12, 1, 40}, 1100), 500},
                    ClockCase{"WallForwardADay", clockAt({2031, 4, 2, 12, 0}, 1100), 500},
                    ClockCase{"WallBackADay", clockAt({2031, 3, 31, 12, 0}, 1100), 500},
                    ClockCase{"RanOut", clockAt({2031, 4, 1, 12, 20}, 1700), 0},
                    // Another boot: the wall clock between the save and now, never negative.
                    ClockCase{"RestartedFiveMinutesLater", clockAt({2031, 4, 1, 12, 5}, 30, "b2"), 300},
                    ClockCase{"RestartedWithClockBack", clockAt({2031, 3, 31, 12, 0}, 30, "b2"), 600},
                    ClockCase{"RestartedADayLater", clockAt({2031, 4, 2, 12, 0}, 30, "b2"), 0},
                    ClockCase{"SameIdSmallerBootClock", clockAt({2031, 4, 1, 12, 2}, 10), 480}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LockFile, ReadsBackWhatItWrote)
{
    const std::vector<SiteLock> locks{{"a.example", "2031-04-01 12:10", 600, 1900000000, 1000, "b1"},
                                      {"w.example", "weekly 1111100 09:00-18:00", 0, 1900000000, 1000, "b1"}};
    // Reading back the text that locksText wrote must give the same locks, weekly lock and its 0
    // remaining included, and drop nothing.
    const LockFileReading reading = readLocksText(locksText(locks));
    EXPECT_EQ(reading.locks, locks);
    EXPECT_TRUE(reading.dropped.empty());
}

struct DamageCase {
    const char* name;
    std::string text;
    std::size_t kept;
};

class LockFileDamage : public testing::TestWithParam<DamageCase> {};

// A record that does not read drops its lock, with a line for the log; the others hold.
TEST_P(LockFileDamage, DropsTheLockAndSaysSo)
{
    // Each damaged text drops exactly one lock and gives one line for the log.
    const LockFileReading reading = readLocksText(GetParam().text);
    EXPECT_EQ(reading.locks.size(), GetParam().kept);
    EXPECT_EQ(reading.dropped.size(), 1u);
}

// Six tab-separated fields: site, ISO end, seconds remaining, wall instant, boot clock, boot id.
const std::string kGood = "a.example\t2031-04-01 12:10\t600\t1900000000\t1000\tb1\n";

// The first line carries the form's version. A "2" file keeps none of its locks and gives a single
// dropped line. 2678401 is 31 × 86400 + 1, one second over the 31-day term. The file wants the ISO
// end, so the user's format drops the record. Truncated ends in the middle of a field.
INSTANTIATE_TEST_SUITE_P(
    Locks, LockFileDamage,
    testing::Values(DamageCase{"Truncated", "vorlentix-locks 1\n" + kGood + "b.example\t2031-04-01 12:10\t60", 1},
                    DamageCase{"NotANumber", "vorlentix-locks 1\n" + kGood + "b.example\t2031-04-01 12:10\tx\t1\t1\tb1\n", 1},
                    DamageCase{"EndNotIso", "vorlentix-locks 1\n" + kGood + "b.example\t01.04.2031 12:10\t60\t1\t1\tb1\n", 1},
                    DamageCase{"OverTheTerm", "vorlentix-locks 1\n" + kGood + "b.example\t2031-04-01 12:10\t2678401\t1\t1\tb1\n", 1},
                    DamageCase{"NewerVersion", "vorlentix-locks 2\n" + kGood, 0},
                    DamageCase{"Garbage", std::string("\x7f" "ELF\x01\x02", 6), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LockFile, AnEmptyOrMissingFileHoldsNothingAndSaysNothing)
{
    // An empty text holds no lock and gives no line for the log.
    EXPECT_TRUE(readLocksText("").locks.empty());
    EXPECT_TRUE(readLocksText("").dropped.empty());
}

TEST(LocksAfterSave, SpentLocksGoWeeklyLocksStayWithTheirRule)
{
    const auto now = clockAt(kNow);
    // spent's end, 11:00, is before kNow. gone.example's rule has no row after the save. t.example
    // is about to be renewed.
    const std::vector<SiteLock> records{{"spent.example", "2031-04-01 11:00", 0, now.wall, now.boot, "b1"},
                                        {"w.example", "weekly 0000000 09:00-18:00", 0, now.wall, now.boot, "b1"},
                                        {"gone.example", "weekly 1000000 09:00-10:00", 0, now.wall, now.boot, "b1"},
                                        {"t.example", "2031-04-01 12:10", 600, now.wall, now.boot, "b1"}};
    const std::vector<SiteEntry> after{{"w.example", "weekly 0000000 09:00-18:00", true}, {"t.example", "2031-04-01 12:20", true}};
    // The renewed lock counts 12:00 to 12:20 from `now`, which gives the 1200 s checked below.
    const SiteLock renewed = newLock("t.example", "2031-04-01 12:20", now);
    // The spent record and the record with no row go. The weekly record kept by a matching row
    // stays first, and the renewed lock replaces t.example's old record.
    const auto kept = locksAfterSave(records, walkOf(after), {renewed}, now);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].site, "w.example");
    EXPECT_EQ(kept[1], renewed);
    EXPECT_EQ(renewed.remaining, 1200);
}

struct HoldCase {
    const char* name;
    std::vector<SiteEntry> rows;
    bool changes;
};

class HoldLockedRows : public testing::TestWithParam<HoldCase> {};

// What a hand edit of the list (or a wall clock set past the row's end) took from a held
// lock is put back: the row switched on, blocking until the lock's end.
TEST_P(HoldLockedRows, PutsTheRowBack)
{
    SiteRows rows(GetParam().rows);
    // Returns true only when it had to change a row. EndPassedByTheClock's end is a day before the
    // lock's, so it changes.
    EXPECT_EQ(holdLockedRows(rows, {kUntil}, kRussian), GetParam().changes);
    const HeldLock& lock = kUntil;
    bool held = false;
    // Afterwards at least one row must hold the lock, whichever case it started from.
    for (std::size_t i = 0; i < rows.size(); ++i)
        held = held || rowHolds(rows[i], lock, kRussian);
    EXPECT_TRUE(held);
}

INSTANTIATE_TEST_SUITE_P(Locks, HoldLockedRows,
                         testing::Values(HoldCase{"Holding", {{"l.example", "2031-04-25 18:30", true}}, false},
                                         HoldCase{"Removed", {{"x.example", "", true}}, true},
                                         HoldCase{"SwitchedOff", {{"l.example", "2031-04-25 18:30", false}}, true},
                                         HoldCase{"EndPassedByTheClock", {{"l.example", "2031-04-24 18:30", true}}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// On real files with the real clocks: a locked add, then what lifts it refused and nothing
// changed, a later end taken; the keeper's look puts back a line taken out by hand.
TEST(LockedFiles, TheEditsRefuseAndTheLookPutsTheLineBack)
{
    test::TempDir dir;
    BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    // The lock file lives in the temp folder.
    paths.lockFile = dir.file("state/locks");
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n");
    const auto inMinutes = [](int minutes) {
        // An end `minutes` after the real wall clock, in the stored form.
        return storedBlockUntil(platform::localTimeAt(platform::readLockClock().wall + minutes * 60));
    };
    std::string out, err;
    // A 10-minute add, which the edits below treat as locked.
    SiteCommand add{Edit::Add, "l.example", inMinutes(10), false, false, true};
    ASSERT_EQ(runEdit(paths, add, kRussian, out, err), kOk) << err;
    // The contents right after the add, to compare with once the refused edits have run.
    const std::string hosts = test::readBytes(paths.hosts.hosts), list = test::readBytes(paths.siteListFile);
    ASSERT_NE(hosts.find("127.0.0.1 l.example"), std::string::npos);

    const auto command = [](Edit edit, std::string site, std::optional<std::string> until = std::nullopt) {
        // The same commands with the last flags cleared.
        return SiteCommand{edit, std::move(site), std::move(until), false, false, false};
    };
    // Remove, disable, a 5-minute end (earlier than 10) and clear each lift the lock.
    for (const SiteCommand& lifting : {command(Edit::Remove, "l.example"), command(Edit::Disable, "l.example"),
                                       command(Edit::Add, "l.example", inMinutes(5)), command(Edit::Clear, "")}) {
        err.clear();
        EXPECT_EQ(runEdit(paths, lifting, kRussian, out, err), kFailure) << static_cast<int>(lifting.edit);
        // Each refusal carries the lock's phrase with its end.
        EXPECT_NE(err.find("закреплена до"), std::string::npos) << err;
    }
    // A list without l.example is refused too.
    EXPECT_EQ(applyList(paths, "other.example=hosts\n", kRussian, out, err), kFailure);
    // No refused edit or list may touch either file.
    EXPECT_EQ(test::readBytes(paths.hosts.hosts), hosts);
    EXPECT_EQ(test::readBytes(paths.siteListFile), list);

    SiteCommand later{Edit::Add, "l.example", inMinutes(20), false, false, true};
    // 20 minutes is later than 10, so the renewal is taken.
    EXPECT_EQ(runEdit(paths, later, kRussian, out, err), kOk) << err;
    SiteCommand tooLong{Edit::Add, "far.example", inMinutes(32 * 24 * 60), false, false, true};
    // 32 days is past the 31-day term.
    EXPECT_EQ(runEdit(paths, tooLong, kRussian, out, err), kFailure);

    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n");
    // The hand edit: l.example is taken out of both files.
    test::writeBytes(paths.siteListFile, "");
    const auto clock = platform::readLockClock();
    // A single pass of the keeper at the real clocks puts the line back in both files.
    keepOnce(paths, platform::localTimeAt(clock.wall), kRussian, clock);
    EXPECT_NE(test::readBytes(paths.hosts.hosts).find("127.0.0.1 l.example"), std::string::npos);
    EXPECT_NE(test::readBytes(paths.siteListFile).find("l.example="), std::string::npos);

    // Even a deleted hosts file is written again with the locked line.
    std::filesystem::remove(paths.hosts.hosts);
    keepOnce(paths, platform::localTimeAt(clock.wall), kRussian, clock);
    EXPECT_NE(test::readBytes(paths.hosts.hosts).find("127.0.0.1 l.example"), std::string::npos);

    // The wall clock a day ahead: the row's end has passed by it, the lock has not.
    auto ahead = clock;
    // 86400 s: the wall clock moves while the boot clock and id stay, so the lock still has its
    // time left.
    ahead.wall += 24 * 3600;
    keepOnce(paths, platform::localTimeAt(ahead.wall), kRussian, ahead);
    EXPECT_NE(test::readBytes(paths.hosts.hosts).find("127.0.0.1 l.example"), std::string::npos);
}

} // namespace
} // namespace vorlentix::keeper

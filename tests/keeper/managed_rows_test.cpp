// Managed rows on the keeper's side: applied as locks with no end, the stronger of the user's
// block and the policy's kept, dropped rows taken out only where the keeper had put them; and
// the one lock rule refusing what would lift them.
#include "keeper/managed_rows.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlentix::keeper {
namespace {

using test::kRussian;

// Fixed clock for every case: 2031-04-23 12:00, before kUntil's end, so kUntil still blocks here.
const LocalDateTime kNow{2031, 4, 23, 12, 0};
// A policy row with no end; the cases treat it as stronger than any end a user sets.
const ManagedSite kForEver{"m.example", ""};
// A policy row ending 2031-04-25 18:30, two days after kNow.
const ManagedSite kUntil{"m.example", "2031-04-25 18:30"};

// One pass of applyManaged: the user's rows and the records of the last pass go in, and the
// expected rows and the new records come out.
struct ApplyCase {
    const char* name;
    std::vector<SiteEntry> rows;
    std::vector<ManagedRecord> before;
    std::vector<ManagedSite> policy;
    std::vector<SiteEntry> after;
    // The bool of each record says whether the keeper put the row, so only such rows are taken out
    // once the policy drops them.
    std::vector<ManagedRecord> records;
};

class ApplyManaged : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyManaged, KeepsTheStrongerBlockAndTakesOutOnlyWhatItPut)
{
    const ApplyCase& c = GetParam();
    SiteRows rows(c.rows);
    bool changed = false;
    // changed is an out flag the call sets.
    const auto records = applyManaged(rows, c.before, c.policy, kNow, kRussian, changed);
    EXPECT_EQ(rows.toVector(), c.after);
    EXPECT_EQ(records, c.records);
    // changed must be true exactly when the rows differ from the input, not merely when the policy
    // is non-empty.
    EXPECT_EQ(changed, rows.toVector() != c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Managed, ApplyManaged,
    testing::Values(
        ApplyCase{"Added", {{"u.example", "", true}}, {}, {kForEver},
                  {{"u.example", "", true}, {"m.example", "", true}}, {{kForEver, true}}},
        ApplyCase{"UsersOffRowSwitchedOn", {{"m.example", "", false}}, {}, {kForEver},
                  {{"m.example", "", true}}, {{kForEver, true}}},
        ApplyCase{"UsersEndWeakerThanForEver", {{"m.example", "2031-04-24 10:00", true}}, {}, {kForEver},
                  {{"m.example", "", true}}, {{kForEver, true}}},
        ApplyCase{"UsersForEverStrongerThanAnEnd", {{"m.example", "", true}}, {}, {kUntil},
                  {{"m.example", "", true}}, {{kUntil, false}}},
        ApplyCase{"UsersLaterEndKept", {{"m.example", "2031-05-01 00:00", true}}, {}, {kUntil},
                  {{"m.example", "2031-05-01 00:00", true}}, {{kUntil, false}}},
        ApplyCase{"DroppedRowTheKeeperPutGoes", {{"m.example", "", true}, {"u.example", "", true}},
                  {{kForEver, true}}, {}, {{"u.example", "", true}}, {}},
        ApplyCase{"DroppedRowOfTheUsersStays", {{"m.example", "", true}}, {{kForEver, false}}, {},
                  {{"m.example", "", true}}, {}},
        ApplyCase{"StillHeldStaysOwned", {{"m.example", "", true}}, {{kForEver, true}}, {kForEver},
                  {{"m.example", "", true}}, {{kForEver, true}}}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

TEST(ManagedRows, RecordFileReadsBackAndSkipsDamage)
{
    // The second record holds a weekly rule as its end text, so round-tripping covers more than
    // dates.
    const std::vector<ManagedRecord> records{{kForEver, true}, {{"w.example", "weekly 1111100 09:00-18:00"}, false}};
    EXPECT_EQ(readManagedText(managedText(records)), records);
    // Only the well-formed y.example row survives: the row lacking its flag and the row lacking a
    // site are skipped, with "hosts" read back as no end and "1" as put by the keeper.
    EXPECT_EQ(readManagedText("vorlentix-managed 1\nx.example\thosts\n\tyes\ny.example\thosts\t1\n"),
              (std::vector<ManagedRecord>{{{"y.example", ""}, true}}));
    // A header of an unknown version makes the whole text read as empty.
    EXPECT_TRUE(readManagedText("vorlentix-managed 9\ny.example\thosts\t1\n").empty());
}

TEST(ManagedRows, RefusedByTheLockRuleWithTheAdministratorNamed)
{
    // One lock comes back for each record here, whichever side owns its row.
    const auto held = managedLocks({{kForEver, true}, {kUntil, false}}, kNow);
    ASSERT_EQ(held.size(), 2u);
    const auto walk = [](std::vector<SiteEntry> rows) -> RowWalk {
        // The rows are captured by value, so each walk owns its copy.
        return [rows](const std::function<void(const RowView&)>& visit) {
            for (const SiteEntry& row : rows)
                visit(RowView{row.site, row.blockUntil.view(), row.enabled});
        };
    };
    // A switched-on row with no end keeps the no-end lock, so there is nothing to refuse.
    EXPECT_FALSE(liftRefusal(walk({{"m.example", "", true}}), {held[0]}, kRussian));
    // A missing row, a switched-off one, or any end at all, even one in 2099, lifts a no-end lock.
    for (const auto& rows : std::vector<std::vector<SiteEntry>>{
             {}, {{"m.example", "", false}}, {{"m.example", "2099-01-01 00:00", true}}}) {
        const auto refusal = liftRefusal(walk(rows), {held[0]}, kRussian);
        ASSERT_TRUE(refusal);
        // The refusal must say the block was set by the administrator.
        EXPECT_NE(refusal->find("задана администратором"), std::string::npos) << *refusal;
    }
    // An end the policy set: a later end of the user's holds, an earlier one does not.
    EXPECT_FALSE(liftRefusal(walk({{"m.example", "2031-04-26 00:00", true}}), {held[1]}, kRussian));
    // 18:00 is half an hour before the policy's 18:30, so this is refused.
    EXPECT_TRUE(liftRefusal(walk({{"m.example", "2031-04-25 18:00", true}}), {held[1]}, kRussian));
    // Its line is due while it blocks only; the lock stays after its end.
    EXPECT_TRUE(held[1].lined);
    // At 2031-04-26 00:00 the 18:30 end has passed: the lock is still returned, but it is no
    // longer lined.
    EXPECT_FALSE(managedLocks({{kUntil, false}}, {2031, 4, 26, 0, 0}).front().lined);
}

} // namespace
} // namespace vorlentix::keeper

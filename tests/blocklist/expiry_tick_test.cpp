// The minute tick's decision: write while a temporary block is pending, and once more when
// an expired one still has its line in the hosts file.
#include "blocklist/block_session.h"
#include "blocklist/errors.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlentix {
namespace {

using test::kRussian;

const LocalDateTime kNow{2024, 6, 1, 12, 0, 0};
const std::string kPending = "01.06.2024 12:01";
const std::string kExpired = "01.06.2024 12:00";
// kNow is a Saturday noon.
const std::string kOpen = "weekly 0000011 11:00-13:00";
const std::string kShut = "weekly 1111100 09:00-18:00";

struct TickCase {
    const char* name;
    std::vector<SiteEntry> entries;
    std::vector<std::string> lined;
    bool writes;
};

class Tick : public testing::TestWithParam<TickCase> {};

TEST_P(Tick, Decides)
{
    const TickCase& c = GetParam();
    BlockSession session;
    session.entries = c.entries;
    session.linedSites = StringList::of(c.lined);
    EXPECT_EQ(tickWrites(session, kNow, kRussian), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    ExpiryTick, Tick,
    testing::Values(
        TickCase{"EmptyList", {}, {}, false},
        TickCase{"OnlyPermanent", {permanentEntry("a.com"), permanentEntry("b.com", false)}, {}, false},
        TickCase{"Pending", {permanentEntry("a.com"), {"t.com", kPending, true}}, {}, true},
        // The check box is not looked at for a pending entry.
        TickCase{"PendingSwitchedOff", {{"t.com", kPending, false}}, {}, true},
        TickCase{"ExpiredWithoutLine", {{"t.com", kExpired, true}}, {}, false},
        TickCase{"ExpiredWithLine", {{"t.com", kExpired, true}}, {"t.com"}, true},
        TickCase{"ExpiredWithLineSwitchedOff", {{"t.com", kExpired, false}}, {"t.com"}, false},
        TickCase{"ExpiredOtherSiteLined", {{"t.com", kExpired, true}}, {"u.com"}, false},
        // Sites are known by their trimmed text.
        TickCase{"ExpiredWithLineBlanks", {{" t.com ", kExpired, true}}, {"t.com"}, true},
        // Another entry keeps the site blocked: the line stays, and writing would change
        // nothing every minute from now on.
        TickCase{"ExpiredButPermanentTwin", {{"t.com", kExpired, true}, permanentEntry("t.com")}, {"t.com"}, false},
        TickCase{"ExpiredTwinSwitchedOff", {{"t.com", kExpired, true}, permanentEntry("t.com", false)}, {"t.com"}, true},
        // A text that does not read is passed over: it never holds up the other rows.
        TickCase{"UnreadableBeforePending", {{"x.com", "garbage", false}, {"t.com", kPending, true}}, {}, true},
        TickCase{"UnreadableBeforeExpired", {{"x.com", "garbage", true}, {"t.com", kExpired, true}}, {"t.com"}, true},
        TickCase{"UnreadableAfterPending", {{"t.com", kPending, true}, {"x.com", "garbage", true}}, {}, true},
        TickCase{"ErrorEntry", {errorEntry()}, {}, false},
        // A weekly row writes at its edges only, not every minute of its window.
        TickCase{"WeeklyOpenWithoutLine", {{"w.com", kOpen, true}}, {}, true},
        TickCase{"WeeklyOpenWithLine", {{"w.com", kOpen, true}}, {"w.com"}, false},
        TickCase{"WeeklyOpenUnicodeRowAsciiLine", {{"сайт.рф", kOpen, true}}, {"xn--80aswg.xn--p1ai"}, false},
        TickCase{"WeeklyShutWithLine", {{"w.com", kShut, true}}, {"w.com"}, true},
        TickCase{"WeeklyShutWithoutLine", {{"w.com", kShut, true}}, {}, false},
        TickCase{"WeeklyShutButPermanentTwin", {{"w.com", kShut, true}, permanentEntry("w.com")}, {"w.com"}, false},
        TickCase{"WeeklyShutButOpenTwin", {{"w.com", kShut, true}, {"w.com", kOpen, true}}, {"w.com"}, false},
        TickCase{"WeeklySwitchedOff", {{"w.com", kOpen, false}}, {}, false},
        TickCase{"WeeklyUnreadable", {{"w.com", "weekly 0000000 11:00-13:00", true}}, {}, false},
        TickCase{"WeeklyOpenNoSite", {{"a.com b.com", kOpen, true}}, {}, false}),
    [](const testing::TestParamInfo<TickCase>& info) { return info.param.name; });

} // namespace
} // namespace vorlentix

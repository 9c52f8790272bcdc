/*
 * Tests WeeklyRule, stored as "weekly" plus seven day flags starting with Monday and a start-end
 * time. The rule answers whether a local date and time falls in a block, and when that answer next
 * changes. The helper rule() reads the stored form and fails the test if it is refused. Further
 * tests cover exact round trips of the stored form, parseWeeklyInput on what users type, and
 * describeWeeklyRule's day names. Clock-change cases run under test::BerlinTime and are skipped
 * where the local zone lacks those changes.
 */
#include "blocklist/weekly_rule.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorlentix {
namespace {

using test::BerlinTime;

LocalDateTime at(int y, int mo, int d, int h = 0, int mi = 0)
{
    // Seconds are fixed at zero, and hour and minute default to midnight.
    return LocalDateTime{y, mo, d, h, mi, 0};
}

WeeklyRule rule(std::string_view stored)
{
    auto read = readWeeklyRule(stored);
    EXPECT_TRUE(read) << stored;
    // A refused form records a failure but still returns a default rule, so the caller's checks go
    // on and report too.
    return read.value_or(WeeklyRule{});
}

// A June week without a change of the clocks: Monday 3 June 2030 to Monday 10 June.
TEST(WeeklyRule, BlocksInsideItsWindowAndNamesTheNextChange)
{
    struct Case {
        const char* stored;
        LocalDateTime now;
        bool blocks;
        LocalDateTime next;
    };
    // A window belongs to the day it starts on. When its end is at or before its start, it runs
    // into the next day, and the end minute itself is outside, so 00:00-23:59 is free at 23:59.
    // For example, the Monday-only 22:00-07:00 rule is free at Tuesday 23:00 and next blocks the
    // following Monday at 22:00.
    const Case cases[] = {
        {"weekly 1111100 09:00-18:00", at(2030, 6, 3, 8, 59), false, at(2030, 6, 3, 9, 0)},
        {"weekly 1111100 09:00-18:00", at(2030, 6, 3, 9, 0), true, at(2030, 6, 3, 18, 0)},
        {"weekly 1111100 09:00-18:00", at(2030, 6, 7, 17, 59), true, at(2030, 6, 7, 18, 0)},
        {"weekly 1111100 09:00-18:00", at(2030, 6, 7, 18, 0), false, at(2030, 6, 10, 9, 0)},
        {"weekly 1111100 09:00-18:00", at(2030, 6, 8, 12, 0), false, at(2030, 6, 10, 9, 0)},
        // Across midnight: Monday night belongs to Monday, until Tuesday 07:00.
        {"weekly 1000000 22:00-07:00", at(2030, 6, 3, 23, 0), true, at(2030, 6, 4, 7, 0)},
        {"weekly 1000000 22:00-07:00", at(2030, 6, 4, 6, 59), true, at(2030, 6, 4, 7, 0)},
        {"weekly 1000000 22:00-07:00", at(2030, 6, 4, 23, 0), false, at(2030, 6, 10, 22, 0)},
        {"weekly 1000000 22:00-07:00", at(2030, 6, 3, 6, 0), false, at(2030, 6, 3, 22, 0)},
        // The week's wrap: Sunday night runs into Monday.
        {"weekly 0000001 22:00-07:00", at(2030, 6, 10, 6, 0), true, at(2030, 6, 10, 7, 0)},
        {"weekly 0000001 22:00-07:00", at(2030, 6, 9, 21, 59), false, at(2030, 6, 9, 22, 0)},
        // An end at 00:00 is the next day's midnight.
        {"weekly 0000100 20:00-00:00", at(2030, 6, 7, 23, 59), true, at(2030, 6, 8, 0, 0)},
        {"weekly 0000100 20:00-00:00", at(2030, 6, 8, 0, 0), false, at(2030, 6, 14, 20, 0)},
        {"weekly 0100000 00:00-01:00", at(2030, 6, 4, 0, 0), true, at(2030, 6, 4, 1, 0)},
        {"weekly 1111111 00:00-23:59", at(2030, 6, 5, 23, 59), false, at(2030, 6, 6, 0, 0)},
        // Every night: one block's end is not mistaken for the next one's start.
        {"weekly 1111111 22:00-07:00", at(2030, 6, 5, 12, 0), false, at(2030, 6, 5, 22, 0)},
        {"weekly 1111111 22:00-07:00", at(2030, 6, 6, 0, 30), true, at(2030, 6, 6, 7, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " at " + std::to_string(c.now.day) + " " + std::to_string(c.now.hour) +
                     ":" + std::to_string(c.now.minute));
        const WeeklyRule weekly = rule(c.stored);
        EXPECT_EQ(weekly.isBlocking(c.now), c.blocks);
        const auto next = weekly.nextChange(c.now);
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, c.next);
        // Besides matching the expected time, the state at next must differ from the state now, so
        // nextChange never names a moment where nothing changes.
        EXPECT_NE(weekly.isBlocking(*next), c.blocks);
    }
}

// Berlin, 31 March 2030: 02:00 becomes 03:00. 27 October 2030: 03:00 becomes 02:00 again.
TEST(WeeklyRule, FollowsTheWallClockWhenTheClocksChange)
{
    BerlinTime berlin;
    // berlin is held for the rest of the test. When BerlinTime::active() is false the cases cannot
    // hold, so the test is skipped.
    if (!BerlinTime::active())
        GTEST_SKIP() << "the local time zone does not change its clocks on those nights";
    constexpr std::int64_t forward = 1901149200;   // 31 March, 01:00 UTC
    constexpr std::int64_t back = BerlinTime::kBack; // 27 October, 01:00 UTC
    // From here, firstPass + 1200 is 02:20 in the hour's first pass, and back + 1200 is the same
    // wall time in its second pass.
    constexpr std::int64_t firstPass = back - 3600;  // 02:00 summer time
    struct Case {
        const char* stored;
        std::int64_t now;
        bool blocks;
        std::int64_t next;
    };
    // Instants are seconds since the epoch. For example, 02:30-05:00 blocks from forward, the
    // first minute after the skipped hour, and ends at 05:00 summer time, 7200 seconds later.
    // Expectations a week away are built with localToInstant from a wall time.
    const Case cases[] = {
        // A start the clocks skip begins at the next minute that exists.
        {"weekly 0000001 02:30-05:00", forward - 1, false, forward},
        {"weekly 0000001 02:30-05:00", forward, true, forward + 2 * 3600},
        {"weekly 0000001 01:00-02:30", forward - 1, true, forward},
        // A window wholly inside the skipped hour does not block that night at all.
        {"weekly 0000001 02:15-02:45", forward - 1, false,
         platform::localToInstant(at(2030, 4, 7, 2, 15))},
        // The hour that comes twice: its edges happen in its first pass only.
        {"weekly 0000001 02:15-02:45", firstPass + 1200, true, firstPass + 2700},
        {"weekly 0000001 02:15-02:45", back + 1200, false, platform::localToInstant(at(2030, 11, 3, 2, 15))},
        {"weekly 0000001 02:30-08:00", back + 600, true, back + 6 * 3600},
        {"weekly 0000001 02:30-08:00", firstPass + 600, false, firstPass + 1800},
        {"weekly 0000010 22:00-02:30", firstPass + 600, true, firstPass + 1800},
        {"weekly 0000010 22:00-02:30", back + 600, false, platform::localToInstant(at(2030, 11, 2, 22, 0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " at " + std::to_string(c.now));
        const WeeklyRule weekly = rule(c.stored);
        // The wall time is derived from the instant, while next is compared by its instant,
        // because a wall time alone is ambiguous in the doubled hour.
        const LocalDateTime now = platform::localTimeAt(c.now);
        EXPECT_EQ(weekly.isBlocking(now), c.blocks);
        const auto next = weekly.nextChange(now);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->instant, c.next);
    }
}

TEST(WeeklyRule, StoredFormReadsBackExactly)
{
    // Each accepted form prints back unchanged. The refused list requires lowercase "weekly",
    // exactly seven 0/1 flags with at least one 1, two-digit times from 00:00 to 23:59, a hyphen
    // between two different times, and nothing after them.
    for (const char* stored : {"weekly 1111100 09:00-18:00", "weekly 0000001 22:00-07:00",
                               "weekly 1111111 00:00-23:59", "weekly 0100000 23:59-00:00"}) {
        SCOPED_TRACE(stored);
        const auto read = readWeeklyRule(stored);
        ASSERT_TRUE(read);
        EXPECT_EQ(weeklyRuleText(*read), stored);
    }
    for (const char* refused : {"weekly 0000000 09:00-18:00", "weekly 1111100 09:00-09:00", "weekly 1111100 9:00-18:00",
                                "weekly 11111002 09:00-18:00", "weekly 1111100 24:00-18:00", "weekly 1111100 09:60-18:00",
                                "Weekly 1111100 09:00-18:00", "weekly 1111100 09:00-18:00 ", "weekly 2111100 09:00-18:00",
                                "weekly 1111100 09:00_18:00", "weekly", "25.04.2031 18:30"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(readWeeklyRule(refused));
    }
}

TEST(WeeklyRule, ReadsWhatUsersTypeAndSaysWhatIsWrong)
{
    struct Case {
        const char* typed;
        std::optional<const char*> stored; // nothing: refused
    };
    // Typed input is looser than the stored form: case, extra spaces, one-digit hours, Russian day
    // names, comma lists, daily words, and ranges that wrap past Sunday are all accepted. For
    // example, fri-mon gives Friday through Monday, 1000111.
    const Case cases[] = {
        {"mon-fri 09:00-18:00", "weekly 1111100 09:00-18:00"},
        {"  Mon-Fri   9:00-18:00 ", "weekly 1111100 09:00-18:00"},
        {"Пн-Пт 09:00-18:00", "weekly 1111100 09:00-18:00"},
        {"ПН,ср,Пятница 10:00-11:00", "weekly 1010100 10:00-11:00"},
        {"sat,sun 22:00-7:00", "weekly 0000011 22:00-07:00"},
        {"fri-mon 10:00-11:00", "weekly 1000111 10:00-11:00"},
        {"daily 22:00-07:00", "weekly 1111111 22:00-07:00"},
        {"ежедневно 00:00-06:00", "weekly 1111111 00:00-06:00"},
        {"", std::nullopt},
        {"mon", std::nullopt},
        {"xyz 09:00-18:00", std::nullopt},
        {"mon-fri 09:00", std::nullopt},
        {"mon-fri 9-18", std::nullopt},
        {"mon-fri 09:00-09:00", std::nullopt},
        {"mon-fri 25:00-26:00", std::nullopt},
        {"mon-xyz 09:00-18:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.stored) {
            EXPECT_EQ(weeklyRuleText(parseWeeklyInput(c.typed)), *c.stored);
        } else {
            // A refusal must come as a ConversionError with a non-empty message, not as a quiet
            // default.
            try {
                parseWeeklyInput(c.typed);
                ADD_FAILURE() << "accepted";
            } catch (const ConversionError& error) {
                EXPECT_FALSE(std::string(error.what()).empty());
            }
        }
    }
}

TEST(WeeklyRule, DescribesItselfForTheList)
{
    struct Case {
        const char* stored;
        const char* shown;
    };
    // A run of three or more consecutive days is joined with a hyphen, and other days are listed
    // with commas. So in 1101111, Monday and Tuesday stay two separate names.
    const Case cases[] = {
        {"weekly 1111100 09:00-18:00", "Пн-Пт 09:00-18:00"},
        {"weekly 0000011 22:00-07:00", "Сб, Вс 22:00-07:00"},
        {"weekly 1111111 00:00-06:00", "Пн-Вс 00:00-06:00"},
        {"weekly 1010100 10:00-11:00", "Пн, Ср, Пт 10:00-11:00"},
        {"weekly 1101111 10:00-11:00", "Пн, Вт, Чт-Вс 10:00-11:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeWeeklyRule(rule(c.stored)), c.shown);
}

} // namespace
} // namespace vorlentix

#include "blocklist/date_time.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vorlentix {
namespace {

using test::kRussian;
using test::kUsEnglish;
using test::BerlinTime;

LocalDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return LocalDateTime{y, mo, d, h, mi, s};
}

TEST(DateTime, ReadsTextsTheWayPeopleTypeThem)
{
    struct Case {
        const char* text;
        const DateFormat& format;
        LocalDateTime value;
    };
    const Case cases[] = {
        {"25.04.2014 18:30", kRussian, at(2014, 4, 25, 18, 30)},
        {"25.04.2014 18:30:15", kRussian, at(2014, 4, 25, 18, 30, 15)},
        {"5.4.2014 8:05", kRussian, at(2014, 4, 5, 8, 5)},
        {"05.04.14 08:05", kRussian, at(2014, 4, 5, 8, 5)},
        {"25.04.2014", kRussian, at(2014, 4, 25)},
        {"  25.04.2014   18:30  ", kRussian, at(2014, 4, 25, 18, 30)},
        {"31.12.2099 23:59:59", kRussian, at(2099, 12, 31, 23, 59, 59)},
        {"01.01.2000 0:00", kRussian, at(2000, 1, 1)},
        {"29.02.2016 12:00", kRussian, at(2016, 2, 29, 12)},
        {"29.02.2000 12:00", kRussian, at(2000, 2, 29, 12)},
        {"04/25/2014 18:30", kUsEnglish, at(2014, 4, 25, 18, 30)},
        {"4/5/2014 6:30", kUsEnglish, at(2014, 4, 5, 6, 30)},
        {"12/31/14", kUsEnglish, at(2014, 12, 31)},
        {"02/29/2016 23:59:30", kUsEnglish, at(2016, 2, 29, 23, 59, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDateTime(c.text, c.format), c.value);
    }
}

TEST(DateTime, RefusesWhatIsNoRealDateAndTime)
{
    struct Case {
        const char* text;
        const DateFormat& format;
    };
    const Case cases[] = {
        {"", kRussian},
        {"   ", kRussian},
        {"hosts", kRussian},
        {" hosts", kRussian},
        {"<постоянно>", kRussian},
        {"Щелкните по ошибке чтобы устранить ее", kRussian},
        {"31.04.2014 10:00", kRussian},
        {"29.02.2015 10:00", kRussian},
        {"29.02.2100 10:00", kRussian},
        {"00.04.2014", kRussian},
        {"25.00.2014", kRussian},
        {"25.13.2014", kRussian},
        {"25.04.2014 24:00", kRussian},
        {"25.04.2014 18:60", kRussian},
        {"25.04.2014 18:30:60", kRussian},
        {"25.04.2014 18", kRussian},
        {"25.04.2014 18:30 x", kRussian},
        {"25.04.2014T18:30", kRussian},
        {"25.04.201", kRussian},
        {"25.04.20145", kRussian},
        {"125.04.2014", kRussian},
        {"25.04", kRussian},
        {"25-04-2014", kRussian},
        {"25/04/2014", kRussian},
        {"25.04.2014 -1:30", kRussian},
        {"+5.04.2014", kRussian},
        // The US reading of a Russian text: month 25.
        {"25/04/2014 18:30", kUsEnglish},
        {"04.25.2014 18:30", kUsEnglish},
        {"02/30/2016", kUsEnglish},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW(parseDateTime(c.text, c.format), ConversionError);
    }
}

TEST(DateTime, ConversionErrorQuotesTheText)
{
    try {
        parseDateTime("31.04.2014 10:00", kRussian);
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "'31.04.2014 10:00' is not a valid date and time");
    }
}

TEST(DateTime, ParsesATimeAlone)
{
    EXPECT_EQ(parseTime("18:30", kRussian).hour, 18);
    EXPECT_EQ(parseTime("18:30", kRussian).minute, 30);
    EXPECT_EQ(parseTime("8:05:09", kUsEnglish).second, 9);
    EXPECT_THROW(parseTime("25:00", kRussian), ConversionError);
    EXPECT_THROW(parseTime("noon", kRussian), ConversionError);
}

TEST(DateTime, FormatsTwoDigitFieldsInTheLocaleOrder)
{
    const LocalDateTime value = at(2014, 4, 5, 8, 3, 59);
    EXPECT_EQ(formatDate(value, kRussian), "05.04.2014");
    EXPECT_EQ(formatDate(value, kUsEnglish), "04/05/2014");
    EXPECT_EQ(formatTime(value, kRussian), "08:03");
    EXPECT_EQ(formatBlockUntil(value, kRussian), "05.04.2014 08:03");
    EXPECT_EQ(formatBlockUntil(value, kUsEnglish), "04/05/2014 08:03");
    EXPECT_EQ(formatBlockUntil(at(2014, 12, 25, 18, 30), kRussian), "25.12.2014 18:30");
}

TEST(DateTime, FormattedTextReadsBack)
{
    for (const auto* format : {&kRussian, &kUsEnglish}) {
        for (LocalDateTime value : {at(2014, 4, 25, 18, 30), at(2024, 2, 29, 0, 0), at(2030, 12, 31, 23, 59)})
            EXPECT_EQ(parseDateTime(formatBlockUntil(value, *format), *format), value);
    }
}

// Ends are stored in ISO 8601, whoever writes them: every reader takes the same moment
// back, whatever its own day/month order and separators.
TEST(DateTime, StoredEndsReadTheSameInEveryFormat)
{
    const DateFormat isoLocale{DateFormat::Order::YearMonthDay, "-", ":"};
    const DateFormat equalsSeparated{DateFormat::Order::DayMonthYear, "=", "."};
    EXPECT_EQ(storedBlockUntil(at(2031, 4, 25, 18, 30)), "2031-04-25 18:30");
    EXPECT_EQ(storedBlockUntil(at(2027, 12, 1, 9, 5, 7)), "2027-12-01 09:05:07");
    for (const LocalDateTime value : {at(2027, 12, 1, 10, 0), at(2031, 4, 25, 18, 30), at(2030, 1, 2, 3, 4, 5)})
        for (const DateFormat* format : {&kRussian, &kUsEnglish, &isoLocale, &equalsSeparated}) {
            SCOPED_TRACE(storedBlockUntil(value));
            EXPECT_EQ(readBlockUntil(storedBlockUntil(value), *format), value);
        }
}

// A row of an older list holds its writer's locale form: read as before, in the format at
// hand first, and written back in ISO 8601; what is ISO 8601 already (in any of its forms),
// a weekly rule and a text that does not read stay as they are.
TEST(DateTime, OlderEndsAreWrittenBackInIso)
{
    const DateFormat britishEnglish{DateFormat::Order::DayMonthYear, "/", ":"};
    const DateFormat equalsSeparated{DateFormat::Order::DayMonthYear, "=", ":"};
    const DateFormat dutch{DateFormat::Order::DayMonthYear, "-", ":"};
    struct Case {
        const char* stored;
        const DateFormat& format;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"25.04.2031 18:30", kRussian, "2031-04-25 18:30"},
        {"25.04.2031 18:30", kUsEnglish, "2031-04-25 18:30"}, // the common day-first form
        {"04/25/2031 18:30", kRussian, "2031-04-25 18:30"},   // the common month-first form
        {"01/12/2027 10:00", kUsEnglish, "2027-01-12 10:00"},
        {"01/12/2027 10:00", britishEnglish, "2027-12-01 10:00"},
        {"25=04=2031 18:30", equalsSeparated, "2031-04-25 18:30"},
        {"25=04=2031 18:30", kRussian, std::nullopt},
        {"25-03-31 10:00", dutch, "2031-03-25 10:00"}, // a two-digit year is never ISO's
        {"5.4.2031 8:05:09", kRussian, "2031-04-05 08:05:09"},
        {"2031-04-25T18:30", kRussian, std::nullopt},
        {"2031-04-25 18:30:00", kRussian, std::nullopt},
        {"2031-04-25 18:30", kUsEnglish, std::nullopt},
        {"31.02.2030 10:00", kRussian, std::nullopt},
        {"weekly 1111100 09:00-18:00", kRussian, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(restoredBlockUntil(c.stored, c.format), c.written);
    }
}

// The window and the tool show an end in the user's format, whatever form it is stored in.
TEST(DateTime, EndsAreShownInTheUsersFormat)
{
    struct Case {
        const char* stored;
        const DateFormat& format;
        const char* shown;
    };
    const Case cases[] = {
        {"2031-04-25 18:30", kRussian, "25.04.2031 18:30"},
        {"2031-04-25 18:30", kUsEnglish, "04/25/2031 18:30"},
        {"25.04.2031 18:30", kUsEnglish, "04/25/2031 18:30"},
        {"31.02.2030 10:00", kUsEnglish, "31.02.2030 10:00"},
        {"weekly 1111100 09:00-18:00", kRussian, "weekly 1111100 09:00-18:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(shownBlockUntil(c.stored, c.format), c.shown);
    }
}

TEST(DateTime, BlocksStrictlyBeforeTheMoment)
{
    const LocalDateTime until = at(2014, 4, 25, 18, 30);
    EXPECT_TRUE(siteNeededBlock("a.com", until, at(2014, 4, 25, 18, 29, 59)));
    EXPECT_FALSE(siteNeededBlock("a.com", until, until));
    EXPECT_FALSE(siteNeededBlock("a.com", until, at(2014, 4, 25, 18, 30, 1)));
    EXPECT_TRUE(siteNeededBlock("", until, at(2013, 12, 31, 23, 59, 59)));
    // Field order matters, not the sum: an earlier year with a later month is still earlier.
    EXPECT_TRUE(siteNeededBlock("a.com", at(2015, 1, 1), at(2014, 12, 31, 23, 59, 59)));
}

TEST(DateTime, KnowsTheCalendar)
{
    EXPECT_TRUE(isValidDate(2024, 2, 29));
    EXPECT_TRUE(isValidDate(2000, 2, 29));
    EXPECT_FALSE(isValidDate(1900, 2, 29));
    EXPECT_FALSE(isValidDate(2023, 2, 29));
    EXPECT_TRUE(isValidDate(2023, 12, 31));
    EXPECT_FALSE(isValidDate(2023, 11, 31));
    EXPECT_FALSE(isValidDate(2023, 13, 1));
    EXPECT_FALSE(isValidDate(2023, 0, 1));
    EXPECT_FALSE(isValidDate(2023, 1, 0));
}

// Last Sunday of October: 02:00 to 03:00 comes twice. A block that ended at 02:30 in the
// first pass of that hour stays ended in the second.
TEST(DateTime, AnEndedBlockStaysEndedWhenTheClocksGoBack)
{
    BerlinTime berlin;
    if (!BerlinTime::active())
        GTEST_SKIP() << "the local time zone does not put its clocks back that night";
    constexpr std::int64_t back = BerlinTime::kBack;
    const LocalDateTime until = parseDateTime("27.10.2030 02:30", kRussian);
    struct Case {
        std::int64_t now;
        LocalDateTime wall; // what the clock on the wall shows
        bool blocks;
    };
    const Case cases[] = {
        {back - 3600, at(2030, 10, 27, 2, 0), true},      // 02:00 summer time
        {back - 1801, at(2030, 10, 27, 2, 29, 59), true}, // a second before the end
        {back - 1800, at(2030, 10, 27, 2, 30), false},    // the end
        {back - 60, at(2030, 10, 27, 2, 59), false},
        {back, at(2030, 10, 27, 2, 0), false}, // 02:00 again, winter time: still ended
        {back + 1200, at(2030, 10, 27, 2, 20), false},
        {back + 3600, at(2030, 10, 27, 3, 0), false},
        {back - 2 * 86400, at(2030, 10, 25, 3, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        const LocalDateTime now = platform::localTimeAt(c.now);
        EXPECT_EQ(now, c.wall);
        EXPECT_EQ(siteNeededBlock("x.com", until, now), c.blocks);
    }
    // A time of the hour that comes twice names its first moment; one after it is plain.
    EXPECT_EQ(platform::localToInstant(until), back - 1800);
    EXPECT_EQ(platform::localToInstant(at(2030, 10, 27, 3, 30)), back + 5400);
}

// Last Sunday of March: 02:00 to 03:00 never comes. An end inside it ends when the clocks
// jump past it.
TEST(DateTime, AnEndTheClocksSkipEndsWhenTheyJump)
{
    BerlinTime berlin;
    if (!BerlinTime::active())
        GTEST_SKIP() << "the local time zone does not put its clocks back that night";
    constexpr std::int64_t forward = 1901149200; // 2030-03-31 01:00 UTC: 02:00 becomes 03:00
    const LocalDateTime until = parseDateTime("31.03.2030 02:30", kRussian);
    EXPECT_EQ(platform::localToInstant(until), forward);
    EXPECT_TRUE(siteNeededBlock("x.com", until, platform::localTimeAt(forward - 1)));
    EXPECT_FALSE(siteNeededBlock("x.com", until, platform::localTimeAt(forward)));
}

} // namespace
} // namespace vorlentix

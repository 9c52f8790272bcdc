#include "blocklist/date_time.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace vorlentix {
namespace {

using test::kRussian;
using test::kUsEnglish;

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

} // namespace
} // namespace vorlentix

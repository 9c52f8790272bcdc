/*
 * Reads and writes the block-until dates and times of the list, under the user's date format and
 * in ISO 8601. tryParseDateTime reads day, month and year in the format's order, with an optional
 * time after them. tryReadBlockUntil tries ISO, then the user's format, then dotted day-first and
 * slashed month-first dates; the parse, restore and show helpers build on it. Stored texts are
 * written as ISO by storedBlockUntil, and shown texts in the user's format. siteNeededBlock
 * decides whether a block's end is still ahead.
 */
#include "date_time.h"

#include "text_file.h"

#include <cstdio>
#include <optional>

namespace vorlentix {
namespace {

// Reads a run of 1..maxDigits digits; nothing when there is none or too many.
std::optional<int> readNumber(std::string_view& s, std::size_t minDigits, std::size_t maxDigits)
{
    // Takes every leading digit, so a run longer than maxDigits fails instead of being cut; with
    // at most four digits the value cannot overflow.
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9')
        ++n;
    if (n < minDigits || n > maxDigits)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = value * 10 + (s[i] - '0');
    s.remove_prefix(n);
    return value;
}

bool readSeparator(std::string_view& s, std::string_view separator)
{
    // An empty separator never matches, so a format without one reads nothing.
    if (separator.empty() || s.substr(0, separator.size()) != separator)
        return false;
    s.remove_prefix(separator.size());
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// H:MM or H:MM:SS, consuming all of `s`.
bool readTime(std::string_view s, const DateFormat& format, LocalDateTime& out)
{
    auto hour = readNumber(s, 1, 2);
    if (!hour || !readSeparator(s, format.timeSeparator))
        return false;
    auto minute = readNumber(s, 2, 2);
    if (!minute)
        return false;
    // Seconds are optional and default to 0: "9:05" gives 09:05:00, while "9:5" fails because
    // minutes need two digits.
    std::optional<int> second = 0;
    if (!s.empty()) {
        if (!readSeparator(s, format.timeSeparator))
            return false;
        second = readNumber(s, 2, 2);
        if (!second)
            return false;
    }
    // Everything must be consumed, so trailing text such as "18:30 x" fails.
    if (!s.empty() || *hour > 23 || *minute > 59 || *second > 59)
        return false;
    out.hour = *hour;
    out.minute = *minute;
    out.second = *second;
    return true;
}

std::string twoDigits(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

std::string fourDigits(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d", value);
    return buffer;
}

} // namespace

bool isValidDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 is leap and 1900 is not, so 29 February 1900 fails.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

std::optional<LocalDateTime> tryParseDateTime(std::string_view text, const DateFormat& format)
{
    std::string_view s = trimControl(text);
    int fields[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool isYear = (format.order == DateFormat::Order::YearMonthDay && i == 0) ||
                      (format.order != DateFormat::Order::YearMonthDay && i == 2);
        std::optional<int> value;
        if (isYear) {
            std::string_view before = s;
            value = readNumber(s, 2, 4);
            std::size_t digits = before.size() - s.size();
            // Three-digit years are rejected; two digits mean 2000 onwards, so "31" becomes 2031.
            if (value && digits == 3)
                value.reset();
            else if (value && digits == 2)
                *value += 2000;
        } else {
            value = readNumber(s, 1, 2);
        }
        // A separator is required only after the first two fields, not after the last one.
        if (!value || (i < 2 && !readSeparator(s, format.dateSeparator)))
            return std::nullopt;
        fields[i] = *value;
    }
    LocalDateTime result{};
    switch (format.order) {
    case DateFormat::Order::DayMonthYear:
        result = {fields[2], fields[1], fields[0], 0, 0, 0};
        break;
    case DateFormat::Order::MonthDayYear:
        result = {fields[2], fields[0], fields[1], 0, 0, 0};
        break;
    case DateFormat::Order::YearMonthDay:
        result = {fields[0], fields[1], fields[2], 0, 0, 0};
        break;
    }
    if (!isValidDate(result.year, result.month, result.day))
        return std::nullopt;
    // After the date, only blanks followed by a full time may come: "25.04.2031x" fails, and a
    // date alone keeps midnight.
    if (!s.empty()) {
        if (!isBlank(s.front()))
            return std::nullopt;
        while (!s.empty() && isBlank(s.front()))
            s.remove_prefix(1);
        if (!readTime(s, format, result))
            return std::nullopt;
    }
    return result;
}

LocalDateTime parseDateTime(std::string_view text, const DateFormat& format)
{
    if (auto value = tryParseDateTime(text, format))
        return *value;
    throw ConversionError::dateTime(text);
}

namespace {

const DateFormat kIso{DateFormat::Order::YearMonthDay, "-", ":"};

// ISO 8601 as the list stores it and scripts write it: 2031-04-25 18:30 or 2031-04-25T18:30.
// The year has its four digits: "25-03-31" is a locale's 25 March 2031, never ISO.
std::optional<LocalDateTime> tryParseIso(std::string_view text)
{
    std::string trimmed(trimControl(text));
    // A fifth character other than '-' means there is no four-digit year, so the text is not ISO.
    if (trimmed.size() < 5 || trimmed[4] != '-')
        return std::nullopt;
    // The ISO 'T' between date and time becomes a blank so the common reader can take it:
    // "2031-04-25T18:30" reads as "2031-04-25 18:30".
    if (trimmed.size() > 10 && trimmed[10] == 'T')
        trimmed[10] = ' ';
    return tryParseDateTime(trimmed, kIso);
}

} // namespace

std::optional<LocalDateTime> tryReadBlockUntil(std::string_view text, const DateFormat& format)
{
    if (auto value = tryParseIso(text))
        return value;
    if (auto value = tryParseDateTime(text, format))
        return value;
    // These are fallbacks for lists written under another locale. Under a dotted day-first format,
    // "04/05/2031" fails the user's reader and the dotted one, and the slashed month-first one
    // reads it as 5 April 2031.
    static const DateFormat common[] = {
        {DateFormat::Order::DayMonthYear, ".", ":"},
        {DateFormat::Order::MonthDayYear, "/", ":"},
    };
    for (const DateFormat& other : common)
        if (auto value = tryParseDateTime(text, other))
            return value;
    return std::nullopt;
}

LocalDateTime parseEndInput(std::string_view text, const DateFormat& format)
{
    // Only the user's own format besides ISO: 04.05 typed under a US locale is ambiguous.
    if (auto value = tryParseDateTime(text, format))
        return *value;
    if (auto value = tryParseIso(text))
        return *value;
    throw ConversionError::dateTime(text);
}

LocalDateTime readBlockUntil(std::string_view text, const DateFormat& format)
{
    if (auto value = tryReadBlockUntil(text, format))
        return *value;
    throw ConversionError::dateTime(text);
}

bool readsAsBlockUntil(std::string_view text, const DateFormat& format)
{
    return tryReadBlockUntil(text, format).has_value();
}

LocalDateTime parseTime(std::string_view text, const DateFormat& format)
{
    LocalDateTime result{};
    if (!readTime(trimControl(text), format, result))
        throw ConversionError::time(text);
    return result;
}

std::string formatDate(const LocalDateTime& value, const DateFormat& format)
{
    const std::string& sep = format.dateSeparator;
    // Fields are zero-padded and the year has four digits, so 5 April 2031, written day-first with
    // '.', is "05.04.2031".
    std::string day = twoDigits(value.day), month = twoDigits(value.month), year = fourDigits(value.year);
    switch (format.order) {
    case DateFormat::Order::MonthDayYear:
        return month + sep + day + sep + year;
    case DateFormat::Order::YearMonthDay:
        return year + sep + month + sep + day;
    case DateFormat::Order::DayMonthYear:
        break;
    }
    return day + sep + month + sep + year;
}

std::string formatTime(const LocalDateTime& value, const DateFormat& format)
{
    // Seconds are dropped here; storedBlockUntil adds them back when they are nonzero.
    return twoDigits(value.hour) + format.timeSeparator + twoDigits(value.minute);
}

std::string formatBlockUntil(const LocalDateTime& value, const DateFormat& format)
{
    return formatDate(value, format) + " " + formatTime(value, format);
}

std::string storedBlockUntil(const LocalDateTime& value)
{
    // Always ISO whatever the user's format, with seconds only when nonzero: 18:30:05 is stored as
    // "2031-04-25 18:30:05", and 18:30:00 as "2031-04-25 18:30".
    std::string text = formatBlockUntil(value, kIso);
    if (value.second != 0)
        text += ":" + twoDigits(value.second);
    return text;
}

std::optional<std::string> restoredBlockUntil(std::string_view text, const DateFormat& format)
{
    // ISO 8601 in any of its written forms reads the same for everyone: kept as written.
    if (tryParseIso(text))
        return std::nullopt;
    // Unreadable text also gives nothing, so a caller keeps it unchanged; a locale date becomes
    // ISO, so "25.04.2031 18:30" under a dotted day-first format gives "2031-04-25 18:30".
    if (const auto value = tryReadBlockUntil(text, format))
        return storedBlockUntil(*value);
    return std::nullopt;
}

std::string shownBlockUntil(std::string_view text, const DateFormat& format)
{
    if (const auto value = tryReadBlockUntil(text, format))
        return formatBlockUntil(*value, format);
    // Unreadable text is shown as it stands.
    return std::string(text);
}

bool siteNeededBlock(std::string_view, const LocalDateTime& until, const LocalDateTime& now)
{
    // Where the clocks may have been put back in between, the wall clock would bring an
    // ended block back for up to an hour: compare moments. Changes of the clocks are at most
    // a day's worth, so a distant end is decided by the wall clock without asking the system.
    constexpr std::int64_t kNear = 2 * 86400;
    // Without an instant for now, a plain wall-clock comparison decides.
    if (!now.instant)
        return now < until;
    const std::int64_t apart = platform::wallClockSeconds(until) - platform::wallClockSeconds(now);
    // Ends more than two days away in either direction are settled by the sign alone: an end three
    // days ahead blocks without localToInstant being called.
    if (apart > kNear || apart < -kNear)
        return apart > 0;
    return *now.instant < platform::localToInstant(until);
}

std::string pastEndText(std::string_view until)
{
    return "Окончание блокировки (" + std::string(until) + ") уже прошло. Укажите время в будущем.";
}

} // namespace vorlentix

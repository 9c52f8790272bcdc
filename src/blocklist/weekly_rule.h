// Recurring blocks: days of the week and one wall-clock time range, e.g. weekdays
// 09:00-18:00, or every night 22:00-07:00.
#pragma once

#include "errors.h"
#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix {

// What SiteList.dat holds for a recurring row: "weekly 1111100 09:00-18:00", the days from
// Monday to Sunday. ASCII, read the same in every code page, and no locale reads it as a
// date; an older version keeps such a row as one whose date does not read.
inline constexpr std::string_view kWeeklyPrefix = "weekly ";

struct WeeklyRule {
    std::uint8_t days = 0; // bit 0: Monday ... bit 6: Sunday
    int start = 0;         // minutes after midnight, local wall clock
    int end = 0;           // at or before the start: the next day's, still the start day's block

    bool hasDay(int weekday) const { return (days >> weekday & 1) != 0; }
    bool crossesMidnight() const { return end <= start; }

    // Whether the rule blocks at `at`. Judged by the wall clock; a start the clocks skip
    // begins at the next minute that exists, and in an hour the clocks repeat nothing
    // toggles a second time (a moment that knows its instant tells the two passes apart).
    bool isBlocking(const LocalDateTime& at) const;
    // The first moment after `after` at which isBlocking changes, with its instant.
    std::optional<LocalDateTime> nextChange(const LocalDateTime& after) const;

    friend bool operator==(const WeeklyRule&, const WeeklyRule&) = default;
};

// Monday 0 ... Sunday 6.
int weekdayOf(const LocalDateTime& date);

// The stored form, exactly as weeklyRuleText writes it; nothing for any other text and for
// a rule that blocks never (no day) or always the same way (start equal to end).
std::optional<WeeklyRule> readWeeklyRule(std::string_view stored);
std::string weeklyRuleText(const WeeklyRule& rule);
bool isWeeklyText(std::string_view value);

// The list's form: «Пн-Пт 09:00-18:00», «Сб, Вс 10:00-12:00».
std::string describeWeeklyRule(const WeeklyRule& rule);

// Why a rule cannot be stored (no day, start equal to end); empty when it can.
std::string weeklyRuleProblem(const WeeklyRule& rule);

// What a user types: days then a range, "mon-fri 09:00-18:00", "sat,sun 22:00-7:00",
// "пн-пт 9:00-18:00", "daily 22:00-07:00". Throws ConversionError with the reason.
WeeklyRule parseWeeklyInput(std::string_view text);

} // namespace vorlentix

/*
 * Converts weekly schedules between three forms: the stored "weekly" text, the text a user types
 * and the list's short description. It also answers when such a rule blocks. Typed input goes
 * through readDays and readTypedTime and stored text is read at fixed positions; both end in
 * weeklyRuleProblem, so every rule they return has a day in the low seven bits, times in 0..1439
 * and a start unlike its end. isBlocking first moves a moment in a repeated hour back to the first
 * pass's last second (judgedAt), then checks today's block and yesterday's overnight tail.
 * nextChange builds every start and end edge from yesterday to a week ahead and returns the first
 * one whose state differs from now.
 */
#include "weekly_rule.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace vorlentix {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr int kMinutesPerDay = 24 * 60;

constexpr std::array<std::string_view, 7> kShortNames = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};

// Days since 1970-01-01 for the date's wall-clock seconds, rounded down: a wall value of -1 gives
// (-1 - 86400 + 1) / 86400 = -1, where plain division would give 0.
std::int64_t dayNumber(const LocalDateTime& date)
{
    const std::int64_t wall = platform::wallClockSeconds({date.year, date.month, date.day});
    return wall >= 0 ? wall / kDay : (wall - kDay + 1) / kDay;
}

LocalDateTime dateAt(std::int64_t dayNumber, int minutes)
{
    // Counts dayNumber days from the epoch through std::chrono's civil calendar. Minutes must lie
    // in 0..1439 or the hour passes 23; 570 gives 09:30:00.
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{dayNumber}}};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())), minutes / 60, minutes % 60, 0};
}

// The wall-clock time a rule is judged at. In the second pass of an hour the clocks repeat,
// every edge of that hour has already happened once: it is judged at the first pass's last
// moment, so nothing toggles twice.
LocalDateTime judgedAt(const LocalDateTime& at)
{
    // A moment without its instant cannot tell the two passes apart and is judged as it stands.
    if (!at.instant)
        return at;
    const std::int64_t now = *at.instant;
    // The UTC offset in force now, as wall seconds minus instant seconds.
    const std::int64_t offset = platform::wallClockSeconds(at) - now;
    // Cheap for all but the day after the clocks went back.
    if (platform::utcOffsetAt(now - kDay) <= offset)
        return at;
    // Reached only when the offset a day ago was larger, so the clocks went back within that day.
    // If the earliest instant of this wall time is now itself, this is the first pass.
    const std::int64_t first = platform::localToInstant(at);
    if (first >= now)
        return at;
    // The moment the clocks went back lies in (first, now]: the first with today's offset.
    std::int64_t low = first + 1, high = now;
    // Binary search keeps high on an instant with today's offset (now has it) and moves low past
    // older offsets, ending on the first second after the change; low - 1 is the first pass's last
    // second.
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (platform::utcOffsetAt(middle) == offset)
            high = middle;
        else
            low = middle + 1;
    }
    return platform::localTimeAt(low - 1);
}

bool blocksAtWall(const WeeklyRule& rule, const LocalDateTime& wall)
{
    // For a Monday-only 22:00-07:00 rule, Tuesday 03:00 has weekday 1, (1 + 6) % 7 = 0 is Monday
    // and 180 < 420, so yesterday's block still holds.
    const int weekday = weekdayOf(wall);
    const int minute = wall.hour * 60 + wall.minute;
    if (rule.hasDay(weekday) && minute >= rule.start && (rule.crossesMidnight() || minute < rule.end))
        return true;
    return rule.crossesMidnight() && rule.hasDay((weekday + 6) % 7) && minute < rule.end;
}

// "HH:MM", two digits each.
std::optional<int> readStoredTime(std::string_view text)
{
    // Exactly five characters with digits at 0, 1, 3 and 4: "09:30" gives 570 minutes, while
    // "24:00" and "9:30" give nothing.
    if (text.size() != 5 || text[2] != ':')
        return std::nullopt;
    for (std::size_t i : {0, 1, 3, 4})
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return hour * 60 + minute;
}

void appendTime(std::string& out, int minutes)
{
    // Expects 0..1439 minutes and always writes two digits each: 570 becomes "09:30".
    const int hour = minutes / 60, minute = minutes % 60;
    out += static_cast<char>('0' + hour / 10);
    out += static_cast<char>('0' + hour % 10);
    out += ':';
    out += static_cast<char>('0' + minute / 10);
    out += static_cast<char>('0' + minute % 10);
}

// ASCII letters and the Russian alphabet's capitals in lower case; the rest as it is.
std::string lowerCase(std::string_view text)
{
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto byte = static_cast<unsigned char>(out[i]);
        if (byte >= 'A' && byte <= 'Z') {
            out[i] = static_cast<char>(byte - 'A' + 'a');
        } else if (byte == 0xD0 && i + 1 < out.size()) {
            auto next = static_cast<unsigned char>(out[i + 1]);
            if (next >= 0x90 && next <= 0x9F) { // А..П
                out[i + 1] = static_cast<char>(next + 0x20);
            } else if (next >= 0xA0 && next <= 0xAF) { // Р..Я
                out[i] = static_cast<char>(0xD1);
                out[i + 1] = static_cast<char>(next - 0x20);
            }
            ++i;
        }
    }
    return out;
}

// Only spaces and tabs are trimmed; other whitespace stays part of the text.
std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<int> dayFromName(std::string_view name)
{
    static constexpr std::array<std::array<std::string_view, 4>, 7> kNames = {{
        {"mon", "monday", "пн", "понедельник"},
        {"tue", "tuesday", "вт", "вторник"},
        {"wed", "wednesday", "ср", "среда"},
        {"thu", "thursday", "чт", "четверг"},
        {"fri", "friday", "пт", "пятница"},
        {"sat", "saturday", "сб", "суббота"},
        {"sun", "sunday", "вс", "воскресенье"},
    }};
    // Matches exactly, so names must already be lower case and trimmed; the index in kNames is the
    // weekday, Monday 0.
    for (int day = 0; day < 7; ++day)
        for (std::string_view known : kNames[static_cast<std::size_t>(day)])
            if (name == known)
                return day;
    return std::nullopt;
}

const std::string kDaysHelp = "Дни недели: mon, tue, wed, thu, fri, sat, sun или пн, вт, ср, чт, пт, сб, вс; "
                              "через запятую или диапазоном, например mon-fri.";
const std::string kRangeHelp = "Время задаётся как ЧЧ:ММ-ЧЧ:ММ, например 09:00-18:00.";

std::uint8_t readDays(std::string_view text)
{
    const std::string days = lowerCase(text);
    // Whole-text keywords set all seven bits; inside a comma list they match no day and throw.
    if (days == "daily" || days == "ежедневно")
        return 0x7F;
    std::uint8_t set = 0;
    std::string_view rest = days;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = trimBlanks(rest.substr(0, comma));
        const auto dash = item.find('-');
        const auto from = dayFromName(trimBlanks(item.substr(0, dash)));
        // An item without a dash is a range of one day. An empty item, as from a trailing or
        // doubled comma, matches no name and throws.
        const auto to = dash == std::string_view::npos ? from : dayFromName(trimBlanks(item.substr(dash + 1)));
        if (!from || !to)
            throw ConversionError("Неверные дни недели «" + std::string(item) + "». " + kDaysHelp);
        // A range may wrap over the week's end: fri-mon is Friday to Monday.
        for (int day = *from;; day = (day + 1) % 7) {
            // fri-mon sets bits 4, 5, 6 and 0, which is 0x71; mon-mon sets Monday alone, and a day
            // named twice is only ORed again.
            set = static_cast<std::uint8_t>(set | 1u << day);
            if (day == *to)
                break;
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return set;
}

// "H:MM" or "HH:MM".
std::optional<int> readTypedTime(std::string_view text)
{
    text = trimBlanks(text);
    // A single-digit hour gets a leading zero, so "9:00" becomes "09:00" and reads as 540; any
    // other length must already be exactly five.
    if (text.size() == 4)
        return readStoredTime("0" + std::string(text));
    return readStoredTime(text);
}

} // namespace

int weekdayOf(const LocalDateTime& date)
{
    // The second % 7 + 7 keeps days before 1970 non-negative: day -1 gives (2 % 7 + 7) % 7 = 2, a
    // Wednesday.
    return static_cast<int>(((dayNumber(date) + 3) % 7 + 7) % 7); // 1 January 1970 was a Thursday
}

bool WeeklyRule::isBlocking(const LocalDateTime& at) const
{
    // Judged at the wall clock judgedAt gives, so both passes of a repeated hour give the state
    // the first pass ended in.
    return blocksAtWall(*this, judgedAt(at));
}

std::optional<LocalDateTime> WeeklyRule::nextChange(const LocalDateTime& after) const
{
    // With no day, or with start equal to end, the state never changes, so there is no next
    // change.
    if (days == 0 || start == end)
        return std::nullopt;
    const bool now = isBlocking(after);
    // A moment without its instant gets the one platform::localToInstant picks for its wall time.
    const std::int64_t afterInstant = after.instant ? *after.instant : platform::localToInstant(after);
    // Every change is at an edge, so the first edge after which the state differs is it.
    std::vector<LocalDateTime> edges;
    const std::int64_t today = dayNumber(after);
    // Yesterday covers a crossing block that ends today, and today + 7 reaches the same weekday
    // next week. An overnight end lands on the following day.
    for (std::int64_t day = today - 1; day <= today + 7; ++day) {
        if (!hasDay(static_cast<int>(((day + 3) % 7 + 7) % 7)))
            continue;
        edges.push_back(dateAt(day, start));
        edges.push_back(dateAt(crossesMidnight() ? day + 1 : day, end));
    }
    // Sorted by wall time, so the first edge that changes the state is also the earliest.
    std::sort(edges.begin(), edges.end());
    for (const LocalDateTime& edge : edges) {
        if (edge < LocalDateTime{after.year, after.month, after.day})
            continue; // yesterday's, long past: spares the system's time zone look-ups
        // Edges are compared with `after` by instant rather than wall time, which orders a
        // repeated hour correctly. The moment is rebuilt from the instant so it carries one for
        // judgedAt.
        const std::int64_t instant = platform::localToInstant(edge);
        if (instant <= afterInstant)
            continue;
        const LocalDateTime moment = platform::localTimeAt(instant);
        // Only an edge that flips the state counts; one after which isBlocking gives the same
        // answer as now is passed over.
        if (isBlocking(moment) != now)
            return moment;
    }
    return std::nullopt;
}

bool isWeeklyText(std::string_view value)
{
    return value.starts_with(kWeeklyPrefix);
}

std::optional<WeeklyRule> readWeeklyRule(std::string_view stored)
{
    // "weekly " + 7 digits + " " + "HH:MM-HH:MM"
    if (!isWeeklyText(stored) || stored.size() != kWeeklyPrefix.size() + 7 + 1 + 11)
        return std::nullopt;
    // After the prefix come seven 0/1 digits (Monday first, at 0..6), a blank at 7, the start at
    // 8..12, '-' at 13 and the end at 14..18. The length check above makes every index valid.
    std::string_view rest = stored.substr(kWeeklyPrefix.size());
    WeeklyRule rule;
    for (int day = 0; day < 7; ++day) {
        if (rest[static_cast<std::size_t>(day)] == '1')
            rule.days = static_cast<std::uint8_t>(rule.days | 1u << day);
        else if (rest[static_cast<std::size_t>(day)] != '0')
            return std::nullopt;
    }
    if (rest[7] != ' ' || rest[13] != '-')
        return std::nullopt;
    const auto start = readStoredTime(rest.substr(8, 5));
    const auto end = readStoredTime(rest.substr(14, 5));
    if (!start || !end)
        return std::nullopt;
    rule.start = *start;
    rule.end = *end;
    // Also rejects start equal to end, so any rule read here changes state at its edges.
    if (!weeklyRuleProblem(rule).empty())
        return std::nullopt;
    return rule;
}

std::string weeklyRuleText(const WeeklyRule& rule)
{
    // Writes the layout readWeeklyRule reads: Monday to Friday 09:00-18:00 becomes "weekly 1111100
    // 09:00-18:00".
    std::string text(kWeeklyPrefix);
    for (int day = 0; day < 7; ++day)
        text += rule.hasDay(day) ? '1' : '0';
    text += ' ';
    appendTime(text, rule.start);
    text += '-';
    appendTime(text, rule.end);
    return text;
}

std::string describeWeeklyRule(const WeeklyRule& rule)
{
    std::string text;
    // Groups consecutive days without wrapping past Sunday: Mon, Sat and Sun give "Пн, Сб, Вс",
    // and Mon to Fri gives "Пн-Пт".
    for (int day = 0; day < 7;) {
        if (!rule.hasDay(day)) {
            ++day;
            continue;
        }
        int last = day;
        while (last + 1 < 7 && rule.hasDay(last + 1))
            ++last;
        if (!text.empty())
            text += ", ";
        text += kShortNames[static_cast<std::size_t>(day)];
        // Three days or more read as a range; two as a pair.
        if (last - day >= 2)
            text.append("-").append(kShortNames[static_cast<std::size_t>(last)]);
        else if (last > day)
            text.append(", ").append(kShortNames[static_cast<std::size_t>(last)]);
        day = last + 1;
    }
    text += ' ';
    appendTime(text, rule.start);
    text += '-';
    appendTime(text, rule.end);
    return text;
}

std::string weeklyRuleProblem(const WeeklyRule& rule)
{
    // A bit at 7 or above, outside the seven weekday bits, is refused with the same reason.
    if ((rule.days & 0x7F) == 0 || rule.days > 0x7F)
        return "Не выбран ни один день недели.";
    if (rule.start < 0 || rule.start >= kMinutesPerDay || rule.end < 0 || rule.end >= kMinutesPerDay)
        return "Время должно быть от 00:00 до 23:59.";
    // Checks run in this order, so a rule with several problems reports only the first.
    if (rule.start == rule.end)
        return "Начало и конец блокировки совпадают: укажите разное время «с» и «до».";
    return {};
}

WeeklyRule parseWeeklyInput(std::string_view text)
{
    text = trimBlanks(text);
    // The time range is taken after the last blank, so the days part may itself hold blanks, as in
    // "mon, tue 09:00-18:00".
    const auto blank = text.find_last_of(" \t");
    if (text.empty() || blank == std::string_view::npos)
        throw ConversionError("Неверное расписание «" + std::string(text) +
                              "»: нужны дни и время, например \"mon-fri 09:00-18:00\".");
    const std::string_view range = text.substr(blank + 1);
    WeeklyRule rule;
    rule.days = readDays(trimBlanks(text.substr(0, blank)));
    const auto dash = range.find('-');
    const auto start = readTypedTime(range.substr(0, dash));
    // Without a dash the end stays empty and the range is refused. "sat,sun 22:00-7:00" gives days
    // 0x60, start 1320 and end 420, a block that crosses midnight.
    const auto end = dash == std::string_view::npos ? std::nullopt : readTypedTime(range.substr(dash + 1));
    if (!start || !end)
        throw ConversionError("Неверное время «" + std::string(range) + "». " + kRangeHelp);
    rule.start = *start;
    rule.end = *end;
    if (auto problem = weeklyRuleProblem(rule); !problem.empty())
        throw ConversionError(problem);
    return rule;
}

} // namespace vorlentix

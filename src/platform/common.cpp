/*
 * Converts between instants and local calendar time in both directions using utcOffsetAt and
 * proleptic Gregorian day arithmetic. localTimeAt and currentLocalTime split an instant into date
 * and clock fields. localToInstant goes the other way and resolves repeated and skipped wall
 * times. testVariable reads VORLENTIX_* overrides, which release builds never see;
 * isSystemHostsFile and clockOffsetSeconds depend on it.
 */
#include "platform/platform.h"
#include "platform/lock_place.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorlentix::platform {
namespace {

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    // Counts years from March so the leap day ends the year. Example: 1970-03-01 gives era 4,
    // yearOfEra 370, dayOfYear 0, dayOfEra 135139, and the result is 59.
    year -= month <= 2 ? 1 : 0;
    // Floors the division for negative years, so era boundaries stay every 400 years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::int64_t wallClockSeconds(const LocalDateTime& local)
{
    return daysFromCivil(local.year, local.month, local.day) * kDay + local.hour * 3600 + local.minute * 60 +
           local.second;
}

LocalDateTime localTimeAt(std::int64_t instant)
{
    const std::int64_t wall = instant + utcOffsetAt(instant);
    std::int64_t days = wall / kDay;
    // C++ remainder truncates toward zero. For a wall time of -1, days becomes -1 and seconds
    // becomes 86399, which is 1969-12-31 23:59:59.
    std::int64_t seconds = wall % kDay;
    if (seconds < 0) {
        seconds += kDay;
        --days;
    }
    // The civil date of a day count (the inverse of daysFromCivil).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    LocalDateTime local{year, month, day, static_cast<int>(seconds / 3600), static_cast<int>(seconds % 3600 / 60),
                        static_cast<int>(seconds % 60), instant};
    return local;
}

LocalDateTime currentLocalTime()
{
    return localTimeAt(static_cast<std::int64_t>(std::time(nullptr)));
}

std::int64_t localToInstant(const LocalDateTime& local)
{
    const std::int64_t wall = wallClockSeconds(local);
    // The offsets in use a day either side: a change of the clocks lies between them.
    const int before = utcOffsetAt(wall - kDay);
    const int after = utcOffsetAt(wall + kDay);
    std::optional<std::int64_t> first;
    // In a repeated hour both offsets map back to themselves. The smaller instant, which is the
    // first pass of the clock, wins.
    for (const int offset : {before, after}) {
        const std::int64_t instant = wall - offset;
        if (utcOffsetAt(instant) == offset && (!first || instant < *first))
            first = instant;
    }
    if (first)
        return *first;
    // Skipped by the clocks: the moment they jumped past it.
    std::int64_t low = wall - std::max(before, after);
    std::int64_t high = wall - std::min(before, after);
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (middle + utcOffsetAt(middle) >= wall)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

bool isSystemHostsFile(const std::string& path)
{
    // When VORLENTIX_WINDIR is set, no path counts as the system hosts file, even one that
    // matches.
    return !testVariable("VORLENTIX_WINDIR") && path == hostsFilePath(windowsDirectory());
}

std::optional<std::string> testVariable(const char* name)
{
#ifdef VORLENTIX_RELEASE
    (void)name;
    // Release builds ignore every override, so test-only settings cannot take effect.
    return std::nullopt;
#elif defined(_WIN32)
    // getenv would hand the value over in the ANSI code page; paths inside are UTF-8.
    std::wstring wideName;
    for (const char* c = name; *c != '\0'; ++c)
        wideName += static_cast<wchar_t>(static_cast<unsigned char>(*c)); // names are ASCII
    DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The size includes the terminator, so 0 means the variable is unset and 1 means it is empty.
    // Both are treated as absent.
    if (size <= 1)
        return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // A result of size or more means the value grew between the two calls, and it is treated as
    // absent.
    if (length == 0 || length >= size)
        return std::nullopt;
    value.resize(length);
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    return text;
#else
    const char* value = std::getenv(name);
    // An empty value counts as unset, the same as on Windows.
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
#endif
}

// Taking over a staged write leaves the old object nothing to delete.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), tempPath_(std::move(other.tempPath_)),
      existed_(other.existed_)
{
    other.tempPath_.clear();
}

std::optional<std::string> readLockFile(const std::string& path)
{
    // A missing lock file gives nullopt, while an existing empty file gives an empty string.
    if (!fileExists(path))
        return std::nullopt;
    return readFile(path);
}

std::optional<std::string> clockOffsetFile()
{
    return testVariable("VORLENTIX_CLOCK_OFFSET_FILE");
}

std::int64_t clockOffsetSeconds()
{
    const auto file = clockOffsetFile();
    if (!file)
        return 0;
    try {
        const std::string text = readFile(*file);
        std::int64_t offset = 0;
        // A leading plus sign is skipped by hand, while a minus sign is left for from_chars to
        // parse. Unparsable text leaves offset at 0, and trailing text such as a newline is
        // ignored, so "+30\n" gives 30.
        std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), text.data() + text.size(), offset);
        return offset;
    } catch (const FileError&) {
        // An unreadable offset file means no offset.
        return 0;
    }
}

} // namespace vorlentix::platform

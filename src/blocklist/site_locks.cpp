/*
 * Keeps site locks in a lock file made of a header line and then one tab-separated record per
 * lock. A record holds the site, the block text, the seconds remaining, the wall and boot clock
 * readings at save, and the boot id. locksText writes this form and readLocksText reads it.
 * readRecord accepts only what the writer produces, and any other line is dropped with a message
 * rather than failing the whole read. remainingAt measures elapsed time on the boot clock within
 * one boot and on the wall clock otherwise, and advancedTo rebases a lock on a new reading.
 */
#include "site_locks.h"

#include "date_time.h"
#include "platform/platform.h"
#include "text_file.h"
#include "weekly_rule.h"

#include <algorithm>
#include <charconv>

namespace vorlentix {
namespace {

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> parts;
    for (;;) {
        // Example: splitting on every tab, a line with no tab gives one field, and "a\tb\t" gives
        // three, the last one empty.
        const auto tab = line.find('\t');
        parts.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return parts;
        line.remove_prefix(tab + 1);
    }
}

std::optional<std::int64_t> number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, and any text with characters after the digits, such as "12s".
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

bool plainField(std::string_view text)
{
    // Any of these characters would split a field or a record when the text is read back.
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\0'; });
}

bool isStoredEnd(std::string_view text)
{
    // Only the exact form storedBlockUntil writes passes. A text that reads but is spelt
    // differently fails the round trip.
    const auto end = tryReadBlockUntil(text, DateFormat{});
    return end && storedBlockUntil(*end) == text;
}

// One record line, or nothing when any field does not read as the writer writes it.
std::optional<SiteLock> readRecord(std::string_view line)
{
    const auto parts = fields(line);
    // The site and the block must not be empty, but the boot id may be.
    if (parts.size() != 6 || parts[0].empty() || parts[1].empty())
        return std::nullopt;
    const auto remaining = number(parts[2]), wall = number(parts[3]), boot = number(parts[4]);
    // A remainder below zero or above kMaxLockSeconds drops the record. A negative wall reading is
    // allowed.
    if (!remaining || !wall || !boot || *remaining < 0 || *remaining > kMaxLockSeconds || *boot < 0)
        return std::nullopt;
    SiteLock lock{std::string(parts[0]), std::string(parts[1]), *remaining, *wall, *boot, std::string(parts[5])};
    // What it locks must read as a row stores it: an end in ISO 8601 or a weekly rule.
    if (lock.weekly() ? !readWeeklyRule(lock.block) : !isStoredEnd(lock.block))
        return std::nullopt;
    return lock;
}

} // namespace

bool SiteLock::weekly() const
{
    return isWeeklyText(block);
}

std::int64_t remainingAt(const SiteLock& lock, const platform::LockClockReading& now)
{
    // A boot reading below the saved one cannot come from the same boot, so the wall clock is used
    // instead. Example: with 3600 left, a saved boot reading of 100 and a current one of 700 under
    // the same id, the result is 3000.
    const bool sameBoot = now.bootId == lock.bootId && now.boot >= lock.savedBoot;
    // Wall time that ran backwards counts as no time passed, so the lock keeps its full remainder.
    const std::int64_t passed = sameBoot ? now.boot - lock.savedBoot : std::max<std::int64_t>(0, now.wall - lock.savedWall);
    return std::clamp<std::int64_t>(lock.remaining - passed, 0, lock.remaining);
}

SiteLock advancedTo(const SiteLock& lock, const platform::LockClockReading& now)
{
    SiteLock advanced = lock;
    advanced.remaining = remainingAt(lock, now);
    // Rebasing on now means the next remainingAt counts only the time after this reading.
    advanced.savedWall = now.wall;
    advanced.savedBoot = now.boot;
    advanced.bootId = now.bootId;
    return advanced;
}

std::string locksText(const std::vector<SiteLock>& locks)
{
    std::string text(kLockFileHeader);
    text += '\n';
    for (const SiteLock& lock : locks) {
        if (!plainField(lock.site) || !plainField(lock.block) || !plainField(lock.bootId))
            continue; // no row holds such a site; the record could not be read back
        text.append(lock.site).append("\t").append(lock.block).append("\t");
        text.append(std::to_string(lock.remaining)).append("\t").append(std::to_string(lock.savedWall));
        text.append("\t").append(std::to_string(lock.savedBoot)).append("\t").append(lock.bootId).append("\n");
    }
    return text;
}

LockFileReading readLocksText(std::string_view text)
{
    LockFileReading reading;
    const auto firstEnd = text.find('\n');
    const std::string_view header = text.substr(0, firstEnd);
    if (header != kLockFileHeader) {
        // Empty text means no locks and gives no message. Any other wrong header drops every lock.
        if (!text.empty())
            reading.dropped.push_back("Файл замков не читается (первая строка «" + std::string(header.substr(0, 64)) +
                                      "»; другая версия?): все замки сняты.");
        return reading;
    }
    std::size_t number = 1;
    std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : text.substr(firstEnd + 1);
    while (!rest.empty()) {
        ++number;
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty())
            continue;
        if (auto lock = readRecord(line))
            reading.locks.push_back(std::move(*lock));
        else
            reading.dropped.push_back("Запись замка в строке " + std::to_string(number) + " не читается («" +
                                      std::string(line.substr(0, 120)) + "»): замок снят.");
    }
    return reading;
}

LockFileReading readLocks(const std::string& path)
{
    const auto text = platform::readLockFile(path);
    // When readLockFile gives nothing, the reading is empty and has no message.
    return text ? readLocksText(*text) : LockFileReading{};
}

void writeLocks(const std::string& path, const std::vector<SiteLock>& locks)
{
    platform::writeLockFile(path, locksText(locks));
}

} // namespace vorlentix

#include "lock_rule.h"

#include "blocklist/date_time.h"
#include "blocklist/errors.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"

#include <algorithm>

namespace vorlentix::keeper {
namespace {

// Sites are compared as resolvers compare them: ASCII form, trimmed, in one case.
std::string siteKey(std::string_view site)
{
    std::string key = asciiSite(trimControl(site));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// To the next whole minute, as rows store ends. The two clocks are read to the second
// apart, so a few seconds past a minute are that minute: an end never creeps a minute on.
LocalDateTime wallTime(std::int64_t seconds)
{
    constexpr std::int64_t kReadingSlack = 5;
    const std::int64_t early = seconds - kReadingSlack;
    LocalDateTime time = platform::localTimeAt(early + (60 - (early % 60 + 60) % 60) % 60);
    time.second = 0;
    time.instant.reset(); // compared as the wall clock shows it, like a row's end
    return time;
}

// The rest of a weekly rule's open hours at `now`; 0 while they are shut.
std::int64_t openHoursLeft(std::string_view rule, const platform::LockClockReading& now)
{
    const auto weekly = readWeeklyRule(rule);
    const LocalDateTime at = platform::localTimeAt(now.wall);
    if (!weekly || !weekly->isBlocking(at))
        return 0;
    const auto shuts = weekly->nextChange(at);
    if (!shuts)
        return kMaxLockSeconds; // open for good: as long as any lock may hold
    return std::clamp<std::int64_t>(platform::localToInstant(*shuts) - now.wall, 0, kMaxLockSeconds);
}

std::string lockedText(const HeldLock& lock, const DateFormat& format)
{
    if (lock.managed)
        return "Блокировка «" + lock.site + "» задана администратором: её нельзя снять, выключить или сократить.";
    return "Блокировка «" + lock.site + "» закреплена до " + formatBlockUntil(lock.end, format) +
           ": до этого времени её нельзя снять, выключить или сократить (срок можно только продлить).";
}

} // namespace

bool sameLockSite(std::string_view a, std::string_view b)
{
    return siteKey(a) == siteKey(b);
}

std::string heldBlockText(const HeldLock& lock)
{
    return lock.managed || isWeeklyText(lock.block) ? lock.block : storedBlockUntil(lock.end);
}

bool rowHolds(const RowView& row, const HeldLock& lock, const DateFormat& format)
{
    if (!row.enabled)
        return false;
    if (lock.managed && lock.block.empty()) // for ever: nothing shorter holds it
        return row.permanent();
    if (row.permanent())
        return true;
    if (isWeeklyText(row.blockUntil))
        return row.blockUntil == lock.block;
    const auto end = tryReadBlockUntil(row.blockUntil, format);
    return end && *end >= lock.end;
}

std::vector<HeldLock> locksInForce(const std::vector<SiteLock>& records, const platform::LockClockReading& now)
{
    std::vector<HeldLock> held;
    for (const SiteLock& record : records) {
        const SiteLock lock = refreshedLock(record, now);
        if (lock.remaining > 0)
            held.push_back({lock.site, lock.block, wallTime(now.wall + lock.remaining)});
    }
    return held;
}

namespace {

// Which of `held` the rows keep, in its order.
std::vector<bool> keptBy(const RowWalk& rows, const std::vector<HeldLock>& held, const DateFormat& format)
{
    std::vector<bool> kept(held.size(), false);
    if (held.empty())
        return kept;
    std::vector<std::string> keys;
    for (const HeldLock& lock : held)
        keys.push_back(siteKey(lock.site));
    rows([&](const RowView& row) {
        const std::string key = siteKey(row.site);
        for (std::size_t i = 0; i < held.size(); ++i)
            if (!kept[i] && keys[i] == key && rowHolds(row, held[i], format))
                kept[i] = true;
    });
    return kept;
}

} // namespace

std::optional<std::string> liftRefusal(const RowWalk& after, const std::vector<HeldLock>& held,
                                       const DateFormat& format)
{
    const std::vector<bool> kept = keptBy(after, held, format);
    for (std::size_t i = 0; i < held.size(); ++i)
        if (!kept[i])
            return lockedText(held[i], format);
    return std::nullopt;
}

std::vector<HeldLock> locksKeptBy(const RowWalk& rows, const std::vector<HeldLock>& held, const DateFormat& format)
{
    const std::vector<bool> kept = keptBy(rows, held, format);
    std::vector<HeldLock> result;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (kept[i])
            result.push_back(held[i]);
    return result;
}

std::optional<std::string> clearRefusal(const std::vector<HeldLock>& held, const DateFormat& format)
{
    if (held.empty())
        return std::nullopt;
    return lockedText(held.front(), format);
}

std::optional<std::string> lockTermRefusal(std::string_view site, std::string_view block, bool enabled,
                                           const platform::LockClockReading& now, const DateFormat& format)
{
    if (!enabled || block.empty())
        return "Закрепить можно только включённую блокировку со сроком («Временная») или по расписанию "
               "(«Регулярная»).";
    if (isWeeklyText(block))
        return readWeeklyRule(block) ? std::nullopt
                                     : std::optional<std::string>("Неверное расписание «" + std::string(block) + "».");
    const auto end = tryReadBlockUntil(block, format);
    if (!end)
        return ConversionError::dateTime(block).what();
    const std::int64_t seconds = platform::localToInstant(*end) - now.wall;
    if (seconds <= 0)
        return pastEndText(formatBlockUntil(*end, format));
    if (seconds > kMaxLockSeconds)
        return "Закрепить блокировку «" + std::string(site) + "» до " + formatBlockUntil(*end, format) +
               " нельзя: замок держится не дольше 31 дня. Выберите срок ближе.";
    return std::nullopt;
}

SiteLock newLock(std::string site, std::string block, const platform::LockClockReading& now)
{
    SiteLock lock{std::move(site), std::move(block), 0, now.wall, now.boot, now.bootId};
    if (lock.weekly()) {
        lock.remaining = openHoursLeft(lock.block, now);
    } else if (const auto end = tryReadBlockUntil(lock.block, DateFormat{})) {
        lock.remaining = std::clamp<std::int64_t>(platform::localToInstant(*end) - now.wall, 0, kMaxLockSeconds);
    }
    return lock;
}

SiteLock refreshedLock(const SiteLock& lock, const platform::LockClockReading& now)
{
    SiteLock refreshed = advancedTo(lock, now);
    if (refreshed.weekly() && refreshed.remaining == 0)
        refreshed.remaining = openHoursLeft(refreshed.block, now);
    return refreshed;
}

std::vector<SiteLock> locksAfterSave(const std::vector<SiteLock>& records, const RowWalk& after,
                                     const std::vector<SiteLock>& newLocks, const platform::LockClockReading& now)
{
    // A weekly rule's lock lasts while its row carries the rule; it holds in the open hours.
    std::vector<std::string> weeklyRows; // site key, line break, rule
    after([&](const RowView& row) {
        if (row.enabled && isWeeklyText(row.blockUntil))
            weeklyRows.push_back(siteKey(row.site) + '\n' + std::string(row.blockUntil));
    });
    const auto replaced = [&](const SiteLock& lock) {
        return std::any_of(newLocks.begin(), newLocks.end(),
                           [&](const SiteLock& added) { return siteKey(added.site) == siteKey(lock.site); });
    };
    std::vector<SiteLock> kept;
    for (const SiteLock& record : records) {
        const SiteLock lock = refreshedLock(record, now);
        const bool rowKeepsIt =
            lock.weekly() ? std::find(weeklyRows.begin(), weeklyRows.end(), siteKey(lock.site) + '\n' + lock.block) !=
                                weeklyRows.end()
                          : lock.remaining > 0;
        if ((rowKeepsIt || lock.remaining > 0) && !replaced(lock))
            kept.push_back(lock);
    }
    kept.insert(kept.end(), newLocks.begin(), newLocks.end());
    return kept;
}

std::vector<LockedRow> lockedRows(const std::vector<SiteLock>& records, const platform::LockClockReading& now)
{
    std::vector<LockedRow> rows;
    for (const SiteLock& record : records) {
        const SiteLock lock = refreshedLock(record, now);
        if (lock.remaining > 0)
            rows.push_back({lock.site, storedBlockUntil(wallTime(now.wall + lock.remaining))});
        else if (lock.weekly())
            rows.push_back({lock.site, {}});
    }
    return rows;
}

} // namespace vorlentix::keeper

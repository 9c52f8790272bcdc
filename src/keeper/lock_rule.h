// The one rule of locks, for every program that changes the files (root's tool, vorlentixd,
// the Windows service, the windows): while a locked block blocks, no edit may lift it or
// end it sooner; a later end is taken. Edits are judged by what they would save, so remove,
// disable, an earlier end, a list that lifts and "Очистить" all meet the same check.
#pragma once

#include "blocklist/block_writer.h"
#include "blocklist/site_entry.h"
#include "blocklist/site_locks.h"
#include "platform/platform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix::keeper {

// A lock in force now, with its end on the wall clock as the clock reads now.
struct HeldLock {
    std::string site;
    std::string block; // as SiteLock::block
    LocalDateTime end; // now + the remaining time, to the next whole minute (5 s of slack)
    // Set by the machine's policy (managed_rows.h): no end at all; `block` is the policy's
    // (empty: for ever) and `end` its end when it is one.
    bool managed = false;
    bool lined = true; // its line stands now (a managed end passed or shut hours: it does not)
};

// The records whose remaining time has not run out at `now`.
std::vector<HeldLock> locksInForce(const std::vector<SiteLock>& records, const platform::LockClockReading& now);

// Whether `row` keeps `lock`'s site blocked at least until the lock's end: switched on, and
// for ever, an end not earlier, or the same weekly rule. Sites compare as resolvers do.
bool sameLockSite(std::string_view a, std::string_view b);
bool rowHolds(const RowView& row, const HeldLock& lock, const DateFormat& format);

// The block text that holds `lock` to its end, as a row stores it (the keeper puts it back).
std::string heldBlockText(const HeldLock& lock);

// Why saving the rows `after` would lift or shorten a held lock: its site has no switched-on
// row that blocks at least until the lock's end (for ever, an end not earlier, or the same
// weekly rule). The reason names the site and the end in `format`. Nothing when none would.
std::optional<std::string> liftRefusal(const RowWalk& after, const std::vector<HeldLock>& held,
                                       const DateFormat& format);

// The held locks that `rows` keep now. A lock the files do not keep (a list other than the
// one it was made in, a row taken out by hand and not yet put back) is not lifted by an edit
// that leaves it as it was; the keeper of its own list puts it back.
std::vector<HeldLock> locksKeptBy(const RowWalk& rows, const std::vector<HeldLock>& held, const DateFormat& format);

// Why "Очистить" and uninstall-hosts are refused: they take every line out, locked ones too.
std::optional<std::string> clearRefusal(const std::vector<HeldLock>& held, const DateFormat& format);

// Why `block` (a row's block text as stored) cannot be locked from `now`: it is no end and
// no weekly rule (for ever, switched off), or its end is more than kMaxLockSeconds away.
std::optional<std::string> lockTermRefusal(std::string_view site, std::string_view block, bool enabled,
                                           const platform::LockClockReading& now, const DateFormat& format);

// A new lock of `site`'s row blocking as `block` from `now` (lockTermRefusal said nothing).
// A weekly rule's lock starts counting when its hours open (refreshedLock).
SiteLock newLock(std::string site, std::string block, const platform::LockClockReading& now);

// The record brought to `now`: counted down, and a weekly rule's lock given the rest of its
// open hours when they have opened by the wall clock (a shut rule holds nothing to lift).
SiteLock refreshedLock(const SiteLock& lock, const platform::LockClockReading& now);

// The locks after a save of `after` was allowed: each lock whose row now blocks longer (a
// later end) runs to that end; locks of `newLocks` are added (replacing one of the same
// site); a lock whose row is gone once its time ran out is dropped.
std::vector<SiteLock> locksAfterSave(const std::vector<SiteLock>& records, const RowWalk& after,
                                     const std::vector<SiteLock>& newLocks, const platform::LockClockReading& now);

// What the window and `list` show of a lock: its site, and its end in ISO 8601
// ("2031-04-25 18:30"), empty for a weekly rule's lock while its hours are shut.
inline constexpr std::string_view kManagedLockEnd = "managed"; // LockedRow::end of a managed row
struct LockedRow {
    std::string site;
    std::string end; // kManagedLockEnd: set by the machine's policy, with no end
    bool managed() const { return end == kManagedLockEnd; }
    friend bool operator==(const LockedRow&, const LockedRow&) = default;
};
std::vector<LockedRow> lockedRows(const std::vector<SiteLock>& records, const platform::LockClockReading& now);

} // namespace vorlentix::keeper

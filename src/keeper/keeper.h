// What the keeper decides: the next moment the hosts file must change, and whether a look
// at the two files calls for a write. It keeps blocks on time while no window runs.
#pragma once

#include "blocklist/block_session.h"
#include "keeper/lock_rule.h"
#include "platform/lock_place.h"
#include "platform/platform.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlentix::keeper {

// The nearest moment after `now` at which what the hosts file should hold changes: the
// end of an enabled temporary block that is still pending, or the next start or end of an
// enabled weekly rule. Nothing when no block ends.
std::optional<LocalDateTime> nextChange(const BlockSession& session, const LocalDateTime& now,
                                        const DateFormat& format);

// Whether the hosts file as `session` read it still holds the line of an enabled temporary
// block that has ended or of a weekly rule whose window is shut (and no enabled permanent
// or pending row keeps that site), or lacks the line of a weekly rule whose window is open.
// Only then does the keeper write, so seeing its own write come back never starts another.
bool keeperWrites(const BlockSession& session, const LocalDateTime& now, const DateFormat& format);

// The keeper's side of locks: each held lock's site gets a switched-on row that blocks until
// the lock's end, its first row changed or a row added. A hand edit of the list, or a wall
// clock set forward past the row's end, is undone so. True when a row changed.
bool holdLockedRows(SiteRows& rows, const std::vector<HeldLock>& held, const DateFormat& format);

// The held locks whose row SiteList.dat's text (`listText`, none: no file) lacks or no longer
// holds: merged with the hosts file, their line alone would pass for a permanent row.
std::vector<HeldLock> locksLostFromList(const std::string* listText, const std::vector<HeldLock>& held,
                                        const DateFormat& format);

// Whether a held lock's site has no line in the hosts file as `session` read it (taken out
// by hand, by another program).
bool lockedLineMissing(const BlockSession& session, const std::vector<HeldLock>& held);

struct KeepResult {
    bool wrote = false;
    std::optional<LocalDateTime> next; // when to look again; nothing: only on a change
    std::string error;                 // the system's reason when a due write failed
    std::vector<std::string> notes;    // for the keeper's log: locks dropped, a lock file not written
    // The machine policy's refused files and skipped rows: the same at every look until the
    // policy changes, so the keeper logs them when they change.
    std::vector<std::string> policyNotes;
};

// One look at the files: under the block files' lock it reads them as the program does at
// start, puts back what locks hold, writes both once when that or keeperWrites calls for
// it, saves the locks counted down (so at least every minute while there are any) and says
// when to look next. Where `paths` name a machine policy, its sites are applied as locked rows
// with no end (managed_rows.h) and what was applied recorded. A row whose end does not read keeps its line. `clock` is the locks'
// clock (read here when not given); `now` should be its wall time. Throws LockError, FileError.
KeepResult keepOnce(const BlockPaths& paths, const LocalDateTime& now, const DateFormat& format,
                    const std::optional<platform::LockClockReading>& clock = std::nullopt);

} // namespace vorlentix::keeper

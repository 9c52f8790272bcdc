// What the keeper decides: the next moment the hosts file must change, and whether a look
// at the two files calls for a write. It keeps blocks on time while no window runs.
#pragma once

#include "blocklist/block_session.h"
#include "platform/platform.h"

#include <optional>
#include <string>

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

struct KeepResult {
    bool wrote = false;
    std::optional<LocalDateTime> next; // when to look again; nothing: only on a change
    std::string error;                 // the system's reason when a due write failed
};

// One look at the files: under the block files' lock it reads them as the program does at
// start, writes both once when keeperWrites says so, and says when to look next. A row
// whose end does not read keeps its line. Throws LockError, FileError.
KeepResult keepOnce(const BlockPaths& paths, const LocalDateTime& now, const DateFormat& format);

} // namespace vorlentix::keeper

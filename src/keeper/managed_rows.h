// Rows the machine's policy sets (design: machine policy). The keeper alone reads the policy;
// what it applies it records beside its lock file, and every program that edits the files
// meets those rows as locks with no end (lock_rule.h), so one rule refuses lifting them.
#pragma once

#include "blocklist/block_session.h"
#include "blocklist/machine_policy.h"
#include "keeper/lock_rule.h"

#include <string>
#include <vector>

namespace vorlentix::keeper {

// A managed site as the keeper applied it. `owned`: the keeper put or changed its row (no row
// of the user's held it already), so the row goes when the policy drops the site; a row of
// the user's that blocked as strongly stays theirs.
struct ManagedRecord {
    ManagedSite managed;
    bool owned = false;
    friend bool operator==(const ManagedRecord&, const ManagedRecord&) = default;
};

// The record's file: the lock file's path with ".managed" (empty: locks are not kept here).
std::string managedFilePath(const BlockPaths& paths);

// The file's text: "vorlentix-managed 1", then site, block ("hosts": for ever) and owned (0 or
// 1) a line, separated by tabs. A line that does not read is left out.
std::string managedText(const std::vector<ManagedRecord>& records);
std::vector<ManagedRecord> readManagedText(std::string_view text);
// None when there is none. Throws FileError.
std::vector<ManagedRecord> readManagedRecords(const BlockPaths& paths);

// The locks the records hold at `now`: each managed row for good, its line due while it blocks.
std::vector<HeldLock> managedLocks(const std::vector<ManagedRecord>& records, const LocalDateTime& now);
// What the window and `list` show of them.
std::vector<LockedRow> managedLockedRows(const std::vector<ManagedRecord>& records);

// One look's work on the rows: the policy's sites made to hold (stronger rows of the user's
// kept), the rows of sites it dropped taken out where the keeper had put them. Returns the
// records to keep; `changed` is set when a row changed.
std::vector<ManagedRecord> applyManaged(SiteRows& rows, const std::vector<ManagedRecord>& before,
                                        const std::vector<ManagedSite>& policy, const LocalDateTime& now,
                                        const DateFormat& format, bool& changed);

} // namespace vorlentix::keeper

// One writer at a time for SiteList.dat and the hosts file. Every read-modify-write of the
// two files takes the block files' lock; the window also holds a lock of its own for its
// whole run, so that the command-line tool can tell that a window would overwrite it.
#pragma once

#include "block_session.h"
#include "platform/platform.h"

#include <chrono>
#include <string>
#include <string_view>

namespace vorlentix {

// Only the administrator can open these (platform::lockFile). The names are new: the
// files of earlier versions (vorlentix.lock, vorlentix.window.lock) were readable by
// everyone, so anyone who opened one then may hold it still, for as long as they like;
// they are no longer looked at (the uninstaller removes them).
inline constexpr std::string_view kLockFileName = "vorlentix-writer.lock";
inline constexpr std::string_view kWindowLockFileName = "vorlentix-window.lock";
// Long enough for another copy to write 700,000 rows; short enough not to seem hung.
inline constexpr std::chrono::milliseconds kLockWait{15000};

// The lock could not be had; what() says so for the user.
class LockError : public FileError {
public:
    using FileError::FileError;
};

// Takes the lock around a read-modify-write of both files, waiting up to `timeout` for
// another copy of the program, and settles what a killed writer left (settleInterruptedSave:
// a save stopped between its two swaps, temporary files). Throws LockError when the wait
// runs out, FileError when the lock file cannot be made or a stopped save cannot be finished.
platform::FileLock lockBlockFiles(const BlockPaths& paths, std::chrono::milliseconds timeout = kLockWait);

// The same settling for a reader (`list`), only when the lock is free at once and this user
// may take it: it never waits and never fails. Returns whether it ran.
bool tidyBlockFilesIfFree(const BlockPaths& paths);

// The window's lock, held for its whole run. Throws LockError when another window holds it.
platform::FileLock holdWindowLock(const BlockPaths& paths);

// Whether a window of the program is running on these files now. Never waits and never
// fails: for an ordinary user, who cannot open the administrator's lock file (and whose
// changes go through the keeper, not to the files), the answer is no.
bool windowRunning(const BlockPaths& paths);

} // namespace vorlentix

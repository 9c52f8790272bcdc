// Where the keeper keeps its locks, and the clocks a lock's remaining time is counted on.
// The lock file is the keeper's own: only the administrator reads or writes it, so editing
// the site list or the hosts file lifts no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix::platform {

// A reading of the clocks at one moment.
struct LockClockReading {
    std::int64_t wall = 0; // the wall clock, seconds since 1970 UTC (the user can set it)
    std::int64_t boot = 0; // seconds since this boot, suspend included, which no user sets
                           // (Linux CLOCK_BOOTTIME; Windows the unbiased interrupt time)
    std::string bootId;    // names this boot: a boot reading of another boot means nothing here
};

// The clocks now. In a build that is not a release build, VORLENTIX_CLOCK_OFFSET_FILE names a
// file holding a whole number of seconds added to the wall clock (read at every call), so a
// test steps the keeper's clock forward and back without touching the machine's.
LockClockReading readLockClock();

// The file the test seam reads, when it is set; the keeper watches it as a clock change.
std::optional<std::string> clockOffsetFile();
// The seconds that file holds (0 without it, or when it does not read).
std::int64_t clockOffsetSeconds();

// The lock file: Linux /var/lib/vorlentix/locks (the keeper's state folder); Windows the
// program data folder's Vorlentix\locks. VORLENTIX_LOCK_FILE replaces it in test builds.
std::string lockFilePath();

// The lock file's text, or nothing when there is none. Throws FileError when it exists but
// cannot be read (a user's program: it is the administrator's).
std::optional<std::string> readLockFile(const std::string& path);

// Replaces the lock file at once (a crash leaves the old or the new one), readable by the
// administrator only (Linux 0600 root; Windows administrators and SYSTEM), its folder made
// when missing. Throws FileError.
void writeLockFile(const std::string& path, std::string_view text);

} // namespace vorlentix::platform

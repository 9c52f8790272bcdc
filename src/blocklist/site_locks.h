// Locks: a block that cannot be lifted or shortened before its end. A lock belongs to one
// row (its site) and guards what the row held when it was locked: a temporary end, or a
// weekly rule's open hours. Its remaining time is counted on the boot clock, which no user
// sets, so moving the wall clock neither ends nor prolongs it. The keeper owns the records
// (platform/lock_place.h); this is their form and their arithmetic, without any file.
#pragma once

#include "platform/lock_place.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

// The longest a block may be locked for: a lock that outlives its purpose is a stuck block.
inline constexpr std::int64_t kMaxLockSeconds = 31LL * 24 * 3600;

struct SiteLock {
    std::string site;  // the row's site as SiteList.dat stores it
    std::string block; // what it locks, as the row stores it: an end in ISO 8601
                       // ("2031-04-25 18:30") or a weekly rule ("weekly 1111100 09:00-18:00")
    // Seconds the block stays locked as of the save. A weekly rule's lock holds while its
    // hours are open: the rest of the open hours then, 0 while they are shut.
    std::int64_t remaining = 0;
    std::int64_t savedWall = 0; // the wall clock at the save
    std::int64_t savedBoot = 0; // the boot clock at the save
    std::string bootId;         // the boot savedBoot belongs to

    bool weekly() const;
    friend bool operator==(const SiteLock&, const SiteLock&) = default;
};

// Seconds of the lock left at `now`. In the boot it was saved in, the boot clock tells what
// passed; after a restart of the machine, the wall clock between the save and now (never
// negative: a clock set back gives back nothing). Never more than was left at the save.
std::int64_t remainingAt(const SiteLock& lock, const platform::LockClockReading& now);

// The lock as it stands at `now`: its remaining time counted down and the readings renewed,
// ready to be saved (the keeper saves every minute, so a crash loses at most that much).
SiteLock advancedTo(const SiteLock& lock, const platform::LockClockReading& now);

// The lock file's text: a first line "vorlentix-locks 1", then a record a line, fields
// separated by tabs: site, block, remaining, savedWall, savedBoot, bootId.
inline constexpr std::string_view kLockFileHeader = "vorlentix-locks 1";

std::string locksText(const std::vector<SiteLock>& locks);

struct LockFileReading {
    std::vector<SiteLock> locks;
    // A line for the keeper's log for each record that did not read (damaged, or a whole
    // file from a newer version): its lock is dropped, as a stuck block is worse than a
    // lifted one.
    std::vector<std::string> dropped;
};
LockFileReading readLocksText(std::string_view text);

// The records as the file holds them now (none when there is no file). Throws FileError.
LockFileReading readLocks(const std::string& path);
// Throws FileError.
void writeLocks(const std::string& path, const std::vector<SiteLock>& locks);

} // namespace vorlentix

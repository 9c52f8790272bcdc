// The two files of a save change together. The hosts file and SiteList.dat are swapped in
// one after the other, and a crash between the two would leave the hosts file new beside the
// old list: the next reading merges the hosts file's sites into the list, so a removed site
// comes back and a new timed block becomes permanent. A save therefore writes a record
// beside the list before the first swap, naming both staged files; whoever next takes the
// block files' lock finishes the pair or takes it back, and a reader without the lock reads
// the list that belongs to the hosts file it sees.
#pragma once

#include "block_session.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlentix {

// Beside SiteList.dat; a name the temporary-file clean-up never takes.
inline constexpr std::string_view kSaveRecordFileName = "vorlentix-save.record";

std::string saveRecordPath(const BlockPaths& paths);

struct SaveRecord {
    std::string siteList; // the staged SiteList.dat (a temporary file beside it)
    std::string hosts;    // the staged hosts file (a temporary file beside it)
};

// Writes the record durably (a safe replace) before the hosts file is swapped. Throws FileError.
void writeSaveRecord(const BlockPaths& paths, const SaveRecord& record);
// Removes it once the pair is in (or given up); never throws.
void removeSaveRecord(const BlockPaths& paths);

// Under the block files' lock: finishes or takes back a save that stopped between its two
// swaps, then removes the temporary files killed writes left in both folders. Returns
// whether a record was found. Throws FileError when the list cannot be swapped in now (the
// record stays for the next try).
bool settleInterruptedSave(const BlockPaths& paths);

// Without the lock: the file whose content is SiteList.dat as it belongs with the hosts file
// now, the staged list of a save that stopped after its hosts swap, or SiteList.dat itself.
std::string siteListToRead(const BlockPaths& paths);

// Test seam: a build for tests ends the process at once (as a kill would) when
// VORLENTIX_CRASH_AT names `step`. A release build never does.
void crashPointForTests(std::string_view step);

} // namespace vorlentix

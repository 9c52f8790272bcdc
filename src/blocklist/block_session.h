// The state the program keeps about its two files, and the steps that read and write them.
// The main window and the command-line tool both run these steps; they only add the
// administrator test, the messages and the recount's display.
#pragma once

#include "hosts_reader.h"
#include "site_entry.h"
#include "string_list.h"
#include "text_file.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace vorlentix {

struct BlockPaths {
    std::string winDir;       // WinDir
    HostsFiles hosts;         // the hosts file and its older location
    std::string siteListFile; // program directory + SiteList.dat
};
BlockPaths blockPaths(const std::string& winDir, const std::string& programDir);
// From the platform: the Windows directory and the program directory.
BlockPaths systemBlockPaths();

struct BlockSession {
    BlockPaths paths;
    TextLines lst;                  // Lst: the hosts file's lines as read, with the encoding
    StringList hostList;            // HostList: sites the hosts file blocked at start
    std::vector<SiteEntry> entries; // List
    int blockedCount = 0;           // BlockedCount
    // Sites that have a line in the hosts file as far as the program knows: those of the
    // reading at start, then those of each write. The minute tick writes once more when an
    // enabled temporary entry has expired while its site is still here, so the line goes.
    StringList linedSites;
};

// The hosts reading of window creation: fills `lst`, `hostList` and appends the rows (or the
// error entry). Throws FileError for a file that exists but cannot be read; what was read
// before stays.
void readHostsInto(BlockSession& session);

// Loading SiteList.dat without the administrator test and the recount. Returns false and
// leaves the list alone when the file does not exist. Throws FileError when it exists but
// cannot be read.
bool loadSiteList(BlockSession& session, const DateFormat& format);

// The recount: `blockedCount` as in countBlocked. Throws ConversionError.
void recount(BlockSession& session, const LocalDateTime& now, const DateFormat& format);

enum class SaveOutcome { Saved, HostsNotWritten };
// Writes SiteList.dat, then the hosts file (foreign lines kept, safe replace, one backup of
// a file the program did not write). Throws ConversionError before writing anything, or
// FileError when SiteList.dat cannot be written (the hosts file is then untouched). A hosts
// file that cannot be written gives HostsNotWritten; `hostsError` then holds why.
SaveOutcome saveSiteList(BlockSession& session, const LocalDateTime& now,
                         const DateFormat& format, std::string* hostsError = nullptr);

// Resets the hosts file to the clearing content (foreign lines kept) in the encoding of
// `lst`, and refills `lst` with what was written. The list is untouched. Throws FileError.
void clearHosts(BlockSession& session);

// Writes the repair's one localhost line (ANSI) and makes it `lst`. Throws FileError.
void repairHosts(BlockSession& session);

// The minute tick's decision: whether this tick writes both files. It writes when a
// temporary entry (enabled or not) is pending, and when an enabled temporary entry has
// expired while its site still has a hosts line. A text that does not read ends the look
// at the rows, so rows after it are not considered.
bool tickWrites(const BlockSession& session, const LocalDateTime& now, const DateFormat& format);

// Whether a line-based file can hold the site (no CR, LF or NUL).
bool isStorableSite(std::string_view site);

} // namespace vorlentix

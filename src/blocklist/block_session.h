// The state the program keeps about its two files, and the steps that read and write them.
// The main window and the command-line tool both run these steps; they only add the
// administrator test, the messages and the recount's display.
#pragma once

#include "block_start.h"
#include "block_status.h"
#include "block_writer.h"
#include "hosts_reader.h"
#include "site_entry.h"
#include "site_rows.h"
#include "string_list.h"
#include "text_file.h"
#include "platform/platform.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlentix {

struct BlockPaths {
    std::string winDir;       // WinDir
    HostsFiles hosts;         // the hosts file and its older location
    std::string siteListFile; // program directory + SiteList.dat
    // Who repeats a write's connection cut: the keeper sets its own timer here.
    RecutScheduler recut = {};
    // The keeper's locks (site_locks.h); empty: none are kept or checked (a test's folders).
    std::string lockFile = {};
    // Where the machine's policy lives (platform/machine_policy.h); empty: none is read.
    std::string policyPlace = {};
};
// Without repeats of the cut (a test's folders: their writes cut nothing).
BlockPaths blockPaths(const std::string& winDir, const std::string& programDir);
// From the platform: the Windows directory and the program directory; the cut is repeated
// by a platform::LaterCuts of these paths (Linux: one helper for all writers without a
// keeper, its turn kept in kRecutTurnFileName beside SiteList.dat).
BlockPaths systemBlockPaths();
inline constexpr std::string_view kRecutTurnFileName = "vorlentix-recut.lock";

struct BlockSession {
    BlockPaths paths;
    TextLines lst;                  // Lst: the hosts file's lines as read, with the encoding
    StringList hostList;            // HostList: sites the hosts file blocked at start
    SiteRows entries;               // List
    int blockedCount = 0;           // BlockedCount
    // Sites that have a line in the hosts file as far as the program knows: those of the
    // reading at start, then those of each write. The keeper's look writes once more when an
    // enabled temporary entry has ended while its site is still here, so the line goes.
    StringList linedSites;
    // Their lookup, made when first asked for after they change (linedOf).
    mutable std::shared_ptr<const LinedSites> linedLookup;
    // The machine's own host names: lines that map them are the system's, never sites.
    std::vector<std::string> ownHostNames = platform::machineHostNames();
    bool hostsFound = false; // the last hosts reading found the file
    std::optional<platform::FileStamp> hostsStamp; // the hosts file as `lst` was read
    // Set instead of `lst`'s lines by a caller that only walks the sites: the text read,
    // split into lines only when a write needs them (`lst` keeps the encoding).
    std::shared_ptr<const std::string> hostsText;
};

// How much of the hosts file a reading keeps: its lines and a row per site (the window,
// the minute tick), or only the text, whose sites are walked (forEachHostsSite) and split
// into lines only if the file is written (the command-line tool, whose files may have
// 700,000 lines).
enum class HostsLines { Split, AsNeeded };

// The hosts reading of window creation: fills `lst`, `hostList`, `linedSites`, and appends the
// rows (or the error entry); with AsNeeded, only `hostsText` and the encoding in `lst`.
// Throws FileError for a file that exists but cannot be read; what was read before stays.
void readHostsInto(BlockSession& session, HostsLines lines = HostsLines::Split);

// A session on `paths` with the hosts file read. A hosts file that exists but does not read
// now gives no sites: `hostsFound` stays true (it is there) and `hostsError`, where given,
// says why; a write meets the same error.
BlockSession openSession(const BlockPaths& paths, HostsLines lines, std::string* hostsError = nullptr);

// The state the program has once its window is created: the hosts file read, SiteList.dat
// merged. A hosts file that exists but does not read now is passed over (no sites from it);
// a missing one leaves no rows from it (the window's error row is its own). Throws FileError
// when SiteList.dat exists but cannot be read.
BlockSession startSession(const BlockPaths& paths, const DateFormat& format);

// SiteList.dat's text as read (UTF-8), to be walked line by line; nothing when the file does
// not exist. Throws FileError when it exists but cannot be read.
std::shared_ptr<const std::string> readSiteListText(const BlockPaths& paths);

// Loading SiteList.dat without the administrator test and the recount. Returns false and
// leaves the list alone when the file does not exist. Throws FileError when it exists but
// cannot be read.
bool loadSiteList(BlockSession& session, const DateFormat& format);

// The lookup of `session.linedSites` as they stand now.
const LinedSites& linedOf(const BlockSession& session);

// The recount: `blockedCount` as in countBlocked, of the rows that block now. Throws
// UnreadableRow, whose text names the file, line and site of the row.
void recount(BlockSession& session, const LocalDateTime& now, const DateFormat& format);

// "<SiteList.dat path>, строка N, сайт «x»: <reason>" for row `row` (without the line
// where the row is not in the file).
std::string describeRow(const BlockSession& session, std::size_t row, std::string_view reason);
// The same for a row known by its site and block-until text.
std::string describeRow(const BlockPaths& paths, std::string_view site, std::string_view blockUntil,
                        std::string_view reason);

enum class SaveOutcome { Saved, HostsNotWritten };
// Writes both files: SiteList.dat is made ready first, the hosts file is written (foreign
// lines kept, in the encoding it has, safe replace, one backup of a file the program did
// not write, merged again when another program changed it meanwhile), and only then is
// SiteList.dat swapped in, so a failure leaves both as they were. Throws UnreadableRow
// (naming the row) before writing anything, or FileError when SiteList.dat cannot be
// written. A hosts file that cannot be written gives HostsNotWritten; `hostsError` then
// holds the system's reason, and `accessDenied` whether it refused for want of rights.
SaveOutcome saveSiteList(BlockSession& session, const LocalDateTime& now,
                         const DateFormat& format, std::string* hostsError = nullptr,
                         UnreadableText unreadable = UnreadableText::Refuse, bool* accessDenied = nullptr);

// The same save for rows that are not held as entries: `rows` walks them (more than once).
// The command-line tool saves the merged rows of the two files this way, so a list of
// 700,000 rows costs little more than the files' text.
SaveOutcome saveRows(const BlockSession& session, const RowWalk& rows, const LocalDateTime& now,
                     const DateFormat& format, std::string* hostsError = nullptr,
                     UnreadableText unreadable = UnreadableText::Refuse, bool* accessDenied = nullptr);

// What saveSiteList would write to SiteList.dat, as UTF-8 text with a row a line, after the
// same check of every row: for a writer that saves it elsewhere (the keeper). Throws
// UnreadableRow as saveSiteList does.
std::string siteListText(const BlockSession& session, const LocalDateTime& now, const DateFormat& format);

// Resets the hosts file to the clearing content (foreign lines kept) in the encoding of
// `lst`, and refills `lst` with what was written. The list is untouched. Throws FileError.
void clearHosts(BlockSession& session);

// Writes the system's stock localhost lines (ANSI) and makes them `lst`. Throws FileError.
void repairHosts(BlockSession& session);

// Whether a line-based file can hold the site (no CR, LF or NUL).
bool isStorableSite(std::string_view site);

} // namespace vorlentix

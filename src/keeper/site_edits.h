// The changes a user makes to the two files, one implementation for every caller: the
// command-line tool run by root writes with them directly, and vorlentixd writes with them
// for the users it has let in. Each starts as the program does (hosts file, then
// SiteList.dat) and saves exactly as "Применить" does.
#pragma once

#include "blocklist/block_session.h"
#include "blocklist/site_name.h"
#include "keeper/edit_table.h"
#include "keeper/lock_rule.h"
#include "platform/platform.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix::keeper {

// What a change returns: kOk, or kFailure when it said why on `err`. They are the
// command-line tool's exit codes.
enum EditCode { kOk = 0, kFailure = 1 };

// The keeper's locks as an edit meets them, read under the block files' lock.
struct EditLocks {
    std::vector<SiteLock> records;
    std::vector<std::string> dropped; // records that did not read: their locks go
    platform::LockClockReading clock;
    std::vector<HeldLock> held;  // those in force now
    std::vector<SiteLock> added; // what this edit locks
};
// Nothing where `paths` keep no locks. Throws FileError when the file cannot be read.
std::optional<EditLocks> readEditLocks(const BlockPaths& paths);

// The two files as the window reads them at its start, without building the rows: they
// are walked from the files' text (merged as the window merges them) when saved or listed.
struct Files {
    BlockSession session; // the hosts reading (`hostsText`; `hostList` only beside SiteList.dat)
    std::string hostsError; // why the hosts file could not be read, when it could not
    std::shared_ptr<const std::string> siteListText; // SiteList.dat as read, walked line by line
    std::optional<MergedRows> rows;
    std::optional<EditLocks> locks; // checked and kept by every save of an edit
    // The moment the edit is made at: what has ended, what blocks.
    LocalDateTime now = platform::currentLocalTime();
    RowWalk merged(const DateFormat& format);
    // The same rows, each with whether the hosts file holds its line.
    void walkLined(const DateFormat& format, const std::function<void(const RowView&, bool lined)>& visit);
    // The text whose sites are rows: none when the hosts file is missing (the text is then
    // the older location's, kept for a write, whose sites are not the program's).
    const std::string* hostsSitesText() const { return session.hostsFound ? session.hostsText.get() : nullptr; }
};

Files readFiles(const BlockPaths& paths);

// The row "add" also writes for the site's other usual name (www or bare), when asked to.
std::optional<std::string> addedTwin(const SiteCommand& command, const SiteName& name);

// Which row "add" changes: the first row of the site (`name`, the site rule's reading of
// command.site), then the first other row of its `twin`; any other row stays as it is.
enum class AddTarget { None, Site, Twin };
void forEachAddTarget(const RowWalk& merged, const SiteCommand& command, const SiteName& name,
                      const std::optional<std::string>& twin,
                      const std::function<void(const RowView&, AddTarget)>& visit);

// "Файл hosts не найден: ..." with the way to make it anew.
std::string hostsMissing(const BlockSession& session);

// Why a change by name is refused while a window runs on the files: the window would
// write its own list over it. The callers check windowRunning before they call runEdit.
inline constexpr std::string_view kWindowOpen =
    "Открыто окно Vorlentix: при сохранении оно запишет свой список поверх изменений из "
    "командной строки. Внесите изменения в окне или закройте его и повторите команду.";

// Asked once the block files' lock is held, before the files are read: false refuses the
// change, with the reason it put on `err`. The keeper checks there that a change polkit
// allowed as one that only adds blocks still is one with the files as they are now.
using LockedCheck = std::function<bool(std::string& err)>;
// The same for a whole list, which it is handed.
using LockedListCheck = std::function<bool(std::string_view siteListText, std::string& err)>;

// Runs one changing command under the block files' lock. What it says for the user goes to
// `out` (success) and `err` (refusal), a line each. `format` is the user's: a typed end is
// read in it (or in ISO 8601) and shown in it; every end is stored in ISO 8601. The rows of
// an older list, stored in a locale's form, read in `olderRows` where the caller knows the
// form they were written in, otherwise in `format`; the save writes them back in ISO 8601.
// Throws what the core throws (LockError, FileError, ConversionError for an unreadable
// --until text, UnreadableRow).
int runEdit(const BlockPaths& paths, const SiteCommand& command, const DateFormat& format, std::string& out,
            std::string& err, const std::optional<DateFormat>& olderRows = std::nullopt,
            const LockedCheck& check = {}, const std::optional<LocalDateTime>& now = std::nullopt);

// Saves a whole list handed over as SiteList.dat's text (UTF-8, a row a line), as
// "Применить" does, under the block files' lock. It trusts nothing in the text: a row's
// site must be a host name stored as the site rule stores it, unless the files already
// hold that row (older lists keep names the rule would store otherwise); an enabled or
// disabled row's block-until text must read. A refused row changes nothing and `err` names
// it. Throws what runEdit throws. Both edits happen at `now`, the system's clock when not
// given (the window gives the clock it shows the rows by).
int applyList(const BlockPaths& paths, std::string siteListText, const DateFormat& format, std::string& out,
              std::string& err, const std::optional<DateFormat>& olderRows = std::nullopt,
              const LockedListCheck& check = {}, const std::optional<LocalDateTime>& now = std::nullopt,
              const std::vector<std::string>& lockSites = {});

} // namespace vorlentix::keeper

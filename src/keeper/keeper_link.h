// The one way the window and the command-line tool change the two files: they hand each
// change over and a keeper writes it under the lock. A user's program talks to vorlentixd
// through it (KeeperClient); where the program writes the files itself, the local keeper
// does (LocalKeeper); tests put a fake in its place.
#pragma once

#include "keeper/edit_table.h"
#include "keeper/lock_rule.h"
#include "platform/platform.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix::keeper {

// The keeper refused or failed; what() is the reason, for the user (Russian), the system's
// or polkit's own reason included.
class KeeperError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeeperLink {
public:
    virtual ~KeeperLink() = default;
    // Saves the whole list as "Применить" does: `siteListText` is SiteList.dat's text
    // (UTF-8, one row per line), its ends in ISO 8601 as a save writes them (a row whose
    // end does not read as it stands); `format` is the user's; `lockSites` are the sites
    // whose rows the editor asked to lock (each row as the text holds it). A list that lifts
    // or shortens a locked block is refused with the reason. Throws KeeperError; nothing
    // changed then.
    virtual void applyList(std::string_view siteListText, const DateFormat& format,
                           const std::vector<std::string>& lockSites) = 0;
    // "Очистить": resets the hosts file, foreign lines kept. Throws KeeperError.
    virtual void clearHosts() = 0;
    // Writes a missing hosts file anew. Throws KeeperError.
    virtual void repairHosts() = 0;
    // One change of the table's (edit_table.h) but ApplyList, as the command-line tool asks
    // for it. Returns what the keeper says for the user. Throws KeeperError with its reason.
    virtual std::string run(const SiteCommand& command, const DateFormat& format) = 0;
    // The locks in force now, read-only (the window shows them and refuses what they forbid
    // before it asks). Throws KeeperError when the keeper cannot be asked.
    virtual std::vector<LockedRow> locks() = 0;
};

} // namespace vorlentix::keeper

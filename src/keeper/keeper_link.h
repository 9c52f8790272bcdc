// A running keeper, as a program without the rights to write the two files sees it: it
// hands its changes over and the keeper writes them under the lock. The Linux window and
// the user's command-line tool talk to vorlentixd through it; tests put a fake in its place.
#pragma once

#include "platform/platform.h"

#include <stdexcept>
#include <string>
#include <string_view>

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
    // end does not read as it stands); `format` is the user's. Throws KeeperError; nothing
    // changed then.
    virtual void applyList(std::string_view siteListText, const DateFormat& format) = 0;
    // "Очистить": resets the hosts file, foreign lines kept. Throws KeeperError.
    virtual void clearHosts() = 0;
    // Writes a missing hosts file anew. Throws KeeperError.
    virtual void repairHosts() = 0;
};

} // namespace vorlentix::keeper

#pragma once
#include "blocklist/block_session.h"
#include "keeper/site_edits.h"
#include <string_view>
namespace vorlentix::keeper {
// Whether the change would lift or shorten a block the files hold now (read under no lock: a
// hint for which polkit action to ask; the edit itself runs under the lock).
bool editLifts(const BlockPaths& paths, const SiteCommand& command, const DateFormat& format);
bool listLifts(const BlockPaths& paths, std::string_view siteListText, const DateFormat& format);
}

// A block that holds in the browser tabs already open. A browser keeps a page's connection
// to a site alive for minutes and never looks at the hosts file for it again, so a new
// line alone stops only new connections. The writer therefore looks the newly blocked
// sites up in DNS before the write (afterwards the hosts file answers for them) and cuts
// the connections to those addresses after it.
#pragma once

#include "block_writer.h"
#include "string_list.h"

#include <chrono>
#include <string>
#include <vector>

namespace vorlentix {

// How long a write waits at most for DNS before it goes ahead.
inline constexpr std::chrono::milliseconds kBlockLookupDeadline{1000};
// The most names one write looks up (a site and its www name count two); a write that
// blocks more at once (a block list pasted in) cuts nothing.
inline constexpr std::size_t kMostNamesLookedUp = 128;
// When the cut is repeated, after the write: past Firefox's 60 s name cache, and once more
// for a connection opened on its last moment.
inline constexpr std::chrono::seconds kRecutDelays[] = {std::chrono::seconds(61), std::chrono::seconds(64)};

// The names a write of `programLines` over the file's `currentLines` newly blocks: the
// sites of its lines that no program line of the file held (compared without case), each
// followed by its www form. It stops counting past kMostNamesLookedUp.
std::vector<std::string> newlyBlockedNames(const StringList& currentLines, const LineWalk& programLines,
                                           const std::vector<std::string>& ownNames = {});

// The addresses of the names, found before the write.
struct BlockedAddresses {
    std::vector<std::string> names;
    std::vector<std::string> addresses;
};
// Looks `names` up in DNS within kBlockLookupDeadline (none when there are more than
// kMostNamesLookedUp). What fails is noted for the log
// (standard error: the keeper's journal); it never stops the write.
BlockedAddresses lookUpBlockedAddresses(std::vector<std::string> names);
// After the write: cuts the connections to those addresses on the web's ports, and notes
// what it cut or why it could not; then once more when the browsers' own name caches have
// let go of the names (kRecutDelays), since a browser that keeps names (Firefox: 60 s)
// reconnects to the address it knows until then.
void cutBlockedConnections(const BlockedAddresses& blocked);

} // namespace vorlentix

// A block that holds in the browser tabs already open. A browser keeps a page's connection
// to a site alive for minutes and never looks at the hosts file for it again, so a new
// line alone stops only new connections. The writer therefore looks the newly blocked
// sites up in DNS before the write (afterwards the hosts file answers for them) and cuts
// the connections to those addresses after it.
#pragma once

#include "block_writer.h"
#include "string_list.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

// How long a write waits at most for DNS before it goes ahead.
inline constexpr std::chrono::milliseconds kBlockLookupDeadline{1000};
// The most names one write looks up (a site and its www name count two); a write that
// blocks more at once (a block list pasted in) cuts nothing.
inline constexpr std::size_t kMostNamesLookedUp = 128;
// When the cut is repeated, after the write: once the browsers have let go of their name
// caches on the network change (Firefox 0.9-1.4 s after it, Chromium sooner), so that a
// kept-alive tab's reconnection to the address it knew ends too; then past Firefox's 60 s
// name cache, where no change was noticed, and once more for a connection opened on its
// last moment.
inline constexpr std::chrono::milliseconds kRecutDelays[] = {std::chrono::milliseconds(1500),
                                                            std::chrono::milliseconds(61000),
                                                            std::chrono::milliseconds(64000)};
// kRecutDelays, or those of VORLENTIX_RECUT_DELAYS ("1500,3000": milliseconds) in a test build.
std::vector<std::chrono::milliseconds> recutDelays();

// Keeps the cut's repeats (recutDelays after it) for a writer: handed the addresses just
// cut, it cuts them again then. The set handed last replaces any still pending, so a
// writer keeps one set at most. The keeper's is its own event loop's timer; a writer
// without a keeper starts one small helper (platform::LaterCuts). Empty: no repeats.
using RecutScheduler = std::function<void(const std::vector<std::string>& addresses)>;

// What an address that DNS gave for a site is to this machine. Only a Remote one is cut:
// a site that DNS maps to the machine itself (its loopback, its own addresses) or to
// addresses no connection goes to a site at would otherwise end the machine's own
// connections.
enum class AddressKind { Remote, Loopback, Unspecified, LinkLocal, Multicast, Broadcast, Own, Unreadable };
// `address` as lookUpAddresses gives it (IPv4 or IPv6 text; an IPv4-mapped IPv6 address
// counts as its IPv4 address); `ownAddresses`: the machine's (platform::machineAddresses).
AddressKind addressKind(std::string_view address, const std::vector<std::string>& ownAddresses);

// The names a write of `programLines` over the file's `currentLines` newly blocks: the
// sites of its lines that no program line of the file held (compared without case), each
// followed by its www form. It stops counting past kMostNamesLookedUp.
std::vector<std::string> newlyBlockedNames(const StringList& currentLines, const LineWalk& programLines,
                                           const std::vector<std::string>& ownNames = {});

// The addresses of the names, found before the write.
struct BlockedAddresses {
    std::vector<std::string> names;
    std::vector<std::string> addresses;
    // The write blocks names no line held before, looked up or not (a block list taken in
    // whole is not): the browsers must be told to forget what they know of names.
    bool blocksNewNames = false;
};
// Looks `names` up in DNS within kBlockLookupDeadline (none when there are more than
// kMostNamesLookedUp) and keeps only the Remote addresses: every cut, and its repeats,
// goes to those alone. What fails, and what is passed over, is noted for the log
// (standard error: the keeper's journal); it never stops the write.
BlockedAddresses lookUpBlockedAddresses(std::vector<std::string> names);
// After the write of a block that blocks new names: first a network change the browsers
// notice (platform::signalNetworkChange), since they keep names of their own and drop
// them only then, and Firefox with its own DNS over HTTPS would otherwise reach the site
// by name until it restarts; then cuts the connections to the addresses on the web's
// ports, and notes what it cut or why it could not; then hands them to `recut` (where
// given) to cut once more after kRecutDelays, when the browsers' name caches have let go
// of the names, since a browser reconnects to the address it knows until then. Nothing of
// it fails the write: failures are noted. VORLENTIX_NO_NUDGE in a test build leaves the
// change out (the benchmark's "before").
void cutBlockedConnections(const BlockedAddresses& blocked, const RecutScheduler& recut);

} // namespace vorlentix

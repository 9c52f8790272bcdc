// A site is a host name: what the user typed becomes the name resolvers compare, and
// hosts lines are sites only when they hold exactly one such name.
#pragma once

#include "text_file.h" // isAscii

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

struct SiteName {
    std::string host;  // the ASCII host name to store
    std::string error; // what is wrong, for the user; empty when the name is good
    bool ok() const { return error.empty(); }
};

// What the user typed -> the ASCII host name to store, or a Russian error naming what is
// wrong. Trims, drops a scheme, user and password, port, path, query, fragment and a
// trailing dot; non-ASCII names become their ASCII (punycode) form; ASCII keeps its case.
// Addresses, the localhost names and the machine's own names (`ownNames`) are refused.
SiteName siteFromInput(std::string_view typed, const std::vector<std::string>& ownNames = {});

// A stored site as the list shows it: Unicode for punycode labels where the Unicode form
// names the same site when typed back and mixes no scripts (as browsers show them);
// control characters as \xNN; unchanged otherwise. Every shown form finds its row again.
std::string siteForDisplay(std::string_view stored);

// Whether a label of the name starts with "xn--" (any case).
bool hasPunycodeLabel(std::string_view name);
// Whether the name is shown exactly as stored: no punycode label, no control character.
// Most are; siteForDisplay is needed for the others only.
bool shownAsStored(std::string_view name);

// The form of a stored site that resolvers compare and the hosts file gets: a non-ASCII
// site from an older file in its ASCII form; everything else unchanged.
std::string asciiSite(std::string_view stored);

// Whether `text` is one host name as a hosts line may hold it: labels of letters, digits
// and "-" (non-ASCII letters too) joined by single dots, within the length limits.
bool isHostName(std::string_view text);

// An IP address as browsers read one: IPv6 (it holds ":") or IPv4 (its last label a number,
// decimal or 0x hexadecimal, as in 1.2.3.4 or 127.1). A hosts line maps names only.
bool isAddress(std::string_view name);

// The site rule for the name of a hosts line: one host name, no address, not the machine
// itself (the localhost names, `ownNames` in any case).
bool isSiteName(std::string_view name, const std::vector<std::string>& ownNames);

// Whether a stored site may become a hosts line: its ASCII form, blanks trimmed, keeps the
// site rule, so that the line reads back as this site. A row that may not is never written
// to the hosts file.
bool isWritableSite(std::string_view stored, const std::vector<std::string>& ownNames);
// The name a stored site's hosts line holds: its ASCII form, blanks trimmed.
std::string hostsName(std::string_view stored);
// Why a stored site may not become a hosts line, for the user; empty when it may.
std::string storedSiteProblem(std::string_view stored, const std::vector<std::string>& ownNames);

// localhost, localhost.localdomain, localhost4, localhost6 and their .localdomain forms,
// ip6-localhost, ip6-loopback, in any case.
bool isLocalhostName(std::string_view name);

// The other usual name of a site (the hosts file has no wildcards): "www.x.com" for
// "x.com", "x.com" for "www.x.com" (any case). Nothing for a name with another subdomain
// ("mail.x.com"), a single label or an address.
std::optional<std::string> wwwForm(std::string_view host);

// Equal as host names: ASCII letters in any case.
bool sameHostName(std::string_view a, std::string_view b);

} // namespace vorlentix

// A site is a host name: what the user typed becomes the name resolvers compare, and
// hosts lines are sites only when they hold exactly one such name.
#pragma once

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
SiteName siteFromInput(std::string_view typed);

// A stored site as the list shows it (Unicode for punycode labels; unchanged otherwise).
std::string siteForDisplay(std::string_view stored);

// Whether a label of the name starts with "xn--" (any case): only such names are shown
// differently from how they are stored.
bool hasPunycodeLabel(std::string_view name);

// The form of a stored site that resolvers compare and the hosts file gets: a non-ASCII
// site from an older file in its ASCII form; everything else unchanged.
std::string asciiSite(std::string_view stored);

// Whether `text` is one host name as a hosts line may hold it: labels of letters, digits
// and "-" (non-ASCII letters too) joined by single dots, within the length limits.
bool isHostName(std::string_view text);

// localhost, localhost.localdomain, localhost4, localhost6 and their .localdomain forms,
// ip6-localhost, ip6-loopback, in any case.
bool isLocalhostName(std::string_view name);

// No byte outside ASCII.
bool isAscii(std::string_view text);

// Equal as host names: ASCII letters in any case.
bool sameHostName(std::string_view a, std::string_view b);

} // namespace vorlentix

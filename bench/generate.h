// Large inputs like the public block lists that real hosts files are made of.
#pragma once

#include <cstddef>
#include <string>

namespace vorlentix::bench {

inline constexpr std::size_t kLines = 700000;

// The n-th generated domain: lower-case letters, digits and dots, about 13 characters on
// average, unique for every n.
std::string domain(std::size_t n);

// A hosts file of `lines` lines with LF breaks: a comment header, the localhost lines, a
// few comments, blank lines and other addresses, and "127.0.0.1 " + domain(n) for the rest
// (about 24 bytes a line, 17 MB for 700,000 lines).
std::string hostsFile(std::size_t lines = kLines);

// A SiteList.dat of `lines` lines with CR LF breaks: permanent, switched-off and temporary
// entries (pending until 2099, expired since 2001) mixed, in a Russian date format. Every
// other site is also in hostsFile(), so the merge finds half of them there.
// `weeklyPercent` of the rows (taken from the permanent ones) are weekly rules instead:
// weekdays by day, every night, the weekend, a switched-off one.
std::string siteListFile(std::size_t lines = kLines, unsigned weeklyPercent = 0);

} // namespace vorlentix::bench

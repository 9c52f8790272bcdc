// What the uninstaller does to the hosts file: the program's lines go, the user's stay.
#pragma once

#include "string_list.h"

#include <string>

namespace vorlentix {

// The hosts file without the program's lines: its two-line headers (with the empty line
// the program writes after them) and the lines that block one of `programSites`, the sites
// of SiteList.dat. In a file that starts with the program's header every blocking line is
// the program's, since each save rewrites them all from its list. The localhost line of
// "Очистить" stays: the system needs it. Everything else is kept in its order.
StringList withoutProgramLines(const StringList& hosts, const StringList& programSites);

struct UninstallOutcome {
    std::size_t removed = 0; // lines taken out of the hosts file; 0: it was not written
};

// Reads the hosts file below `winDir` and SiteList.dat at `siteListFile` (a missing one
// names no sites) and writes the hosts file back without the program's lines, in its own
// encoding and through the safe replace. A missing hosts file is left missing. Throws
// FileError.
UninstallOutcome removeProgramLinesFromHosts(const std::string& winDir, const std::string& siteListFile);

} // namespace vorlentix

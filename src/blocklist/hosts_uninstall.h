// What the uninstaller does to the hosts file: the program's lines go, the user's stay.
#pragma once

#include "string_list.h"

#include <string>
#include <vector>

namespace vorlentix {

struct WithoutProgramLines {
    StringList lines;         // the hosts file to write
    std::size_t keptFromBefore = 0; // program lines kept because the file held them before
};

// The hosts file without the program's lines: its two-line headers (with the empty line
// the program writes after them) and the lines that block one of `programSites`, the sites
// of SiteList.dat. In a file that starts with the program's header every blocking line is
// the program's, since each save rewrites them all from its list. A site that `before`
// (the copy of the file from before the program first wrote it) already blocked stays: the
// program only takes back what it added. The localhost line of "Очистить" stays: the
// system needs it. Everything else is kept in its order.
WithoutProgramLines withoutProgramLines(const StringList& hosts, const StringList& programSites,
                                        const StringList& before = {},
                                        const std::vector<std::string>& ownNames = {});

struct UninstallOutcome {
    std::size_t removed = 0;        // lines taken out of the hosts file; 0: it was not written
    std::size_t keptFromBefore = 0; // blocking lines left because the file held them before
    std::string backup;             // where that earlier file was kept
    bool backupRemoved = false;     // the copy is gone now that it has been used
};

// Reads the hosts file below `winDir`, SiteList.dat at `siteListFile` (a missing one names
// no sites) and the copy kept before the program's first write (a missing one holds no
// lines), and writes the hosts file back without the program's lines, in its own encoding
// and through the safe replace; then the copy goes. A missing hosts file is left missing,
// and the copy then stays (it may be all that is left of the file). Throws FileError.
UninstallOutcome removeProgramLinesFromHosts(const std::string& winDir, const std::string& siteListFile);

} // namespace vorlentix

// Reading the system hosts file at start: every line kept, every site it sends to
// 127.0.0.1 becomes a permanent, enabled entry.
#pragma once

#include "site_entry.h"
#include "site_rows.h"
#include "string_list.h"
#include "text_file.h"
#include "platform/platform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

// The line rules: the site a hosts line blocks, or nothing for a line that is not the
// program's to show or clear. A site is one host name after "127.0.0.1 ", blanks around it
// trimmed; lines with several names, an inline comment, an address or anything else, the
// localhost names and the machine's own names (`ownNames`, any case) are the user's own.
std::optional<std::string_view> hostsLineSite(std::string_view line,
                                              const std::vector<std::string>& ownNames = {});

struct HostsFiles {
    std::string hosts;                 // WinDir + the system32 location
    std::optional<std::string> legacy; // WinDir + "\hosts", where the system has one
};
HostsFiles hostsFiles(const std::string& winDir);
// The copy of a hosts file the program did not write, kept beside it before its first write.
std::string hostsBackupPath(const std::string& hostsPath);

struct HostsReading {
    TextLines lst;                  // every line of the file, with its encoding
    StringList hostList;            // the blocked sites in file order, duplicates kept
    SiteRows entries;               // one permanent, enabled row per site, or the error entry
    bool found = false;             // false: the system32 file is missing
    // The file as it was read: a writer that finds it unchanged need not read it again.
    std::optional<platform::FileStamp> stamp;
};

// What a reading keeps of the sites besides the text.
enum class HostsSites {
    Rows,   // `lst` split into lines, `hostList`, and a row per site in `entries` (the window)
    Listed, // `lst` unsplit (its text is `lst.lines.buffer()`), `hostList` (a caller that merges)
    Walked, // `lst` unsplit, no `hostList`: the caller walks the text with forEachHostsSite
};

// Reads the legacy file (if any) then the system32 file, applying the line rules to the
// latter; a missing system32 file yields the error entry. Throws FileError when a file
// exists but cannot be read.
HostsReading readHosts(const HostsFiles& files, const std::vector<std::string>& ownNames = {},
                       HostsSites sites = HostsSites::Rows);

// The sites of a hosts file's decoded text in file order, duplicates kept: `visit(site)`.
template <class Visit>
void forEachHostsSite(std::string_view text, const std::vector<std::string>& ownNames, Visit visit)
{
    forEachLine(text, [&](std::size_t, std::string_view line) {
        if (auto site = hostsLineSite(line, ownNames))
            visit(*site);
    });
}
// The same sites as a list of views into `text` (of a reading: under 4 GiB).
StringList listHostsSites(const std::shared_ptr<const std::string>& text, const std::vector<std::string>& ownNames);
// Applies the line rules to already decoded lines: `hostList` and a row per site.
void parseHostsLines(HostsReading& reading, const std::vector<std::string>& ownNames = {});


} // namespace vorlentix

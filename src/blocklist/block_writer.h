// Turning the list into SiteList.dat and hosts file content.
#pragma once

#include "site_entry.h"
#include "site_list_file.h"
#include "site_rows.h"
#include "string_list.h"
#include "platform/platform.h"

#include <string>
#include <string_view>
#include <functional>
#include <vector>

namespace vorlentix {

// Address of the program's page, in the second comment line of both headers.
inline constexpr std::string_view kProductPage = "https://vorlentix.example/";
inline constexpr std::string_view kApplyHeader = "# File is edited using the Vorlentix";
inline constexpr std::string_view kClearHeader = "# Файл отредактирован с помощью программы Vorlentix";
inline constexpr std::string_view kClearLocalhost = "127.0.0.1  localhost";
std::string pageCommentLine(); // "# " + kProductPage

struct SaveLines {
    StringList siteList;   // one line per entry, expired and disabled ones included
    StringList hostsLines; // "127.0.0.1 " + site for each blocking entry, in list order
    std::vector<std::size_t> temporaryWithLine; // indices of temporary entries that got a line
};

// What a save does with an enabled row whose block-until text does not read.
enum class UnreadableText {
    Refuse,      // throw UnreadableRow before anything is written (the user's own saves)
    KeepBlocking // the row keeps its line until the user mends it (the minute tick)
};

// Builds both files' lines from the list. A disabled row's text is not read: it gets no
// line either way and is written back as it stands. The hosts line holds the site's ASCII
// form (older files may hold Unicode names). A row whose site breaks the site rule (see
// isWritableSite; `ownNames` are the machine's names) is unreadable like a row whose date
// does not read, except that it never gets a line.
SaveLines buildSaveLines(const SiteRows& entries, const LocalDateTime& now,
                         const DateFormat& format, UnreadableText unreadable = UnreadableText::Refuse,
                         const std::vector<std::string>& ownNames = {});

// Rows walked one by one, as often as a save needs: the window's entries, or the merged
// rows of the two files, which the command-line tool never builds.
using RowWalk = std::function<void(const std::function<void(const RowView&)>&)>;
// Lines handed out one by one.
using LineWalk = std::function<void(const std::function<void(std::string_view)>&)>;

// Whether a row gets a hosts line, by the rules of buildSaveLines. The stand-in row of a
// missing hosts file never reads. Throws ConversionError (UnreadableText::Refuse).
bool rowGetsLine(const RowView& row, const LocalDateTime& now, const DateFormat& format,
                 UnreadableText unreadable, const std::vector<std::string>& ownNames = {});
// Appends the row's hosts line: "127.0.0.1 " and the site's ASCII form, blanks trimmed.
void appendHostsLine(std::string& out, std::string_view site);

// True for the lines the program manages in a hosts file it writes: sites by the line rules.
// The header lines are recognised by composeHostsFile.
bool isProgramHostsLine(std::string_view line, const std::vector<std::string>& ownNames = {});

// The hosts file to write: `header`, an empty line, the lines of `current` that the program
// does not manage (its own two-line headers with the empty line after them, and lines that
// block a site) in their order, then `programLines`. A kept line equal to one of
// `programLines` is written once, so repeated writes never grow the file; a program line
// sending localhost to 127.0.0.1 is left out where a kept line does so already.
StringList composeHostsFile(const StringList& current, std::string_view header,
                            const StringList& programLines, const std::vector<std::string>& ownNames = {});

// The same file as text, each line followed by `lineBreak`, without the list in between;
// the program's lines come from `programLines`, walked twice.
std::string composeHostsText(const StringList& current, std::string_view header, const LineWalk& programLines,
                             const std::vector<std::string>& ownNames, std::string_view lineBreak);

// The same file line by line (without breaks) to `emit`.
void composeHostsLines(const StringList& current, std::string_view header, const LineWalk& programLines,
                       const std::vector<std::string>& ownNames, const std::function<void(std::string_view)>& emit);

// True when `lines` start with one of the program's headers (the file is its own).
bool hasProgramHeader(const StringList& lines);

} // namespace vorlentix

// SiteList.dat: the saved list, one entry per line, and its merge with the hosts file.
#pragma once

#include "site_entry.h"
#include "site_rows.h"
#include "string_list.h"
#include "platform/platform.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

inline constexpr std::string_view kSiteListFileName = "SiteList.dat";

struct SiteListLine {
    std::string_view site;
    std::string_view value; // after the "_" prefix was taken off
    bool enabled = true;
    bool permanent() const { return value.empty() || value == "hosts"; }
};

// The reading rules for one line; nothing for a line that is empty once trimmed.
std::optional<SiteListLine> parseSiteListLine(std::string_view line);

// The rows mergeSiteList makes, in its order, walked as often as needed. The lookups are
// made once, one table at a time, and only their answers kept (a bit a line), so a walk
// is a plain pass over the two files' lines.
class MergedRows {
public:
    // The lists must outlive this.
    MergedRows(const StringList& fileLines, const StringList& hostList, const DateFormat& format);
    // The same over SiteList.dat's text as read, walked line by line without a list of them.
    MergedRows(std::shared_ptr<const std::string> fileText, const StringList& hostList, const DateFormat& format);
    void walk(const std::function<void(const RowView&)>& visit) const;
    // The same rows, each with whether the hosts file holds its line (a hosts site's row does).
    void walkLined(const std::function<void(const RowView&, bool lined)>& visit) const;

private:
    void merge(const DateFormat& format);
    // Each file line with its key (its index in the list, or its offset in the text).
    template <class Visit>
    void forEachFileLine(Visit visit) const;
    // Each file line that holds a row, with its number among all the lines: visit(i, parsed).
    template <class Visit>
    void forEachFileRow(Visit visit) const;
    std::string_view fileLine(std::uint32_t key) const;

    const StringList* fileLines_ = nullptr;
    std::shared_ptr<const std::string> fileText_;
    std::size_t fileLineCount_ = 0;
    const StringList& hostList_;
    std::vector<bool> madePermanent_; // per file line: the hosts file blocks it, its text is no date
    std::vector<bool> hostsOnly_;     // per hosts site: no file row names it
    std::vector<bool> lined_;         // per file line: the hosts file holds its site's line
};
void forEachMergedRow(const StringList& fileLines, const StringList& hostList, const DateFormat& format,
                      const std::function<void(const RowView&)>& visit);

// Replaces `entries` with the file's rows and merges `hostList` into them: a file row
// whose site the hosts file blocks shows the permanent marker, unless it holds a
// block-until text readable in `format` (that entry's line is the program's own, written
// while the block was pending); every hosts site that no file site matches, blanks
// trimmed on both sides, is appended as a permanent, enabled row. Linear time.
// The rows are views into the two lists' text, which `entries` holds from then on.
void mergeSiteList(SiteRows& entries, const StringList& fileLines, const StringList& hostList,
                   const DateFormat& format);
void mergeSiteList(std::vector<SiteEntry>& entries, const StringList& fileLines,
                   const StringList& hostList, const DateFormat& format);
// The same over SiteList.dat's text as read (UTF-8), without a list of its lines.
void mergeSiteList(SiteRows& entries, std::shared_ptr<const std::string> fileText, const StringList& hostList,
                   const DateFormat& format);

// Whether a row of SiteList.dat's text (UTF-8) holds an end that a save would write anew
// in ISO 8601: one stored in an older, locale form that reads in `format` or a common form.
bool holdsOlderEnds(std::string_view siteListText, const DateFormat& format);

// The SiteList.dat line for one entry.
std::string siteListLine(const SiteEntry& entry);
// Appends the SiteList.dat line of a row (without its break), its text as it stands.
void appendSiteListLine(std::string& out, std::string_view site, std::string_view blockUntil, bool enabled);
// The same as a save writes it: an end in a locale's form, as rows of older lists hold it,
// is written in ISO 8601 when it reads (see restoredBlockUntil); any other text (ISO
// already, a weekly rule, a text that does not read) as it stands.
void appendSiteListLine(std::string& out, std::string_view site, std::string_view blockUntil, bool enabled,
                        const DateFormat& format);

} // namespace vorlentix

// Which entries block right now, and the status line that shows it.
#pragma once

#include "site_entry.h"
#include "site_rows.h"
#include "string_list.h"
#include "string_set.h"
#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlentix {

// Whether the second-column text of a temporary or recurring row blocks at `now`: a
// block-until text until its moment, a weekly rule inside its window. Nothing when the text
// reads as neither.
std::optional<bool> textBlocks(std::string_view site, std::string_view text, const LocalDateTime& now,
                               const DateFormat& format);
// Whether the text reads as a block-until text or as a weekly rule.
bool readsAsBlockText(std::string_view text, const DateFormat& format);

// Whether one entry blocks at `now`: enabled and permanent, or enabled with a block-until
// text strictly after `now`, or enabled with a weekly rule whose window is open. A disabled entry's text is not read. Throws ConversionError,
// also for an enabled entry whose site breaks the site rule (it never gets a hosts line).
bool rowBlocks(const RowView& row, const LocalDateTime& now, const DateFormat& format,
               const std::vector<std::string>& ownNames = {});
inline bool entryBlocks(const SiteEntry& entry, const LocalDateTime& now, const DateFormat& format,
                        const std::vector<std::string>& ownNames = {})
{
    return rowBlocks(viewOf(entry), now, format, ownNames);
}

// The sites the hosts file holds a line for (as read, or as last written), looked up as
// the writer writes a row's line: blanks trimmed, a Unicode name in its ASCII form. A slot
// of 8 bytes a site and no copy of the names, for the 700,000 lines of a big file.
class LinedSites {
public:
    explicit LinedSites(StringList sites);
    // The set looks the names up through this object: neither copied nor moved.
    LinedSites(const LinedSites&) = delete;
    LinedSites& operator=(const LinedSites&) = delete;
    bool holds(std::string_view site) const;
    // Whether this is the lookup of exactly that list (not only of equal contents).
    bool isOf(const StringList& sites) const { return sites_.isSameList(sites); }

private:
    std::string_view keyOf(std::uint32_t i) const;

    StringList sites_;
    std::unordered_map<std::uint32_t, std::string> converted_; // the few Unicode names, in ASCII
    IndexSet set_;
};

// Whether a row blocks now: it is enabled, its rule blocks at `now` (rowBlocks), and the hosts
// file holds its line (`lined`). After "Очистить", or before a new row is applied, the rule
// alone would say more than the file does. The count, the window's rows and the tool's list
// all ask this. Throws as rowBlocks does, whether the line is there or not.
bool blocksNow(const RowView& row, bool lined, const LocalDateTime& now, const DateFormat& format,
               const std::vector<std::string>& ownNames = {});

// The same for a row on show, without throwing: a row whose text does not read, or that is
// no site, blocks as far as the hosts file holds its line (a writer keeps such a line).
bool showsBlocking(const RowView& row, bool lined, const LocalDateTime& now, const DateFormat& format,
                   const std::vector<std::string>& ownNames = {});

// Counts the rows that block now into `blocked` (set to 0 first, then raised one by one),
// so that after an UnreadableRow it holds the rows counted before the faulty one.
void countBlocked(const SiteRows& entries, const LocalDateTime& now, const DateFormat& format,
                  const LinedSites& lined, int& blocked, const std::vector<std::string>& ownNames = {});

// "Сайтов: N, заблокировано: M"
std::string statusText(std::size_t rows, int blocked);

} // namespace vorlentix

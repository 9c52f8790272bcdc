// Which entries block right now, and the status line that shows it.
#pragma once

#include "site_entry.h"
#include "site_rows.h"
#include "platform/platform.h"

#include <optional>
#include <string>
#include <string_view>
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

// Counts the blocking entries into `blocked` (set to 0 first, then raised one by one), so
// that after an UnreadableRow it holds the rows counted before the faulty one.
void countBlocked(const SiteRows& entries, const LocalDateTime& now,
                  const DateFormat& format, int& blocked, const std::vector<std::string>& ownNames = {});

// "Сайтов: N, заблокировано: M"
std::string statusText(std::size_t rows, int blocked);

} // namespace vorlentix

// Which entries block right now, and the status line that shows it.
#pragma once

#include "site_entry.h"
#include "site_rows.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace vorlentix {

// Whether one entry blocks at `now`: enabled and permanent, or enabled with a block-until
// text strictly after `now`. A disabled entry's text is not read. Throws ConversionError,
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

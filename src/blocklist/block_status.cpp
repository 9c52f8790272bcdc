#include "block_status.h"

#include "date_time.h"
#include "site_name.h"

namespace vorlentix {

bool rowBlocks(const RowView& entry, const LocalDateTime& now, const DateFormat& format,
                 const std::vector<std::string>& ownNames)
{
    if (!entry.enabled)
        return false;
    if (!entry.siteChecked && !isWritableSite(entry.site, ownNames))
        throw ConversionError(storedSiteProblem(entry.site, ownNames));
    if (entry.permanent())
        return true;
    return siteNeededBlock(entry.site, readBlockUntil(entry.blockUntil, format), now);
}

void countBlocked(const SiteRows& entries, const LocalDateTime& now,
                  const DateFormat& format, int& blocked, const std::vector<std::string>& ownNames)
{
    blocked = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        try {
            if (rowBlocks(entries[i], now, format, ownNames))
                ++blocked;
        } catch (const ConversionError& error) {
            throw UnreadableRow(error, i);
        }
    }
}

std::string statusText(std::size_t rows, int blocked)
{
    return "Сайтов: " + std::to_string(rows) + ", заблокировано: " + std::to_string(blocked);
}

} // namespace vorlentix

#include "block_status.h"

#include "date_time.h"
#include "site_name.h"
#include "weekly_rule.h"

namespace vorlentix {

std::optional<bool> textBlocks(std::string_view site, std::string_view text, const LocalDateTime& now,
                               const DateFormat& format)
{
    if (isWeeklyText(text)) {
        if (auto rule = readWeeklyRule(text))
            return rule->isBlocking(now);
        return std::nullopt;
    }
    if (auto until = tryReadBlockUntil(text, format))
        return siteNeededBlock(site, *until, now);
    return std::nullopt;
}

bool readsAsBlockText(std::string_view text, const DateFormat& format)
{
    return isWeeklyText(text) ? readWeeklyRule(text).has_value() : readsAsBlockUntil(text, format);
}

bool rowBlocks(const RowView& entry, const LocalDateTime& now, const DateFormat& format,
                 const std::vector<std::string>& ownNames)
{
    if (!entry.enabled)
        return false;
    if (!entry.siteChecked && !isWritableSite(entry.site, ownNames))
        throw ConversionError(storedSiteProblem(entry.site, ownNames));
    if (entry.permanent())
        return true;
    if (auto blocks = textBlocks(entry.site, entry.blockUntil, now, format))
        return *blocks;
    throw ConversionError::dateTime(entry.blockUntil);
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

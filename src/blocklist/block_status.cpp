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

LinedSites::LinedSites(StringList sites) : sites_(std::move(sites)), set_(sites_.size())
{
    for (std::string_view site : sites_) {
        site = trimControl(site);
        if (!isAscii(site))
            site = converted_.emplace_back(hostsName(site));
        set_.insert(site);
    }
}

bool LinedSites::holds(std::string_view site) const
{
    site = trimControl(site);
    return isAscii(site) ? set_.contains(site) : set_.contains(hostsName(site));
}

bool blocksNow(const RowView& row, const LocalDateTime& now, const DateFormat& format, const LinedSites& lined,
               const std::vector<std::string>& ownNames)
{
    return rowBlocks(row, now, format, ownNames) && lined.holds(row.site);
}

bool showsBlocking(const RowView& row, const LocalDateTime& now, const DateFormat& format, const LinedSites& lined,
                   const std::vector<std::string>& ownNames)
{
    try {
        return blocksNow(row, now, format, lined, ownNames);
    } catch (const ConversionError&) {
        return row.enabled && lined.holds(row.site);
    }
}

void countBlocked(const SiteRows& entries, const LocalDateTime& now, const DateFormat& format,
                  const LinedSites& lined, int& blocked, const std::vector<std::string>& ownNames)
{
    blocked = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        try {
            if (blocksNow(entries[i], now, format, lined, ownNames))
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

/*
 * Decides whether list rows block at a given moment and counts them for the status line. rowBlocks
 * adds the enabled, site and permanent checks to reading the row's text as a weekly rule or a
 * block-until moment. blocksNow also requires the row's hosts line, which countBlocked looks up in
 * LinedSites.
 */
#include "block_status.h"

#include "date_time.h"
#include "site_name.h"
#include "weekly_rule.h"

namespace vorlentix {

std::optional<bool> textBlocks(std::string_view site, std::string_view text, const LocalDateTime& now,
                               const DateFormat& format)
{
    // A weekly text that does not read yields nothing rather than falling back to the date
    // readers.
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
    // Disabled rows return before the site check and before their text is read, so they never
    // throw.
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

LinedSites::LinedSites(StringList sites)
    : sites_(std::move(sites)), set_([this](std::uint32_t i) { return keyOf(i); }, sites_.size())
{
    // converted_ is filled before any index is inserted because the set hashes indices through
    // keyOf, which must already see each Unicode name's ASCII form.
    for (std::size_t i = 0; i < sites_.size(); ++i)
        if (!isAscii(sites_[i]))
            converted_.emplace(static_cast<std::uint32_t>(i), hostsName(sites_[i]));
    for (std::size_t i = 0; i < sites_.size(); ++i)
        set_.insert(static_cast<std::uint32_t>(i));
}

std::string_view LinedSites::keyOf(std::uint32_t i) const
{
    const auto found = converted_.find(i);
    // Map nodes keep their address, so a view into converted_ stays valid as more names are added.
    return found == converted_.end() ? trimControl(sites_[i]) : std::string_view(found->second);
}

bool LinedSites::holds(std::string_view site) const
{
    site = trimControl(site);
    // Normalised as keyOf does, so a name finds the line its ASCII form got.
    return isAscii(site) ? set_.contains(site) : set_.contains(hostsName(site));
}

bool blocksNow(const RowView& row, bool lined, const LocalDateTime& now, const DateFormat& format,
               const std::vector<std::string>& ownNames)
{
    // rowBlocks runs first, so a faulty row throws even when it has no line.
    return rowBlocks(row, now, format, ownNames) && lined;
}

bool showsBlocking(const RowView& row, bool lined, const LocalDateTime& now, const DateFormat& format,
                   const std::vector<std::string>& ownNames)
{
    try {
        return blocksNow(row, lined, now, format, ownNames);
    } catch (const ConversionError&) {
        return row.enabled && lined;
    }
}

void countBlocked(const SiteRows& entries, const LocalDateTime& now, const DateFormat& format,
                  const LinedSites& lined, int& blocked, const std::vector<std::string>& ownNames)
{
    blocked = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        try {
            const RowView row = entries[i];
            // Disabled rows skip the lookup; they give false either way.
            if (blocksNow(row, row.enabled && lined.holds(row.site), now, format, ownNames))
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

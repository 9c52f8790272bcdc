#include "site_rows.h"

#include <functional>
#include <stdexcept>

namespace vorlentix {

SiteRows::SiteRows(const std::vector<SiteEntry>& entries)
{
    rows_.reserve(entries.size());
    for (const auto& entry : entries)
        push_back(entry);
}

SiteRows::SiteRows(std::initializer_list<SiteEntry> entries)
{
    rows_.reserve(entries.size());
    for (const auto& entry : entries)
        push_back(entry);
}

void SiteRows::clear()
{
    rows_.clear();
    texts_.clear();
    arena_.clear();
    deadBytes_ = 0;
}

RowView SiteRows::at(std::size_t i) const
{
    if (i >= size())
        throw std::out_of_range("row " + std::to_string(i) + " of " + std::to_string(size()));
    return (*this)[i];
}

SiteRows::RowRef SiteRows::at(std::size_t i)
{
    if (i >= size())
        throw std::out_of_range("row " + std::to_string(i) + " of " + std::to_string(size()));
    return (*this)[i];
}

void SiteRows::holdText(std::shared_ptr<const std::string> text)
{
    for (const auto& held : texts_)
        if (held == text)
            return;
    // Views are 32-bit: a larger text is copied row by row instead (no real list gets there).
    if (text && text->size() <= UINT32_MAX && texts_.size() < UINT8_MAX)
        texts_.push_back(std::move(text));
}

void SiteRows::holdTextsOf(const SiteRows& other)
{
    for (const auto& text : other.texts_)
        holdText(text);
}

SiteRows::Text SiteRows::place(std::string_view text, std::uint8_t& source)
{
    source = 0;
    if (text.empty())
        return {};
    const std::less<const char*> before;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        const std::string& held = *texts_[i];
        if (!before(text.data(), held.data()) && !before(held.data() + held.size(), text.data() + text.size())) {
            source = static_cast<std::uint8_t>(i + 1);
            return {static_cast<std::uint32_t>(text.data() - held.data()), static_cast<std::uint32_t>(text.size())};
        }
    }
    // A view into the arena itself (a row copied from another of this table) is taken by
    // its offset, as the append may move the arena.
    const bool inArena =
        !before(text.data(), arena_.data()) && !before(arena_.data() + arena_.size(), text.data() + text.size());
    const std::size_t offset = arena_.size();
    if (offset + text.size() > UINT32_MAX)
        throw std::length_error("the list's texts exceed 4 GiB");
    if (inArena)
        arena_.append(arena_, static_cast<std::size_t>(text.data() - arena_.data()), text.size());
    else
        arena_.append(text);
    return {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(text.size())};
}

void SiteRows::add(const RowView& row)
{
    Record record;
    record.site = place(row.site, record.siteSource);
    record.blockUntil = place(row.blockUntil, record.untilSource);
    record.enabled = row.enabled;
    rows_.push_back(record);
}

void SiteRows::remove(std::size_t i)
{
    const Record& row = rows_.at(i);
    if (row.siteSource == 0)
        deadBytes_ += row.site.length;
    if (row.untilSource == 0)
        deadBytes_ += row.blockUntil.length;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    collect();
}

std::size_t SiteRows::find(std::string_view site) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (textOf(rows_[i].site, rows_[i].siteSource) == site)
            return i;
    return rows_.size();
}

void SiteRows::setSite(std::size_t i, std::string_view site)
{
    Record& row = rows_.at(i);
    if (row.siteSource == 0)
        deadBytes_ += row.site.length;
    std::uint8_t source = 0;
    const Text text = place(site, source);
    row.site = text;
    row.siteSource = source;
    collect();
}

void SiteRows::setColumn(std::size_t i, std::string_view text)
{
    Record& row = rows_.at(i);
    if (row.untilSource == 0)
        deadBytes_ += row.blockUntil.length;
    if (text == kPermanentMarker) {
        row.blockUntil = {};
        row.untilSource = 0;
    } else {
        std::uint8_t source = 0;
        const Text placed = place(text, source);
        row.blockUntil = placed;
        row.untilSource = source;
    }
    collect();
}

void SiteRows::collect()
{
    if (deadBytes_ < 4096 || deadBytes_ * 2 < arena_.size())
        return;
    std::string live;
    live.reserve(arena_.size() - deadBytes_);
    auto keep = [&](Text& text, std::uint8_t source) {
        if (source != 0 || text.length == 0)
            return;
        const std::size_t offset = live.size();
        live.append(arena_, text.offset, text.length);
        text.offset = static_cast<std::uint32_t>(offset);
    };
    for (Record& row : rows_) {
        keep(row.site, row.siteSource);
        keep(row.blockUntil, row.untilSource);
    }
    arena_ = std::move(live);
    deadBytes_ = 0;
}

std::vector<SiteEntry> SiteRows::toVector() const
{
    std::vector<SiteEntry> out;
    out.reserve(size());
    for (RowView row : *this)
        out.push_back(row.entry());
    return out;
}

bool operator==(const SiteRows& a, const SiteRows& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace vorlentix

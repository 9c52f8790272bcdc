/*
 * Implements the flat row table: each row is a Record of offsets and lengths that textOf turns
 * back into views, either into one of up to 16 shared held texts or into the table's own arena.
 * Texts enter through place, which keeps a view lying inside a held text and copies anything else
 * to the end of the arena. Calls that drop or replace a text count its arena bytes as dead and
 * then call collect, which may rebuild the arena, so views taken before such a call may no longer
 * be valid. A file's text must be held before its rows are added, or they are copied.
 */
#include "site_rows.h"

#include <functional>
#include <stdexcept>

namespace vorlentix {

SiteRows::SiteRows(const std::vector<SiteEntry>& entries)
{
    // No text is held yet, so every entry's texts are copied into the arena.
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
    // Held places restart from 0, so texts held afterwards get fresh offsets.
    heldEnd_ = 0;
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
    if (!text)
        return;
    // The same pointer held twice gets one place.
    for (const auto& held : texts_)
        if (held.text == text)
            return;
    // The held texts share the places below the arena's; a text past them is copied row by
    // row instead (no real list gets there). Few are ever held: a file or two at a time.
    if (text->size() >= kArenaStart - heldEnd_ || texts_.size() >= 16)
        return;
    texts_.push_back({text, heldEnd_});
    // The extra byte keeps the inclusive range that textOf tests from reaching the next held
    // text's first place.
    heldEnd_ += static_cast<std::uint32_t>(text->size()) + 1;
}

void SiteRows::holdTextsOf(const SiteRows& other)
{
    for (const auto& held : other.texts_)
        holdText(held.text);
}

std::string_view SiteRows::textOf(std::uint32_t offset, std::uint32_t length) const
{
    // Length 0 means no text (a permanent row's column), whatever the offset.
    if (length == 0)
        return {};
    if (offset >= kArenaStart)
        return {arena_.data() + (offset - kArenaStart), length};
    for (const auto& held : texts_)
        if (offset - held.start < held.text->size() + 1)
            return {held.text->data() + (offset - held.start), length};
    return {};
}

std::uint32_t SiteRows::place(std::string_view text)
{
    if (text.empty())
        return 0;
    // std::less orders pointers into unrelated strings, where a plain < does not.
    const std::less<const char*> before;
    for (const auto& held : texts_) {
        const std::string& in = *held.text;
        // A view counts as held only when it lies wholly inside the held text.
        if (!before(text.data(), in.data()) && !before(in.data() + in.size(), text.data() + text.size()))
            return held.start + static_cast<std::uint32_t>(text.data() - in.data());
    }
    // A view into the arena itself (a row copied from another of this table) is taken by
    // its offset, as the append may move the arena.
    const bool ownArena =
        !before(text.data(), arena_.data()) && !before(arena_.data() + arena_.size(), text.data() + text.size());
    const std::size_t offset = arena_.size();
    // Keeps lengths clear of the flag bit and arena offsets within 32 bits; with 10 bytes already
    // in the arena, "abc" is stored at kArenaStart + 10.
    if (text.size() >= kEnabledBit || offset + text.size() >= kArenaStart)
        throw std::length_error("the list's texts exceed 2 GiB");
    if (ownArena)
        arena_.append(arena_, static_cast<std::size_t>(text.data() - arena_.data()), text.size());
    else
        arena_.append(text);
    return kArenaStart + static_cast<std::uint32_t>(offset);
}

void SiteRows::add(const RowView& row)
{
    // Checked before placing, so a text too long throws before any byte is appended.
    if (row.site.size() >= kEnabledBit || row.blockUntil.size() >= kEnabledBit)
        throw std::length_error("the list's texts exceed 2 GiB");
    Record record;
    record.site = place(row.site);
    record.siteLength = static_cast<std::uint32_t>(row.site.size()) | (row.enabled ? kEnabledBit : 0);
    record.blockUntil = place(row.blockUntil);
    record.blockUntilLength = static_cast<std::uint32_t>(row.blockUntil.size()) | (row.siteChecked ? kCheckedBit : 0);
    rows_.push_back(record);
}

void SiteRows::remove(std::size_t i)
{
    const Record& row = rows_.at(i);
    // Only arena bytes can be reclaimed; bytes in a held text belong to the shared file text.
    if (inArena(row.site, row.siteLength & ~kEnabledBit))
        deadBytes_ += row.siteLength & ~kEnabledBit;
    if (inArena(row.blockUntil, row.blockUntilLength & ~kCheckedBit))
        deadBytes_ += row.blockUntilLength & ~kCheckedBit;
    // Later records shift down, so every index past i drops by one.
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    collect();
}

std::size_t SiteRows::find(std::string_view site) const
{
    // Bytes are compared as they are: a site differing only in case is not found.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if ((*this)[i].site == site)
            return i;
    return rows_.size();
}

void SiteRows::setSite(std::size_t i, std::string_view site)
{
    Record& row = rows_.at(i);
    if (site.size() >= kEnabledBit)
        throw std::length_error("the list's texts exceed 2 GiB");
    const std::uint32_t length = row.siteLength & ~kEnabledBit;
    if (inArena(row.site, length))
        deadBytes_ += length;
    row.site = place(site);
    row.siteLength = static_cast<std::uint32_t>(site.size()) | (row.siteLength & kEnabledBit);
    row.blockUntilLength &= ~kCheckedBit; // a new site is read by the rule again
    collect();
}

void SiteRows::setColumn(std::size_t i, std::string_view text)
{
    Record& row = rows_.at(i);
    const std::uint32_t checked = row.blockUntilLength & kCheckedBit;
    const std::uint32_t length = row.blockUntilLength & ~kCheckedBit;
    if (inArena(row.blockUntil, length))
        deadBytes_ += length;
    // The permanent marker is stored as an empty text, a length of 0 being what marks a row
    // permanent; the checked bit is kept.
    if (text == kPermanentMarker)
        text = {};
    if (text.size() >= kEnabledBit)
        throw std::length_error("the list's texts exceed 2 GiB");
    row.blockUntil = place(text);
    row.blockUntilLength = static_cast<std::uint32_t>(text.size()) | checked;
    collect();
}

void SiteRows::collect()
{
    // Example: 4,096 dead bytes in an 8,000-byte arena are collected (8,192 ≥ 8,000); in a
    // 9,000-byte arena they wait.
    if (deadBytes_ < 4096 || deadBytes_ * 2 < arena_.size())
        return;
    std::string live;
    live.reserve(arena_.size() - deadBytes_);
    auto keep = [&](std::uint32_t& offset, std::uint32_t length) {
        if (!inArena(offset, length))
            return;
        const std::size_t at = live.size();
        // Each row's arena text is copied in table order and its offset rewritten to the new
        // place.
        live.append(arena_, offset - kArenaStart, length);
        offset = kArenaStart + static_cast<std::uint32_t>(at);
    };
    for (Record& row : rows_) {
        keep(row.site, row.siteLength & ~kEnabledBit);
        keep(row.blockUntil, row.blockUntilLength & ~kCheckedBit);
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
    // Rows compare by texts and flags, not by where they are stored, so tables holding different
    // texts can be equal.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace vorlentix

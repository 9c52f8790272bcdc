// One row of the site list: the site, how it blocks, and whether it is switched on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorlentix {

// Second-column text of an entry that blocks for good through the hosts file.
inline constexpr std::string_view kPermanentMarker = "<постоянно>";
// The row that stands in the list while the hosts file is missing.
inline constexpr std::string_view kErrorEntrySite = "Error [File not found]";
inline constexpr std::string_view kErrorEntryText = "Щелкните по ошибке чтобы устранить ее";

// A text that costs one pointer while empty. Most entries are permanent and have no
// block-until text; with 700,000 entries that is 17 MB less than an empty std::string.
class CompactText {
public:
    CompactText() = default;
    CompactText(std::string_view text) { assign(text); }
    CompactText(const std::string& text) { assign(text); }
    CompactText(const char* text) { assign(text); }
    CompactText(const CompactText& other) { assign(other.view()); }
    CompactText(CompactText&&) noexcept = default;
    CompactText& operator=(const CompactText& other)
    {
        if (this != &other)
            assign(other.view());
        return *this;
    }
    CompactText& operator=(CompactText&&) noexcept = default;
    ~CompactText() = default;

    bool empty() const { return !text_; }
    std::size_t size() const { return text_ ? text_->size() : 0; }
    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    void clear() { text_.reset(); }

    friend bool operator==(const CompactText& a, std::string_view b) { return a.view() == b; }

private:
    void assign(std::string_view text)
    {
        if (text.empty())
            text_.reset();
        else
            text_ = std::make_unique<std::string>(text);
    }
    std::unique_ptr<std::string> text_;
};

struct SiteEntry {
    std::string site;
    // Second column: the permanent marker or a block-until text. An empty text is kept as
    // the marker, as every path that produces one would turn it into the marker anyway.
    std::string_view column() const { return permanent() ? kPermanentMarker : blockUntil.view(); }
    bool permanent() const { return blockUntil.empty(); }
    void setColumn(std::string_view text)
    {
        blockUntil = text == kPermanentMarker ? std::string_view() : text;
    }
    void makePermanent() { blockUntil.clear(); }

    CompactText blockUntil; // empty: permanent
    bool enabled = true;

    friend bool operator==(const SiteEntry&, const SiteEntry&) = default;
};

// One row as views into the text that holds it: what a walk over rows hands out, and what
// the row table gives for a row. The views last as long as the table is not changed.
struct RowView {
    std::string_view site;
    std::string_view blockUntil; // empty: permanent
    bool enabled = true;
    // The site passed the site rule as it was read (an ASCII site of the hosts file): the
    // recount and the writer need not read it again. Not part of what the row is.
    bool siteChecked = false;
    bool permanent() const { return blockUntil.empty(); }
    std::string_view column() const { return permanent() ? kPermanentMarker : blockUntil; }
    SiteEntry entry() const { return SiteEntry{std::string(site), blockUntil, enabled}; }
    operator SiteEntry() const { return entry(); }

    friend bool operator==(const RowView& a, const SiteEntry& b)
    {
        return a.site == b.site && a.blockUntil == b.blockUntil.view() && a.enabled == b.enabled;
    }
    friend bool operator==(const RowView& a, const RowView& b)
    {
        return a.site == b.site && a.blockUntil == b.blockUntil && a.enabled == b.enabled;
    }
};

inline RowView viewOf(const SiteEntry& entry)
{
    return RowView{entry.site, entry.blockUntil.view(), entry.enabled};
}

inline SiteEntry permanentEntry(std::string site, bool enabled = true)
{
    return SiteEntry{std::move(site), {}, enabled};
}

inline SiteEntry errorEntry()
{
    return SiteEntry{std::string(kErrorEntrySite), std::string(kErrorEntryText), false};
}

} // namespace vorlentix

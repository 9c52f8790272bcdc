// The list's rows in one flat table: each row is a small record of views into the files'
// text as read (shared, never copied) or into a small arena that holds the names the
// program makes (typed, converted, edited). 700,000 rows cost 20 bytes each beside the
// files' text, and no heap block of their own.
#pragma once

#include "site_entry.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

class SiteRows {
public:
    // A row as the table holds it, 16 bytes: where its two texts lie, and its switch in the
    // top bit of the site's length. A text's place counts through the held texts one after
    // the other, then the arena from kArenaStart on: one offset says both which and where.
    struct Record {
        std::uint32_t site = 0;
        std::uint32_t siteLength = 0; // and kEnabledBit
        std::uint32_t blockUntil = 0;
        std::uint32_t blockUntilLength = 0; // 0: permanent; and kCheckedBit
    };
    static constexpr std::uint32_t kEnabledBit = 0x80000000u;
    static constexpr std::uint32_t kCheckedBit = 0x80000000u; // RowView::siteChecked
    static constexpr std::uint32_t kArenaStart = 0x80000000u;

    // A row's switch, read and set in place.
    class EnabledRef {
    public:
        explicit EnabledRef(std::uint32_t& word) : word_(&word) {}
        EnabledRef(const EnabledRef&) = default;
        operator bool() const { return (*word_ & kEnabledBit) != 0; }
        const EnabledRef& operator=(bool on) const
        {
            *word_ = on ? (*word_ | kEnabledBit) : (*word_ & ~kEnabledBit);
            return *this;
        }
        const EnabledRef& operator=(const EnabledRef& other) const { return *this = static_cast<bool>(other); }
    private:
        std::uint32_t* word_;
    };

    // A row handed out for change: its texts as views, its switch in place. Texts are
    // changed through the table (setSite, setColumn), which may move them.
    struct RowRef {
        std::string_view site;
        std::string_view blockUntil;
        EnabledRef enabled;
        bool siteChecked = false;
        bool permanent() const { return blockUntil.empty(); }
        std::string_view column() const { return view().column(); }
        RowView view() const { return RowView{site, blockUntil, enabled, siteChecked}; }
        operator RowView() const { return view(); }
        operator SiteEntry() const { return view().entry(); }
        friend bool operator==(const RowRef& a, const SiteEntry& b) { return a.view() == b; }
    };

    SiteRows() = default;
    SiteRows(const std::vector<SiteEntry>& entries);
    SiteRows(std::initializer_list<SiteEntry> entries);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    void reserve(std::size_t rows) { rows_.reserve(rows); }
    void clear();

    RowView operator[](std::size_t i) const { return viewOf(rows_[i]); }
    RowRef operator[](std::size_t i) { return refOf(rows_[i]); }
    // The same, checked: std::out_of_range past the end.
    RowView at(std::size_t i) const;
    RowRef at(std::size_t i);
    RowView front() const { return (*this)[0]; }
    RowView back() const { return (*this)[size() - 1]; }
    RowRef front() { return (*this)[0]; }
    RowRef back() { return (*this)[size() - 1]; }

    // Texts the rows may point into: a row added with views into one of them keeps the view.
    void holdText(std::shared_ptr<const std::string> text);
    void holdTextsOf(const SiteRows& other);
    // Adds a row. Its texts stay where they are when they lie in a held text; anything else
    // (a typed name, a constant, a text about to go) is copied into the arena.
    void add(const RowView& row);
    void push_back(const SiteEntry& entry) { add(vorlentix::viewOf(entry)); }
    void pop_back() { remove(size() - 1); }
    void remove(std::size_t i);
    // Index of the first row with this site, or size().
    std::size_t find(std::string_view site) const;

    void setSite(std::size_t i, std::string_view site);
    // The second column: the permanent marker or a block-until text (see SiteEntry::setColumn).
    void setColumn(std::size_t i, std::string_view text);
    void makePermanent(std::size_t i) { setColumn(i, kPermanentMarker); }

    std::vector<SiteEntry> toVector() const;
    // Bytes the arena holds, live or not (for tests and the benchmarks).
    std::size_t arenaBytes() const { return arena_.size(); }

    class const_iterator {
    public:
        using value_type = RowView;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const SiteRows* rows, std::size_t i) : rows_(rows), i_(i) {}
        RowView operator*() const { return (*rows_)[i_]; }
        const_iterator& operator++() { ++i_; return *this; }
        const_iterator operator++(int) { auto old = *this; ++i_; return old; }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    private:
        const SiteRows* rows_ = nullptr;
        std::size_t i_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const SiteRows& a, const SiteRows& b);

private:
    std::string_view textOf(std::uint32_t offset, std::uint32_t length) const;
    RowView viewOf(const Record& row) const
    {
        return RowView{textOf(row.site, row.siteLength & ~kEnabledBit),
                       textOf(row.blockUntil, row.blockUntilLength & ~kCheckedBit), (row.siteLength & kEnabledBit) != 0,
                       (row.blockUntilLength & kCheckedBit) != 0};
    }
    RowRef refOf(Record& row)
    {
        return RowRef{textOf(row.site, row.siteLength & ~kEnabledBit),
                      textOf(row.blockUntil, row.blockUntilLength & ~kCheckedBit), EnabledRef(row.siteLength),
                      (row.blockUntilLength & kCheckedBit) != 0};
    }
    // Where `text` is kept: in a held text as it is, or copied into the arena.
    std::uint32_t place(std::string_view text);
    bool inArena(std::uint32_t offset, std::uint32_t length) const { return length != 0 && offset >= kArenaStart; }
    // Drops the arena's dead bytes once they outweigh the live ones.
    void collect();

    struct Held {
        std::shared_ptr<const std::string> text;
        std::uint32_t start; // its first byte's place
    };
    std::vector<Record> rows_;
    std::vector<Held> texts_;
    std::uint32_t heldEnd_ = 0; // where the next held text starts
    std::string arena_;
    std::size_t deadBytes_ = 0; // arena bytes no row refers to any more
};

} // namespace vorlentix

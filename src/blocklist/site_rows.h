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
    // A row as the table holds it: `site` and `blockUntil` in views of their own kind, the
    // switch as a plain bool (a row handed out for change refers to it).
    struct Text {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Record {
        Text site;
        Text blockUntil; // length 0: permanent
        std::uint8_t siteSource = 0; // 0: the arena; n: texts_[n - 1]
        std::uint8_t untilSource = 0;
        bool enabled = true;
    };

    // A row handed out for change: its texts as views, its switch by reference. Texts are
    // changed through the table (setSite, setColumn), which may move them.
    struct RowRef {
        std::string_view site;
        std::string_view blockUntil;
        bool& enabled;
        bool permanent() const { return blockUntil.empty(); }
        std::string_view column() const { return view().column(); }
        RowView view() const { return RowView{site, blockUntil, enabled}; }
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
    std::string_view textOf(Text text, std::uint8_t source) const
    {
        if (text.length == 0)
            return {};
        const std::string& in = source == 0 ? arena_ : *texts_[source - 1];
        return {in.data() + text.offset, text.length};
    }
    RowView viewOf(const Record& row) const
    {
        return RowView{textOf(row.site, row.siteSource), textOf(row.blockUntil, row.untilSource), row.enabled};
    }
    RowRef refOf(Record& row)
    {
        return RowRef{textOf(row.site, row.siteSource), textOf(row.blockUntil, row.untilSource), row.enabled};
    }
    // Where `text` is kept: in a held text as it is, or copied into the arena.
    Text place(std::string_view text, std::uint8_t& source);
    // Drops the arena's dead bytes once they outweigh the live ones.
    void collect();

    std::vector<Record> rows_;
    std::vector<std::shared_ptr<const std::string>> texts_;
    std::string arena_;
    std::size_t deadBytes_ = 0; // arena bytes no row refers to any more
};

} // namespace vorlentix

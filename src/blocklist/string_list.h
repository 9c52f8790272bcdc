// A compact list of strings: one shared text buffer and a span per item. A 700,000-line
// hosts file costs its bytes plus 8 bytes a line, and lists cut from the same buffer
// (the hosts lines and the sites in them) share it instead of copying.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

class StringList {
public:
    StringList() = default;
    // Items are views into `buffer`; `spans` hold offset and length of each.
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    StringList(std::shared_ptr<const std::string> buffer, std::vector<Span> spans)
        : buffer_(std::move(buffer)),
          spans_(std::make_shared<const std::vector<Span>>(std::move(spans)))
    {
    }
    static StringList of(const std::vector<std::string>& items);

    std::size_t size() const { return spans_->size(); }
    bool empty() const { return spans_->empty(); }
    std::string_view operator[](std::size_t i) const
    {
        const Span& span = (*spans_)[i];
        return {buffer_->data() + span.offset, span.length};
    }
    // Same item, checked: throws ListIndexError past the end.
    std::string_view at(std::size_t i) const;

    std::vector<std::string> toVector() const;

    // Builds a list item by item into one buffer.
    class Builder {
    public:
        void reserve(std::size_t items, std::size_t bytes);
        void add(std::string_view item);
        void add(std::string_view a, std::string_view b); // a + b as one item
        std::size_t size() const { return spans_.size(); }
        StringList finish();
    private:
        std::string buffer_;
        std::vector<Span> spans_;
    };
    // A list over the same buffer holding the given spans of it (see spanOf).
    StringList sublist(std::vector<Span> spans) const { return StringList(buffer_, std::move(spans)); }
    // The text the items point into, to be held by whoever keeps views of them.
    const std::shared_ptr<const std::string>& buffer() const { return buffer_; }
    // Whether both are the same list, sharing their items (not only equal ones).
    bool isSameList(const StringList& other) const { return spans_ == other.spans_ && buffer_ == other.buffer_; }
    // Where `view` (pointing into this list's buffer) lies in it.
    Span spanOf(std::string_view view) const
    {
        return {static_cast<std::uint32_t>(view.data() - buffer_->data()),
                static_cast<std::uint32_t>(view.size())};
    }

    class const_iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const StringList* list, std::size_t i) : list_(list), i_(i) {}
        std::string_view operator*() const { return (*list_)[i_]; }
        const_iterator& operator++() { ++i_; return *this; }
        const_iterator operator++(int) { auto old = *this; ++i_; return old; }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    private:
        const StringList* list_ = nullptr;
        std::size_t i_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, spans_->size()}; }

private:
    std::shared_ptr<const std::string> buffer_ = std::make_shared<const std::string>();
    // Shared too: copies of a list (the hosts sites kept twice, for instance) cost nothing.
    std::shared_ptr<const std::vector<Span>> spans_ = std::make_shared<const std::vector<Span>>();
};

} // namespace vorlentix

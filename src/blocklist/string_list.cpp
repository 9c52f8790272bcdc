/*
 * Builds and reads StringList values. Builder appends each item's bytes to one buffer and records
 * its offset and length. finish() hands both to a new list and leaves the builder empty for reuse.
 * at() adds a bounds check to operator[], and toVector() copies every item out.
 */
#include "string_list.h"

#include "errors.h"

namespace vorlentix {

StringList StringList::of(const std::vector<std::string>& items)
{
    Builder builder;
    for (const auto& item : items)
        builder.add(item);
    return builder.finish();
}

std::string_view StringList::at(std::size_t i) const
{
    // Checked against the span count, which is the item count.
    if (i >= spans_->size())
        throw ListIndexError(static_cast<long long>(i));
    return (*this)[i];
}

std::vector<std::string> StringList::toVector() const
{
    std::vector<std::string> out;
    out.reserve(size());
    for (auto item : *this)
        out.emplace_back(item);
    return out;
}

void StringList::Builder::reserve(std::size_t items, std::size_t bytes)
{
    spans_.reserve(items);
    buffer_.reserve(bytes);
}

void StringList::Builder::add(std::string_view item)
{
    // The offset is taken before the append, so it is the item's first byte: after "ab", adding
    // "cde" records {2, 3}.
    spans_.push_back({static_cast<std::uint32_t>(buffer_.size()),
                      static_cast<std::uint32_t>(item.size())});
    buffer_.append(item);
}

void StringList::Builder::add(std::string_view a, std::string_view b)
{
    // One span covers both pieces, so a and b read back as a single item.
    spans_.push_back({static_cast<std::uint32_t>(buffer_.size()),
                      static_cast<std::uint32_t>(a.size() + b.size())});
    buffer_.append(a);
    buffer_.append(b);
}

StringList StringList::Builder::finish()
{
    auto list = StringList(std::make_shared<const std::string>(std::move(buffer_)), std::move(spans_));
    // A moved-from string or vector is left in an unspecified state, so clearing them is what
    // makes the builder empty again.
    buffer_.clear();
    spans_.clear();
    return list;
}

} // namespace vorlentix

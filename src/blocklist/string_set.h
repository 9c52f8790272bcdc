// A set of string views with open addressing: the merge and the hosts writer look up
// 700,000 sites, and a node-based std::unordered_set spends most of their time allocating.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlentix {

class StringSet {
public:
    explicit StringSet(std::size_t expected = 0) { rehash(expected); }

    // The views must outlive the set.
    bool insert(std::string_view item);
    bool contains(std::string_view item) const;
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

private:
    static std::uint64_t hash(std::string_view item);
    void rehash(std::size_t expected);
    std::size_t slotOf(std::string_view item, std::uint64_t h) const;

    std::vector<std::string_view> items_;
    // Per slot: the hash's upper half, then index + 1 into items_ (0: free). Most probes
    // are settled by the slot alone, without touching the item's text.
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

} // namespace vorlentix

namespace vorlentix {

// A set of items known by their index in a list the caller keeps (`keyOf(i)` is item i's
// text, the same at every call): a slot of 8 bytes each and no copy of the texts, for the
// lookups over the 700,000 sites of the two files.
class IndexSet {
public:
    using KeyOf = std::function<std::string_view(std::uint32_t)>;
    IndexSet(KeyOf keyOf, std::size_t expected);

    // False when an item with the same text is in already.
    bool insert(std::uint32_t index);
    bool contains(std::string_view key) const { return find(key).has_value(); }
    // The index of the item with this text.
    std::optional<std::uint32_t> find(std::string_view key) const;

private:
    std::size_t firstSlot(std::uint64_t h) const;
    std::size_t slotOf(std::string_view key, std::uint64_t h) const;
    void grow();

    KeyOf keyOf_;
    std::vector<std::uint64_t> slots_; // the hash's upper half, then index + 1 (0: free)
    std::size_t count_ = 0;
};

} // namespace vorlentix

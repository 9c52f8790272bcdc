#include "string_set.h"

namespace vorlentix {

std::uint64_t StringSet::hash(std::string_view item)
{
    // FNV-1a, then a final mix so that the low bits used for the slot are well spread.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : item) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h ^= h >> 32;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

void StringSet::rehash(std::size_t expected)
{
    // At most three slots in four taken: short probes, and a 700,000-site set in 8 MB of
    // slots instead of 16.
    std::size_t capacity = 16;
    while (capacity * 3 < expected * 4)
        capacity *= 2;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        std::uint64_t h = hash(items_[i]);
        std::size_t slot = h & mask_;
        while (slots_[slot] != 0)
            slot = (slot + 1) & mask_;
        slots_[slot] = (h & 0xFFFFFFFF00000000ull) | (i + 1);
    }
    items_.reserve(expected);
}

std::size_t StringSet::slotOf(std::string_view item, std::uint64_t h) const
{
    const std::uint64_t tag = h & 0xFFFFFFFF00000000ull;
    std::size_t slot = h & mask_;
    while (slots_[slot] != 0) {
        std::uint64_t value = slots_[slot];
        if ((value & 0xFFFFFFFF00000000ull) == tag && items_[(value & 0xFFFFFFFFu) - 1] == item)
            return slot;
        slot = (slot + 1) & mask_;
    }
    return slot;
}

bool StringSet::insert(std::string_view item)
{
    std::uint64_t h = hash(item);
    std::size_t slot = slotOf(item, h);
    if (slots_[slot] != 0)
        return false;
    items_.push_back(item);
    slots_[slot] = (h & 0xFFFFFFFF00000000ull) | items_.size();
    if (items_.size() * 4 > slots_.size() * 3)
        rehash(items_.size() * 2);
    return true;
}

bool StringSet::contains(std::string_view item) const
{
    return slots_[slotOf(item, hash(item))] != 0;
}

} // namespace vorlentix

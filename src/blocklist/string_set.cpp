#include "string_set.h"

namespace vorlentix {

namespace {

std::uint64_t hashOf(std::string_view item)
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

constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ull;

// At most three slots in four taken: short probes.
std::size_t capacityFor(std::size_t expected)
{
    std::size_t capacity = 16;
    while (capacity * 3 < expected * 4)
        capacity *= 2;
    return capacity;
}

} // namespace

std::uint64_t StringSet::hash(std::string_view item)
{
    return hashOf(item);
}

void StringSet::rehash(std::size_t expected)
{
    // At most three slots in four taken: short probes, and a 700,000-site set in 8 MB of
    // slots instead of 16.
    const std::size_t capacity = capacityFor(expected);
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

// Slots for the expected items at four in five taken, any count (not a power of two: the
// slot is picked by the hash's low half scaled to the count).
IndexSet::IndexSet(KeyOf keyOf, std::size_t expected) : keyOf_(std::move(keyOf))
{
    slots_.assign(expected + expected / 4 + 16, 0);
}

std::size_t IndexSet::firstSlot(std::uint64_t h) const
{
    return static_cast<std::size_t>(((h & 0xFFFFFFFFu) * slots_.size()) >> 32);
}

std::size_t IndexSet::slotOf(std::string_view key, std::uint64_t h) const
{
    const std::uint64_t tag = h & kTagMask;
    std::size_t slot = firstSlot(h);
    while (slots_[slot] != 0) {
        const std::uint64_t value = slots_[slot];
        if ((value & kTagMask) == tag && keyOf_(static_cast<std::uint32_t>((value & 0xFFFFFFFFu) - 1)) == key)
            return slot;
        if (++slot == slots_.size())
            slot = 0;
    }
    return slot;
}

void IndexSet::grow()
{
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint64_t value : old) {
        if (value == 0)
            continue;
        std::size_t slot = firstSlot(hashOf(keyOf_(static_cast<std::uint32_t>((value & 0xFFFFFFFFu) - 1))));
        while (slots_[slot] != 0)
            if (++slot == slots_.size())
                slot = 0;
        slots_[slot] = value;
    }
}

bool IndexSet::insert(std::uint32_t index)
{
    const std::string_view key = keyOf_(index);
    const std::uint64_t h = hashOf(key);
    const std::size_t slot = slotOf(key, h);
    if (slots_[slot] != 0)
        return false;
    slots_[slot] = (h & kTagMask) | (static_cast<std::uint64_t>(index) + 1);
    if (++count_ * 5 > slots_.size() * 4)
        grow();
    return true;
}

std::optional<std::uint32_t> IndexSet::find(std::string_view key) const
{
    const std::uint64_t value = slots_[slotOf(key, hashOf(key))];
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>((value & 0xFFFFFFFFu) - 1);
}

} // namespace vorlentix

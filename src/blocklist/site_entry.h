// One row of the site list: the site, how it blocks, and whether it is switched on.
#pragma once

#include <string>
#include <string_view>

namespace vorlentix {

// Second-column text of an entry that blocks for good through the hosts file.
inline constexpr std::string_view kPermanentMarker = "<постоянно>";
// The row that stands in the list while the hosts file is missing.
inline constexpr std::string_view kErrorEntrySite = "Error [File not found]";
inline constexpr std::string_view kErrorEntryText = "Щелкните по ошибке чтобы устранить ее";

struct SiteEntry {
    std::string site;
    // Second column: the permanent marker or a block-until text. An empty text is kept as
    // the marker, as every path that produces one would turn it into the marker anyway.
    std::string_view column() const { return permanent() ? kPermanentMarker : std::string_view(blockUntil); }
    bool permanent() const { return blockUntil.empty(); }
    void setColumn(std::string_view text)
    {
        blockUntil = text == kPermanentMarker ? std::string() : std::string(text);
    }
    void makePermanent() { blockUntil.clear(); }

    std::string blockUntil; // empty: permanent
    bool enabled = true;

    friend bool operator==(const SiteEntry&, const SiteEntry&) = default;
};

inline SiteEntry permanentEntry(std::string site, bool enabled = true)
{
    return SiteEntry{std::move(site), {}, enabled};
}

inline SiteEntry errorEntry()
{
    return SiteEntry{std::string(kErrorEntrySite), std::string(kErrorEntryText), false};
}

} // namespace vorlentix

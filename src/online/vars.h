// The program-wide values: the program's identity, the ad strip's settings and the update
// offer. One set lives as long as the main window; every start begins with these values.
#pragma once

#include "online/version.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlentix {

inline constexpr std::string_view ProgName = "Vorlentix";
inline constexpr std::string_view ProgVersion = VORLENTIX_VERSION;
inline constexpr std::int32_t ProgBuild = VORLENTIX_BUILD_NUMBER;

// "Vorlentix 1.1 Build 38"
std::string programIdentity();

// The ad strip's size until a manifest says otherwise.
inline constexpr std::int32_t kDefaultStripWidth = 439;
inline constexpr std::int32_t kDefaultStripHeight = 65;

// The ad strip's page and size. The update check may replace them from its manifest; they
// last until the program ends.
struct StripSettings {
    StripSettings();

    std::string url;
    std::int32_t width = kDefaultStripWidth;
    std::int32_t height = kDefaultStripHeight;
};

// What the last manifest that announced a newer build offered. Nothing clears it while the
// program runs.
struct UpdateOffer {
    bool available = false;
    // The package (a plain file name in the server's /files/ folder), and the SHA-256 it
    // must have (empty when the manifest had none).
    std::string file;
    std::string digest;
};

} // namespace vorlentix

// The program-wide values: the program's identity, the ad strip's settings and the update
// state. One set lives as long as the main window; every start begins with these values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlentix {

inline constexpr std::string_view ProgName = "Vorlentix";
inline constexpr std::string_view ProgVersion = "1.1";
inline constexpr std::int32_t ProgBuild = 38;

// "Vorlentix 1.1 Build 38"
std::string programIdentity();

struct ProgramValues {
    ProgramValues();

    // The update check may replace these from its manifest; they last until the program ends.
    std::string AdsURL;
    std::int32_t AdsWidth = 439;
    std::int32_t AdsHeight = 65;
    // The main window's outer height as created; the strip sizes the window from it.
    std::int32_t BaseHeight = 420;

    std::string WinDir;
    std::int32_t BlockedCount = 0;
    // Set by a manifest that announces a newer build; nothing clears it while the program runs.
    bool UpdateAvailable = false;
    // The package the last announcing manifest named (a plain file name in the server's
    // /files/ folder), and the SHA-256 it must have (empty when the manifest had none).
    std::string UpdateFile;
    std::string UpdateDigest;
};

} // namespace vorlentix

// The update manifest: what a fetched "vorlentix.dat" tells the program, step by step.
#pragma once

#include "online/signature.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlentix::online {

inline constexpr std::string_view kManifestMark = "Vorlentix Update";
// A manifest is a handful of short lines; anything bigger is not one.
inline constexpr std::size_t kMaxManifestSize = 64 * 1024;

// What the manifest makes the program do, called in the order the check does it. An error
// thrown between two calls leaves the earlier ones done and the later ones undone, so each
// handler must take effect at once.
struct ManifestSteps {
    // Bad signature, too big, or line 0 is not the mark.
    std::function<void()> wrongManifest;
    // A newer build: UpdateAvailable and the caption.
    std::function<void()> announce;
    // The package's file name (line 4) and its expected SHA-256 (line 7, empty when absent).
    std::function<void(const std::string& file, const std::string& digest)> setUpdateFile;
    // The newer build's balloon, with the version text of line 2.
    std::function<void(const std::string& version)> newerBuild;
    std::function<void()> notNewer;
    std::function<void(const std::string& url)> setAdsUrl;
    std::function<void(std::int32_t)> setAdsWidth;
    std::function<void(std::int32_t)> setAdsHeight;
    // New ad settings are in place: resize the strip and load the page.
    std::function<void()> adsChanged;
};

// Checks the detached signature over the manifest's exact bytes before anything is read,
// then walks the lines. Throws ListIndexError for a missing line and ConversionError for a
// value that does not convert, at the step that reads it.
void evaluateManifest(std::string_view bytes, std::string_view signatureText, const PublicKey* key,
                      std::int32_t progBuild, const ManifestSteps& steps);

// Whole-number conversion as the program's other texts use it: optional leading blanks,
// an optional sign, decimal digits (or "$"/"0x" followed by hexadecimal digits), within
// 32 bits. Throws ConversionError "'<text>' is not a valid integer value".
std::int32_t strToInt(std::string_view text);

// Remote values are used only when they are what they claim to be.
bool isPlainFileName(std::string_view name);    // no separators, not "." or "..", no NUL

} // namespace vorlentix::online

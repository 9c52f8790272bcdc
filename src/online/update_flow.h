// The update check and download without a toolkit: the blocking steps that run off the
// window's thread, and the hand-over that runs on it. The window's controller strings them
// together and shows the outcomes.
#pragma once

#include "online/fetcher.h"
#include "online/launcher.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlentix::online {

inline constexpr std::uint64_t kMaxPackageSize = 256ull * 1024 * 1024;
// A dead or trickling server holds the check at most this long.
inline constexpr std::chrono::milliseconds kManifestDeadline {15000};
inline constexpr std::chrono::milliseconds kPackageDeadline {30 * 60 * 1000};

struct ManifestFetch {
    // False when the manifest could not be fetched at all (no connection, an error status,
    // the deadline). A manifest that was too big counts as fetched: it is no manifest.
    bool fetched = false;
    std::string bytes;
    std::string signature;
};

// The manifest and its detached signature. Blocks; call it off the window's thread.
ManifestFetch fetchManifest(Fetcher& fetcher);

// The package `fileName` of the server's /files/ folder into `programDir` as Update.exe,
// hashed while it streams. Blocks; call it off the window's thread.
FetchResult fetchPackage(Fetcher& fetcher, const std::string& fileName, const std::string& programDir,
                         const FetchProgress& progress);

} // namespace vorlentix::online

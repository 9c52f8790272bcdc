// What a large hosts file does to the resolvers that read it. Public block lists make hosts
// files of 700,000 lines and more; past some size a resolver stops reading the file or
// slows down, and the user should hear of it where the counts are shown. One rule for the
// window and the command-line tool; the texts are the note they show.
#pragma once

#include "block_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix {

// Chromium-based browsers do not read a hosts file larger than this (32 MiB): with their
// own DNS over HTTPS on they then look up every name over it, past the block; with it off
// by machine policy they ask the system's resolver, which reads the file.
inline constexpr std::uint64_t kChromiumHostsLimit = std::uint64_t {32} << 20;
// Windows' DNS Client service takes minutes over a hosts file of more lines than this, and
// every lookup waits meanwhile (known from the field).
inline constexpr std::uint64_t kDnsClientLineLimit = 50'000;

// Whose resolvers read the file: the line rule is Windows' alone.
enum class HostsSystem { Posix, Windows };
#ifdef _WIN32
inline constexpr HostsSystem kThisSystem = HostsSystem::Windows;
#else
inline constexpr HostsSystem kThisSystem = HostsSystem::Posix;
#endif

struct HostsSize {
    std::uint64_t bytes = 0;
    // Only Windows' rule looks at them: elsewhere they may be left uncounted (0).
    std::uint64_t lines = 0;
};

struct HostsSizeNote {
    std::string brief; // what the status bar's panel beside the counts has room for
    std::string full;  // the whole explanation: a tool tip, the command-line tool's output
    friend bool operator==(const HostsSizeNote&, const HostsSizeNote&) = default;
};

// What the user should know about a hosts file of `size`, or nothing. `browsersThroughHosts`:
// every browser has its DNS over HTTPS off by machine policy
// (platform::browsersResolveThroughHosts). Where more than one thing holds, `brief` says
// the one that matters most (a block browsers pass by, then a slow system, then that the
// policies are on) and `full` says them all.
std::optional<HostsSizeNote> hostsSizeNote(const HostsSize& size, bool browsersThroughHosts,
                                           HostsSystem system = kThisSystem);

// Whether the note depends on the browsers' policies: reading them is file (or registry)
// work that a hosts file under the limit does not need.
inline bool hostsSizeNeedsPolicies(const HostsSize& size)
{
    return size.bytes > kChromiumHostsLimit;
}

// Lines by the text rules (CR LF, CR or LF; a final break adds no empty line).
std::uint64_t countLines(std::string_view text);

// The hosts file as `session` read it: its bytes on disk and its lines (the split lines; the
// text a walking reader kept is counted on Windows only). Nothing read: zero.
HostsSize hostsSizeOf(const BlockSession& session, HostsSystem system = kThisSystem);

// The hosts file as it is now, read only where its lines count (Windows, and more bytes
// than the line limit). Nothing for a missing file. Throws FileError.
std::optional<HostsSize> measureHostsFile(const std::string& path, HostsSystem system = kThisSystem);

} // namespace vorlentix

// Fetching from the maker's server behind one small interface: the Qt program and the
// Windows program each bring their own, the tests a scripted one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vorlentix::online {

struct FetchRequest {
    std::string url;
    // Where the body goes: empty keeps it in FetchResult::body.
    std::string targetFile;
    // More bytes than this end the transfer as TooBig.
    std::uint64_t maxBytes = 64 * 1024;
    // For the whole transfer, not per block: a server that trickles cannot hold it longer.
    std::chrono::milliseconds deadline {15000};
};

struct FetchResult {
    enum class Outcome { Done, NoConnection, HttpError, TooBig, TimedOut, CannotCreateFile, Refused };
    Outcome outcome = Outcome::NoConnection;
    int status = 0;      // the HTTP status when the server answered
    std::string body;    // the body of an in-memory fetch
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hexadecimal digest of the bytes as they streamed (Done only)
    bool ok() const { return outcome == Outcome::Done; }
};

// Received bytes so far and the announced length (0 when none); called on the fetching thread.
using FetchProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // Blocks until the transfer has ended; runs off the window's thread. Only allowed
    // addresses are fetched (isAllowedAddress), redirects only to allowed addresses and never
    // from https to http, certificate errors are fatal. A file target is written whole or not
    // at all: after any failure it does not exist.
    virtual FetchResult fetch(const FetchRequest& request, const FetchProgress& progress) = 0;
};

} // namespace vorlentix::online

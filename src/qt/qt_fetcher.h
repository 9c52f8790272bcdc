// Fetching from the maker's server with Qt Network, for the window's update check and
// download. Each fetch runs an event loop of its own on the calling (worker) thread.
#pragma once

#include "online/fetcher.h"

#include <atomic>

namespace vorlentix::qt {

class QtFetcher final : public online::Fetcher {
public:
    online::FetchResult fetch(const online::FetchRequest& request, const online::FetchProgress& progress) override;
    // Ends every running and later transfer at once (the program is ending).
    void cancel() { cancelled_ = true; }

private:
    std::atomic<bool> cancelled_ {false};
};

} // namespace vorlentix::qt

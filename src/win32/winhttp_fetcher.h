// The fetcher of the Windows program, over WinHTTP: the system's own TLS and certificate
// store, so the user's proxies and trusted roots apply and no TLS library is shipped.
#pragma once

#include "online/fetcher.h"

namespace vorlentix::win32 {

class WinHttpFetcher final : public online::Fetcher {
public:
    online::FetchResult fetch(const online::FetchRequest& request,
                              const online::FetchProgress& progress) override;
};

} // namespace vorlentix::win32

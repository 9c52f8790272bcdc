// The one rule for every address the program fetches or shows: the manifest, its
// signature, the update package, the ad page and every page the strip navigates to.
#pragma once

#include <string_view>

namespace vorlentix::online {

// https with a host; plain http only to a loopback host (the test servers).
bool isAllowedAddress(std::string_view url);
// A redirect goes only to an allowed address and never from https to http.
bool isAllowedRedirect(std::string_view from, std::string_view to);

} // namespace vorlentix::online

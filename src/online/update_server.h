// Where the maker's server is and which key its manifests are signed with.
#pragma once

#include "online/signature.h"

#include <optional>
#include <string>

namespace vorlentix::online {

// Base address of the maker's server without a trailing slash. VORLENTIX_SERVER replaces
// it in test builds.
std::string serverAddress();
std::string manifestUrl();                            // .../files/updates/vorlentix.dat
std::string signatureUrl();                           // the same + ".sig"
std::string packageUrl(const std::string& fileName);  // .../files/<fileName>
std::string defaultAdsURL();                          // .../soft_ads.html

// The key manifests must be signed with: the release key, or VORLENTIX_UPDATE_KEY in test
// builds. A malformed test key gives none, so that every manifest fails.
std::optional<PublicKey> updateKey();

} // namespace vorlentix::online

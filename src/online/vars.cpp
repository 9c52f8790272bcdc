#include "online/vars.h"

#include "online/update_server.h"

namespace vorlentix {

std::string programIdentity()
{
    return std::string(ProgName) + " " + std::string(ProgVersion) + " Build " + std::to_string(ProgBuild);
}

// The maker's server, or the test server of VORLENTIX_SERVER.
StripSettings::StripSettings() : url(online::defaultAdsURL()) {}

} // namespace vorlentix

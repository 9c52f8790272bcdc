/*
 * Builds the server addresses and the signing key, each of which a test variable can replace.
 */
#include "online/update_server.h"

#include "platform/platform.h"

namespace vorlentix::online {
namespace {

constexpr const char* kReleaseServer = "https://vorlentix.example";
// Public half of the release signing key; the secret half never enters the repository
// (docs/release.md).
constexpr const char* kReleaseKey = "24e24c87bfce6f26c65a276aebedaa62adc92fa57bb61d1025951ea6c8c44f35";

} // namespace

std::string serverAddress()
{
    std::string base = platform::testVariable("VORLENTIX_SERVER").value_or(kReleaseServer);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string manifestUrl()
{
    return serverAddress() + "/files/updates/vorlentix.dat";
}

std::string signatureUrl()
{
    return manifestUrl() + ".sig";
}

std::string packageUrl(const std::string& fileName)
{
    // The name is joined as given, so any escaping has to happen in the caller.
    return serverAddress() + "/files/" + fileName;
}

std::string defaultAdsURL()
{
    return serverAddress() + "/soft_ads.html";
}

std::optional<PublicKey> updateKey()
{
    // A malformed key text gives nullopt instead of a key.
    return parsePublicKey(platform::testVariable("VORLENTIX_UPDATE_KEY").value_or(kReleaseKey));
}

} // namespace vorlentix::online

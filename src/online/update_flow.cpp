#include "online/update_flow.h"

#include "online/package_start.h"
#include "online/manifest.h"
#include "online/update_server.h"
#include "platform/platform.h"

namespace vorlentix::online {
namespace {

// The signature is one line of 128 digits; a little room for a line break is plenty.
constexpr std::uint64_t kMaxSignatureSize = 256;

// The package name goes into the path as it is: "#", "?" or "%" in it stay part of the name.
std::string pathSegment(std::string_view name)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

} // namespace

ManifestFetch fetchManifest(Fetcher& fetcher)
{
    ManifestFetch result;
    FetchResult manifest = fetcher.fetch({manifestUrl(), {}, kMaxManifestSize, kManifestDeadline}, {});
    if (manifest.outcome == FetchResult::Outcome::TooBig) {
        // Whatever the server sent, it is not a manifest: no signature can make it one.
        result.fetched = true;
        return result;
    }
    if (!manifest.ok())
        return result;
    result.fetched = true;
    result.bytes = std::move(manifest.body);
    FetchResult signature = fetcher.fetch({signatureUrl(), {}, kMaxSignatureSize, kManifestDeadline}, {});
    if (signature.ok())
        result.signature = std::move(signature.body);
    return result;
}

FetchResult fetchPackage(Fetcher& fetcher, const std::string& fileName, const std::string& programDir,
                         const FetchProgress& progress)
{
    return fetcher.fetch({packageUrl(pathSegment(fileName)), platform::joinPath(programDir, std::string(kPackageName)),
                          kMaxPackageSize, kPackageDeadline},
                         progress);
}

} // namespace vorlentix::online

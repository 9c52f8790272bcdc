// The update manifest with its signature check: a manifest signed with the key walks its
// steps or stops at ListIndexError or ConversionError; one with any other signature is a
// wrong manifest and nothing else happens.
#include "fuzz_check.h"

#include "blocklist/errors.h"
#include "online/manifest.h"
#include "online/signature.h"

#include <sodium.h>

using namespace vorlentix;

namespace {

// A key pair made once from a fixed seed, so every run signs with the same secret key and checks
// against the same public key.
struct Keys {
    online::PublicKey publicKey{};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES]{};
    Keys()
    {
        // sodium_init must succeed before any signing call; on failure the run aborts.
        if (sodium_init() < 0)
            std::abort();
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(publicKey.data(), secretKey, seed);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    // Static, so the key pair is built on the first input and reused for all the rest.
    static const Keys keys;
    // An empty input has no first byte to choose the case from, so it is skipped.
    if (size == 0)
        return 0;
    // The low bit of the first byte chooses signed or unsigned; the other bytes are the manifest.
    const bool signedWithKey = data[0] & 1;
    const std::string_view rest = fuzz::text(data + 1, size - 1);

    std::string manifest(rest);
    std::string signatureText;
    if (signedWithKey) {
        unsigned char signature[crypto_sign_BYTES];
        // The detached signature covers the whole manifest and is handed over as hex text.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                             manifest.size(), keys.secretKey);
        signatureText = online::toHex(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
    } else {
        // The signature text is whatever follows the first line break.
        const auto cut = manifest.find('\n');
        // Example: "a\nb" gives manifest "a" and signature text "b"; with no line break the
        // signature is empty and substr(0, npos) keeps the whole text.
        signatureText = cut == std::string::npos ? std::string() : manifest.substr(cut + 1);
        manifest = manifest.substr(0, cut);
    }

    // wrong counts wrongManifest calls and other counts every other step, so the checks below can
    // tell them apart.
    int wrong = 0;
    int other = 0;
    online::ManifestSteps steps;
    steps.wrongManifest = [&] { ++wrong; };
    steps.announce = [&] { ++other; };
    steps.setUpdateFile = [&](const std::string& file, const std::string&) {
        fuzz::check(online::isPlainFileName(file), "the update file is a plain file name");
        ++other;
    };
    steps.newerBuild = [&](const std::string&) { ++other; };
    steps.notNewer = [&] { ++other; };
    steps.setAdsUrl = [&](const std::string&) { ++other; };
    steps.setAdsWidth = [&](std::int32_t) { ++other; };
    steps.setAdsHeight = [&](std::int32_t) { ++other; };
    steps.adsChanged = [&] { ++other; };
    // Only these two exceptions are allowed stops; any other escapes and fails the run.
    try {
        online::evaluateManifest(manifest, signatureText, &keys.publicKey, 1000, steps);
    } catch (const ConversionError&) {
    } catch (const ListIndexError&) {
    }
    // Unsigned text could still verify by chance, so the strict check runs only where
    // verifySignature rejects it.
    if (!signedWithKey && !online::verifySignature(manifest, signatureText, keys.publicKey))
        fuzz::check(wrong == 1 && other == 0, "an unsigned manifest does nothing");
    fuzz::check(wrong == 0 || other == 0, "a wrong manifest does nothing else");
    return 0;
}

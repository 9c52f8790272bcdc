// vorlentix-sign PACKAGE VERSION BUILD SECRET_KEY_FILE [--out DIR] [--ads-url URL]
//                [--ads-size WxH] [--test-key]
// Writes the update manifest DIR/vorlentix.dat for PACKAGE (its file name in line 4, its
// SHA-256 in line 7) and the detached signature DIR/vorlentix.dat.sig. The package itself
// is copied to the server's /files/ folder separately (docs/release.md).
#include "online/address.h"
#include "online/manifest.h"
#include "online/signature.h"
#include "online/update_flow.h"
#include "online/update_server.h"
#include "tool_main.h"

#include <sodium.h>

#include <optional>

namespace {

using namespace vorlentix;
using namespace vorlentix::online;
using namespace vorlentix::tools;

constexpr const char* kHelp =
    "usage: vorlentix-sign PACKAGE VERSION BUILD SECRET_KEY_FILE [--out DIR]\n"
    "                      [--ads-url URL] [--ads-size WxH] [--test-key]\n"
    "       vorlentix-sign --built-in-key\n"
    "Writes DIR/vorlentix.dat (the update manifest for PACKAGE) and DIR/vorlentix.dat.sig.\n"
    "  --out DIR        where to write them (default: the current folder)\n"
    "  --ads-url URL    the ad page (default: https://vorlentix.example/soft_ads.html)\n"
    "  --ads-size WxH   the strip's size (default: 439x65; 0x0 hides it)\n"
    "  --test-key       sign with a key the program does not have built in (test servers)\n"
    "  --built-in-key   print the public key this build of the program accepts\n"
    "The secret key must be the half of the built-in key unless --test-key is given.\n"
    "Exit status: 0 done, 1 a check failed, 2 wrong command line.\n";

std::string hexOf(const unsigned char* bytes, std::size_t size)
{
    return toHex({reinterpret_cast<const char*>(bytes), size});
}

std::string fileNameOf(const std::string& path)
{
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An input of the tool: a regular file (a pipe or a device would hang the tool or fill its
// memory) of at most `cap` bytes.
std::string readInput(const std::string& path, std::uint64_t cap)
{
    auto file = platform::OpenFile::open(path);
    if (!file)
        return platform::readFile(path); // fails with the system's reason
    if (file->stamp().size > cap)
        throw std::runtime_error(path + ": larger than " + std::to_string(cap) + " bytes, more than it can be");
    std::string bytes = file->read();
    if (bytes.size() > cap) // grew while it was read
        throw std::runtime_error(path + ": larger than " + std::to_string(cap) + " bytes, more than it can be");
    return bytes;
}

// A key file holds 128 hexadecimal digits and a line break.
constexpr std::uint64_t kMaxKeyFileSize = 1024;

std::string secretKeyFrom(const std::string& path)
{
    std::string text = readInput(path, kMaxKeyFileSize);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    auto key = fromHex(text);
    sodium_memzero(text.data(), text.size());
    if (!key || key->size() != crypto_sign_SECRETKEYBYTES)
        throw std::runtime_error(path + ": holds no secret key (128 hexadecimal digits expected)");
    return *key;
}

PublicKey builtInKey()
{
    auto key = updateKey();
    if (!key)
        throw std::runtime_error("VORLENTIX_UPDATE_KEY: not a public key (64 hexadecimal digits expected)");
    return *key;
}

void requireOneLine(const std::string& what, const std::string& value)
{
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error(what + " must be one non-empty line");
}

// Runs the program's own conversion, so the tool can never accept a number it rejects.
std::int32_t requireInteger(const std::string& what, std::string_view text)
{
    try {
        return strToInt(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(what + ": " + e.what());
    }
}

// Replaces the manifest and its signature together: a manifest beside a signature of
// another is refused by every client, so a folder published with one new and one old file
// would stop all updates. Both are written aside first; when the second swap still fails,
// the old manifest is put back.
void writeBoth(const std::string& manifestPath, std::string_view manifest, const std::string& signaturePath,
               std::string_view signature)
{
    std::optional<std::string> oldManifest;
    if (platform::fileExists(manifestPath))
        oldManifest = readInput(manifestPath, kMaxManifestSize);
    platform::StagedFile newManifest = platform::stageFile(manifestPath, manifest);
    platform::StagedFile newSignature = platform::stageFile(signaturePath, signature);
    newManifest.commit();
    try {
        newSignature.commit();
    } catch (const std::exception& error) {
        try {
            if (oldManifest)
                platform::replaceFile(manifestPath, *oldManifest);
            else
                platform::removeFile(manifestPath);
        } catch (const std::exception& restoring) {
            throw std::runtime_error(std::string(error.what()) + "\n" + manifestPath
                                     + " is new and does not match the old signature: " + restoring.what());
        }
        throw;
    }
}

struct Options {
    std::vector<std::string> positional;
    std::string outDir = ".";
    std::string adsUrl = "https://vorlentix.example/soft_ads.html";
    std::string adsSize = "439x65";
    bool testKey = false;
    bool showBuiltInKey = false;
};

Options parse(const std::vector<std::string>& args)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--out" || a == "--ads-url" || a == "--ads-size") {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            const std::string& value = args[++i];
            (a == "--out" ? o.outDir : a == "--ads-url" ? o.adsUrl : o.adsSize) = value;
        } else if (a == "--test-key") {
            o.testKey = true;
        } else if (a == "--built-in-key") {
            o.showBuiltInKey = true;
        } else if (a.starts_with("--")) {
            throw UsageError("unknown option " + a);
        } else {
            o.positional.push_back(a);
        }
    }
    if (o.showBuiltInKey) {
        if (args.size() != 1)
            throw UsageError("--built-in-key takes nothing else");
    } else if (o.positional.size() != 4) {
        throw UsageError("four arguments expected, " + std::to_string(o.positional.size()) + " given");
    }
    return o;
}

int sign(const std::vector<std::string>& args)
{
    const Options o = parse(args);
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    if (o.showBuiltInKey) {
        const PublicKey key = builtInKey();
        std::cout << hexOf(key.data(), key.size()) << "\n";
        return kOk;
    }
    const std::string& packagePath = o.positional[0];
    const std::string& version = o.positional[1];
    const std::string& build = o.positional[2];
    const std::string& keyPath = o.positional[3];

    // Every value is checked the way the program checks it before a byte is written.
    const std::string packageName = fileNameOf(packagePath);
    if (!isPlainFileName(packageName))
        throw std::runtime_error(packagePath + ": '" + packageName + "' is not a plain file name");
    // A line break in the name would push the later lines, the digest among them, out of place.
    requireOneLine(packagePath + ": the file name", packageName);
    requireOneLine("VERSION", version);
    // A negative build is never newer than any installed copy: the update would never come.
    if (requireInteger("BUILD", build) < 0)
        throw std::runtime_error("BUILD " + build + ": a build number cannot be negative");
    if (!isAllowedAddress(o.adsUrl))
        throw std::runtime_error("--ads-url " + o.adsUrl + ": not an https address (http only to loopback)");
    const auto x = o.adsSize.find('x');
    if (x == std::string::npos)
        throw std::runtime_error("--ads-size " + o.adsSize + ": must read WIDTHxHEIGHT");
    requireInteger("--ads-size width", std::string_view(o.adsSize).substr(0, x));
    requireInteger("--ads-size height", std::string_view(o.adsSize).substr(x + 1));

    std::string secret = secretKeyFrom(keyPath);
    // The public key is the secret key's second half. A manifest signed with any other key
    // than the built-in one is refused by every installed copy, silently, as a forgery.
    PublicKey publicKey {};
    crypto_sign_ed25519_sk_to_pk(publicKey.data(), reinterpret_cast<const unsigned char*>(secret.data()));
    const PublicKey accepted = builtInKey();
    if (publicKey != accepted && !o.testKey) {
        sodium_memzero(secret.data(), secret.size());
        throw std::runtime_error(keyPath + ": its public half " + hexOf(publicKey.data(), publicKey.size())
                                 + " is not the key the program accepts ("
                                 + hexOf(accepted.data(), accepted.size())
                                 + "); pass --test-key to sign for a test server");
    }

    // Every copy of the program refuses to download a larger package.
    const std::string digest = sha256Hex(readInput(packagePath, kMaxPackageSize));
    const std::vector<std::string> lines = {std::string(kManifestMark), build, version, "",
                                            packageName, o.adsUrl, o.adsSize, digest};
    std::string manifest;
    for (const auto& line : lines)
        manifest += line + "\r\n";

    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                         manifest.size(), reinterpret_cast<const unsigned char*>(secret.data()));
    sodium_memzero(secret.data(), secret.size());
    const std::string signatureHex = hexOf(signature, sizeof signature);
    if (!verifySignature(manifest, signatureHex, publicKey))
        throw std::runtime_error(keyPath + ": the signature made with it does not verify");

    const std::string manifestPath = platform::joinPath(o.outDir, "vorlentix.dat");
    writeBoth(manifestPath, manifest, manifestPath + ".sig", signatureHex + "\n");
    std::cout << "wrote " << manifestPath << " and " << manifestPath << ".sig\n"
              << "package " << packageName << " sha256 " << digest << "\n"
              << "public key " << hexOf(publicKey.data(), publicKey.size()) << "\n";
    if (publicKey != accepted)
        std::cout << "signed with a test key: the program as built refuses this manifest\n";
    return kOk;
}

} // namespace

int main(int argc, char** argv)
{
    return runTool(argc, argv, "vorlentix-sign", kHelp, sign);
}

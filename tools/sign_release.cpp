// vorlentix-sign PACKAGE VERSION BUILD SECRET_KEY_FILE [--out DIR] [--ads-url URL] [--ads-size WxH]
// Writes the update manifest DIR/vorlentix.dat for PACKAGE (its file name in line 4, its
// SHA-256 in line 7) and the detached signature DIR/vorlentix.dat.sig. The package itself
// is copied to the server's /files/ folder separately (docs/release.md).
#include "online/address.h"
#include "online/manifest.h"
#include "online/signature.h"

#include <sodium.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vorlentix::online;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string fileNameOf(const std::string& path)
{
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string secretKeyFrom(const std::string& path)
{
    std::string text = readAll(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    auto key = fromHex(text);
    if (!key || key->size() != crypto_sign_SECRETKEYBYTES)
        throw std::runtime_error(path + " holds no secret key (128 hexadecimal digits)");
    return *key;
}

void requireOneLine(const std::string& what, const std::string& value)
{
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error(what + " must be one non-empty line");
}

int run(const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    std::string outDir = ".";
    std::string adsUrl = "https://vorlentix.example/soft_ads.html";
    std::string adsSize = "439x65";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--out" || a == "--ads-url" || a == "--ads-size") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            (a == "--out" ? outDir : a == "--ads-url" ? adsUrl : adsSize) = value;
        } else if (a.starts_with("--")) {
            throw std::invalid_argument("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 4)
        throw std::invalid_argument("four arguments expected");
    const std::string& packagePath = positional[0];
    const std::string& version = positional[1];
    const std::string& build = positional[2];
    const std::string& keyPath = positional[3];

    const std::string packageName = fileNameOf(packagePath);
    if (!isPlainFileName(packageName))
        throw std::runtime_error("'" + packageName + "' is not a plain file name");
    // A line break in the name would push the later lines, the digest among them, out of place.
    requireOneLine("the package's file name", packageName);
    requireOneLine("the version", version);
    strToInt(build); // same conversion as the program's, so it can never reject the number
    if (!isAllowedAddress(adsUrl))
        throw std::runtime_error("the ad page must be an http or https address");
    const auto x = adsSize.find('x');
    if (x == std::string::npos)
        throw std::runtime_error("the ad size must read WIDTHxHEIGHT");
    strToInt(std::string_view(adsSize).substr(0, x));
    strToInt(std::string_view(adsSize).substr(x + 1));

    const std::string digest = sha256Hex(readAll(packagePath));
    const std::vector<std::string> lines = {std::string(kManifestMark), build, version, "",
                                            packageName, adsUrl, adsSize, digest};
    std::string manifest;
    for (const auto& line : lines)
        manifest += line + "\r\n";

    const std::string secret = secretKeyFrom(keyPath);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                         manifest.size(), reinterpret_cast<const unsigned char*>(secret.data()));
    const std::string signatureHex = toHex({reinterpret_cast<char*>(signature), sizeof signature});

    // The public key is the secret key's second half; checking here catches a wrong key file
    // before anything is uploaded.
    PublicKey publicKey {};
    crypto_sign_ed25519_sk_to_pk(publicKey.data(), reinterpret_cast<const unsigned char*>(secret.data()));
    if (!verifySignature(manifest, signatureHex, publicKey))
        throw std::runtime_error("the signature does not verify");

    const std::string manifestPath = outDir + "/vorlentix.dat";
    writeAll(manifestPath, manifest);
    writeAll(manifestPath + ".sig", signatureHex + "\n");
    std::cout << "wrote " << manifestPath << " and " << manifestPath << ".sig\n"
              << "package " << packageName << " sha256 " << digest << "\n"
              << "public key " << toHex({reinterpret_cast<char*>(publicKey.data()), publicKey.size()})
              << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0) {
        std::cerr << "libsodium could not be initialised\n";
        return 1;
    }
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::cerr << "vorlentix-sign: " << e.what() << "\n"
                  << "usage: vorlentix-sign PACKAGE VERSION BUILD SECRET_KEY_FILE"
                     " [--out DIR] [--ads-url URL] [--ads-size WxH]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vorlentix-sign: " << e.what() << "\n";
        return 1;
    }
}

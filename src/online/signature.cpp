/*
 * Provides hex conversion, Ed25519 verification of the manifest and SHA-256 digests through
 * libsodium.
 */
#include "online/signature.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace vorlentix::online {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a non-digit, and fromHex then returns nullopt.
    return -1;
}

void initSodium()
{
    // Only the hash and the verification are used; both work without the random source,
    // but the library still wants to be initialised once.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

std::string toHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // Example: byte 167 gives 167 >> 4 = 10, written 'a', and 167 & 15 = 7, so "a7".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> fromHex(std::string_view hex)
{
    // Odd length is refused before any digit is read.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = hexValue(hex[i]);
        int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::optional<PublicKey> parsePublicKey(std::string_view hex)
{
    PublicKey key {};
    auto bytes = fromHex(hex);
    // The key must be 32 bytes, so exactly 64 digits.
    if (!bytes || bytes->size() != key.size())
        return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool verifySignature(std::string_view message, std::string_view signatureText, const PublicKey& key)
{
    // The signature file may end in one line break, as an editor or echo leaves it.
    if (signatureText.ends_with("\r\n"))
        signatureText.remove_suffix(2);
    else if (signatureText.ends_with('\n'))
        signatureText.remove_suffix(1);
    // Checking the length first means a signature of the wrong size is rejected before it is
    // decoded.
    if (signatureText.size() != 2 * crypto_sign_BYTES)
        return false;
    auto signature = fromHex(signatureText);
    if (!signature)
        return false;
    initSodium();
    // The check returns 0 only for a valid signature of these exact bytes.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data())
        == 0;
}

std::string sha256Hex(std::string_view bytes)
{
    initSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return toHex({reinterpret_cast<const char*>(digest), sizeof digest});
}

bool sameDigest(std::string_view digestHex, std::string_view expected)
{
    // Decoding and encoding `expected` again brings it to lower case, so "AB…" matches a digest
    // "ab…". `digestHex` itself has to be lower case already.
    if (expected.size() != 2 * crypto_hash_sha256_BYTES)
        return false;
    auto wanted = fromHex(expected);
    return wanted && toHex(*wanted) == digestHex;
}

bool digestMatches(std::string_view bytes, std::string_view expected)
{
    return sameDigest(sha256Hex(bytes), expected);
}

} // namespace vorlentix::online

// Ed25519 signatures of the update manifest and SHA-256 digests of the update package.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix::online {

using PublicKey = std::array<unsigned char, 32>;

// 64 hexadecimal digits, either case, nothing else.
std::optional<PublicKey> parsePublicKey(std::string_view hex);

// True when `signatureText` (128 hexadecimal digits, one trailing line break allowed) is a
// valid detached signature of exactly `message` under `key`.
bool verifySignature(std::string_view message, std::string_view signatureText, const PublicKey& key);

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);
// True when `expected` is 64 hexadecimal digits (either case) equal to the digest of `bytes`.
bool digestMatches(std::string_view bytes, std::string_view expected);
// The same for a digest already taken (lower-case hexadecimal, as sha256Hex gives it).
bool sameDigest(std::string_view digestHex, std::string_view expected);

// Lower-case hexadecimal of raw bytes, and back (nullopt for odd length or a non-digit).
std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);

} // namespace vorlentix::online

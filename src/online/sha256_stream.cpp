/*
 * Keeps libsodium's SHA-256 state inside the object, so blocks can be added one at a time and the
 * lower-case hex digest read at the end.
 */
#include "online/sha256_stream.h"

#include "online/signature.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace vorlentix::online {
namespace {

// The state lives in the fixed 128-byte, 16-aligned member, and this makes the build fail if the
// library's state needs more.
static_assert(sizeof(crypto_hash_sha256_state) <= 128, "state buffer too small");

crypto_hash_sha256_state* state(std::array<unsigned char, 128>& buffer)
{
    return reinterpret_cast<crypto_hash_sha256_state*>(buffer.data());
}

} // namespace

Sha256Stream::Sha256Stream()
{
    // A failed initialisation throws before any hashing is done.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    crypto_hash_sha256_init(state(state_));
}

void Sha256Stream::add(std::string_view bytes)
{
    crypto_hash_sha256_update(state(state_), reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
}

std::string Sha256Stream::finishHex()
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(state(state_), digest);
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

} // namespace vorlentix::online

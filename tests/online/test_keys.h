// The test key pair under tests/data/online: signs manifests the way vorlentix-sign does.
#pragma once

#include "online/signature.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#ifndef VORLENTIX_TEST_DATA
#error "VORLENTIX_TEST_DATA must name the test data folder"
#endif

namespace vorlentix::test {

inline std::string readTestData(const std::string& name)
{
    std::ifstream in(std::string(VORLENTIX_TEST_DATA "/online/") + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("test data missing: " + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string firstLine(std::string text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

// 64 hexadecimal digits, as VORLENTIX_UPDATE_KEY takes it.
inline std::string testPublicKeyHex()
{
    return firstLine(readTestData("test_update.key.pub"));
}

inline online::PublicKey testPublicKey()
{
    return *online::parsePublicKey(testPublicKeyHex());
}

// The detached signature of `message` as the server keeps it: 128 hex digits and a line break.
inline std::string signWithTestKey(const std::string& message)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium");
    const std::string secret = *online::fromHex(firstLine(readTestData("test_update.key")));
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), reinterpret_cast<const unsigned char*>(secret.data()));
    return online::toHex({reinterpret_cast<char*>(signature), sizeof signature}) + "\n";
}

} // namespace vorlentix::test

// vorlentix-keygen SECRET_KEY_FILE
// Makes a new Ed25519 key pair for signing update manifests. The secret key goes into
// SECRET_KEY_FILE (readable by its owner only, never into the repository), the public key
// into SECRET_KEY_FILE.pub and onto standard output: that is the value the program builds in.
#include "online/signature.h"

#include <sodium.h>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeNew(const std::string& path, const std::string& text, mode_t mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        std::perror(path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: vorlentix-keygen SECRET_KEY_FILE\n";
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "libsodium could not be initialised\n";
        return 1;
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    using vorlentix::online::toHex;
    const std::string secretHex = toHex({reinterpret_cast<char*>(secretKey), sizeof secretKey});
    const std::string publicHex = toHex({reinterpret_cast<char*>(publicKey), sizeof publicKey});
    sodium_memzero(secretKey, sizeof secretKey);

    const std::string secretPath = argv[1];
    // Never overwrite: a lost secret key means no more updates for installed copies.
    if (!writeNew(secretPath, secretHex + "\n", 0600) || !writeNew(secretPath + ".pub", publicHex + "\n", 0644))
        return 1;
    std::cout << publicHex << "\n";
    return 0;
}

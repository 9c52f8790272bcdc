// vorlentix-keygen SECRET_KEY_FILE
// Makes a new Ed25519 key pair for signing update manifests. The secret key goes into
// SECRET_KEY_FILE (readable by its owner only, never into the repository), the public key
// into SECRET_KEY_FILE.pub and onto standard output: that is the value the program builds in.
#include "online/signature.h"
#include "tool_main.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <filesystem>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace vorlentix::tools;

constexpr const char* kHelp =
    "usage: vorlentix-keygen SECRET_KEY_FILE\n"
    "Makes a new key pair for signing update manifests: the secret key in SECRET_KEY_FILE\n"
    "(owner only), the public key in SECRET_KEY_FILE.pub and on standard output.\n"
    "Neither file may exist yet. Exit status: 0 done, 1 failed, 2 wrong command line.\n";

std::runtime_error fileError(const std::string& path, const std::string& what, int error)
{
    if (error == EEXIST)
        return std::runtime_error(path + ": exists already, not overwritten");
    return std::runtime_error(path + ": " + what + ": " + std::strerror(error));
}

// Creates the file, failing when it exists: a lost secret key means no more updates for
// installed copies, so nothing is ever overwritten.
void writeNew(const std::string& path, const std::string& text, int mode)
{
#ifdef _WIN32
    const std::wstring widePath = std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size())).wstring();
    const int fd = ::_wopen(widePath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                            (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
#endif
    if (fd < 0)
        throw fileError(path, "cannot be created", errno);
#ifdef _WIN32
    bool ok = ::_write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    ok = ok && ::_commit(fd) == 0;
    const int error = errno;
    ok = ::_close(fd) == 0 && ok;
#else
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ok && ::fsync(fd) == 0;
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
#endif
    if (!ok) {
        vorlentix::platform::removeFile(path);
        throw fileError(path, "cannot be written", error != 0 ? error : errno);
    }
}

int makeKeyPair(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        throw UsageError(args.empty() ? "the secret key file is missing" : "one file name expected");
    if (args[0].empty() || args[0].starts_with("-"))
        throw UsageError("unknown option " + args[0]);
    const std::string secretPath = args[0];
    const std::string publicPath = secretPath + ".pub";
    for (const auto& path : {secretPath, publicPath})
        if (vorlentix::platform::fileExists(path))
            throw fileError(path, "", EEXIST);
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");

    // libsodium's own random source: getrandom() on Linux, RtlGenRandom on Windows.
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    using vorlentix::online::toHex;
    std::string secretHex = toHex({reinterpret_cast<char*>(secretKey), sizeof secretKey});
    const std::string publicHex = toHex({reinterpret_cast<char*>(publicKey), sizeof publicKey});
    sodium_memzero(secretKey, sizeof secretKey);

    writeNew(secretPath, secretHex + "\n", 0600);
    sodium_memzero(secretHex.data(), secretHex.size());
    try {
        writeNew(publicPath, publicHex + "\n", 0644);
    } catch (...) {
        // No half-made pair: a secret key without its public file would be easy to lose track of.
        vorlentix::platform::removeFile(secretPath);
        throw;
    }
    std::cout << publicHex << "\n";
    return kOk;
}

} // namespace

int main(int argc, char** argv)
{
    return runTool(argc, argv, "vorlentix-keygen", kHelp, makeKeyPair);
}

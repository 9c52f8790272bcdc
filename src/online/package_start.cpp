/*
 * Starts an update package only when the bytes read through one hold on the file have the expected
 * SHA-256.
 */
#include "online/package_start.h"

#include "online/sha256_stream.h"
#include "online/signature.h"
#include "platform/platform.h"

#include <exception>
#include <vector>

namespace vorlentix::online {

PackageStart startCheckedPackage(const std::string& packagePath, std::string_view digest,
                                 const std::string& workingDir)
{
    try {
        platform::HeldProgram package(packagePath);
        Sha256Stream hash;
        // The file is hashed in 64 KiB blocks, and a read of 0 bytes ends the loop.
        std::vector<char> buffer(1 << 16);
        while (const std::size_t got = package.read(buffer.data(), buffer.size()))
            hash.add(std::string_view(buffer.data(), got));
        if (!sameDigest(hash.finishHex(), digest))
            return PackageStart::Refused;
        return package.start(workingDir) ? PackageStart::Started : PackageStart::NotStarted;
    } catch (const std::exception&) {
        return PackageStart::NotStarted;
    }
}

} // namespace vorlentix::online

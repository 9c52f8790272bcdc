// The start of a downloaded update package: from the very bytes that were checked.
#pragma once

#include <string>
#include <string_view>

namespace vorlentix::online {

// The package's local name in the program folder.
inline constexpr std::string_view kPackageName = "Update.exe";

enum class PackageStart {
    Started,
    Refused,    // its bytes do not have the digest: never started
    NotStarted, // it could not be held, read or started
};

// Holds the package (platform::HeldProgram: nobody can change, replace or delete it from
// now on), hashes the bytes read through that hold and, when they have the SHA-256
// `digest` (hexadecimal, either case), starts it from that same hold in `workingDir`
// without waiting for it. The digest of the download itself covers only what streamed to
// the file, not what lies there when it starts.
PackageStart startCheckedPackage(const std::string& packagePath, std::string_view digest,
                                 const std::string& workingDir);

} // namespace vorlentix::online

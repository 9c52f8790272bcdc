// Starts a downloaded update package; the tests record the call instead.
#pragma once

#include "online/package_start.h"

#include <string>
#include <string_view>

namespace vorlentix::online {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the package at `packagePath` in `workingDir`, without waiting for it, when the
    // bytes it holds have the SHA-256 `digest` (see startCheckedPackage).
    virtual PackageStart startPackage(const std::string& packagePath, std::string_view digest,
                                      const std::string& workingDir) = 0;
};

} // namespace vorlentix::online

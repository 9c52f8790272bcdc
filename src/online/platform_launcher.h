// The real Launcher: the package held, checked and started by the platform.
#pragma once

#include "online/launcher.h"

namespace vorlentix::online {

class PlatformLauncher final : public Launcher {
public:
    PackageStart startPackage(const std::string& packagePath, std::string_view digest,
                              const std::string& workingDir) override
    {
        return startCheckedPackage(packagePath, digest, workingDir);
    }
};

} // namespace vorlentix::online

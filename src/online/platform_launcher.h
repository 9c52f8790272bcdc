// The real Launcher: the platform's start of the hand-over script (hidden on Windows,
// /bin/sh with an argument list on POSIX).
#pragma once

#include "online/launcher.h"
#include "platform/platform.h"

namespace vorlentix::online {

class PlatformLauncher final : public Launcher {
public:
    bool startHidden(const std::string& scriptPath) override { return platform::startScript(scriptPath); }
};

} // namespace vorlentix::online

// Starts the hand-over script of a downloaded update; the tests record the call instead.
#pragma once

#include <string>

namespace vorlentix::online {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the script without a window and without waiting for it; false when it could
    // not be started.
    virtual bool startHidden(const std::string& scriptPath) = 0;
};

} // namespace vorlentix::online

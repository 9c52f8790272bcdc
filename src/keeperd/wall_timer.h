// A timer to a moment of the wall clock that also wakes when the clock is set: a block
// ends at its local time however the clock got there.
#pragma once

#include "platform/platform.h"

#include <ctime>
#include <optional>

namespace vorlentix::keeperd {

class WallTimer {
public:
    WallTimer(); // throws std::system_error
    WallTimer(const WallTimer&) = delete;
    WallTimer& operator=(const WallTimer&) = delete;
    ~WallTimer();
    int fd() const { return fd_; }
    // Fires at `when`, or never for nothing; a clock change fires it too.
    void arm(std::optional<std::time_t> when);
    // Reads the expiry; true when it came from a change of the clock, not the time.
    bool acknowledge();

private:
    int fd_ = -1;
};

} // namespace vorlentix::keeperd

#include "wall_timer.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vorlentix::keeperd {

WallTimer::WallTimer()
{
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "timerfd");
}

WallTimer::~WallTimer()
{
    ::close(fd_);
}

void WallTimer::arm(std::optional<std::time_t> when)
{
    itimerspec value{};
    if (when) {
        // Zero would disarm it: a moment already past fires at once instead.
        value.it_value.tv_sec = *when > 0 ? *when : 1;
    } else {
        // Far ahead, so that a change of the clock still wakes the keeper to look.
        value.it_value.tv_sec = std::time(nullptr) + 10 * 365 * 24 * 3600;
    }
    if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &value, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "timerfd_settime");
}

bool WallTimer::acknowledge()
{
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
    return got < 0 && errno == ECANCELED;
}

} // namespace vorlentix::keeperd

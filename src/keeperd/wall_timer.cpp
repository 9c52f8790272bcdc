#include "wall_timer.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vorlentix::keeperd {

std::time_t instantOf(const LocalDateTime& local)
{
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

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
    itimerspec spec{};
    if (when) {
        // Zero would disarm it: a moment already past fires at once instead.
        spec.it_value.tv_sec = *when > 0 ? *when : 1;
    } else {
        // Far ahead, so that a change of the clock still wakes the keeper to look.
        spec.it_value.tv_sec = std::time(nullptr) + 10 * 365 * 24 * 3600;
    }
    if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "timerfd_settime");
}

bool WallTimer::acknowledge()
{
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
    return got < 0 && errno == ECANCELED;
}

} // namespace vorlentix::keeperd

/*
 * Repeats a connection cut on the keeper's event loop: schedule stores the addresses and the
 * loop's current monotonic time, armNext points the one timer source at that start plus the next
 * delay, and onTime cuts, logs to stderr and arms the following delay until none remain.
 */
#include "recut_timer.h"

#include "platform/platform.h"

#include <cstdio>
#include <system_error>

namespace vorlentix::keeperd {
namespace {

// A repeat within a millisecond of its moment is soon enough.
constexpr std::uint64_t kAccuracyUsec = 1000;

} // namespace

RecutTimer::RecutTimer(sd_event* loop, std::vector<std::chrono::milliseconds> delays)
    : loop_(loop), delays_(std::move(delays))
{
    // The source is made at time zero and switched off at once, so nothing fires before the first
    // schedule.
    const int r = sd_event_add_time(loop_, &source_, CLOCK_MONOTONIC, 0, kAccuracyUsec, onTime, this);
    if (r < 0)
        throw std::system_error(-r, std::generic_category(), "sd_event_add_time");
    sd_event_source_set_enabled(source_, SD_EVENT_OFF);
}

RecutTimer::~RecutTimer()
{
    sd_event_source_disable_unref(source_);
}

void RecutTimer::schedule(const std::vector<std::string>& addresses)
{
    addresses_ = addresses;
    next_ = 0;
    sd_event_now(loop_, CLOCK_MONOTONIC, &start_);
    armNext();
}

void RecutTimer::armNext()
{
    if (addresses_.empty() || next_ >= delays_.size()) {
        addresses_.clear();
        sd_event_source_set_enabled(source_, SD_EVENT_OFF);
        return;
    }
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(delays_[next_]);
    // Every delay counts from the schedule, not from the previous cut: delays of 1000 and 5000 ms
    // cut at start + 1 s and start + 5 s.
    sd_event_source_set_time(source_, start_ + static_cast<std::uint64_t>(delay.count()));
    sd_event_source_set_enabled(source_, SD_EVENT_ONESHOT);
}

int RecutTimer::onTime(sd_event_source*, std::uint64_t, void* self)
{
    auto& timer = *static_cast<RecutTimer*>(self);
    const platform::ConnectionCut cut = platform::cutConnections(timer.addresses_);
    if (!cut.error.empty())
        std::fprintf(stderr, "Повторно прервать соединения не удалось: %s\n", cut.error.c_str());
    else if (cut.cut > 0)
        std::fprintf(stderr, "Повторно прервано соединений: %d\n", cut.cut);
    ++timer.next_;
    timer.armNext();
    return 0;
}

} // namespace vorlentix::keeperd

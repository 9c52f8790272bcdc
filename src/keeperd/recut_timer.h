// The keeper's repeats of a write's connection cut, on its own event loop: one pending set
// of addresses, which the next blocking write's set replaces. Nothing of it outlives the
// keeper, and no process is started for it.
#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <string>
#include <vector>

namespace vorlentix::keeperd {

class RecutTimer {
public:
    // Cuts `delays` (the write's recutDelays) after each schedule (the loop outlives this).
    // Throws std::system_error.
    RecutTimer(sd_event* loop, std::vector<std::chrono::milliseconds> delays);
    RecutTimer(const RecutTimer&) = delete;
    RecutTimer& operator=(const RecutTimer&) = delete;
    ~RecutTimer();
    // The addresses just cut; those of an earlier schedule that still wait are dropped.
    void schedule(const std::vector<std::string>& addresses);
    // Whether a set waits for one of its moments.
    bool pending() const { return !addresses_.empty(); }

private:
    static int onTime(sd_event_source* source, std::uint64_t usec, void* self);
    void armNext();

    sd_event* loop_;
    std::vector<std::chrono::milliseconds> delays_;
    std::vector<std::string> addresses_;
    std::uint64_t start_ = 0; // CLOCK_MONOTONIC µs of the schedule
    std::size_t next_ = 0;    // the delay waited for
    sd_event_source* source_ = nullptr;
};

} // namespace vorlentix::keeperd

#pragma once

#include "platform/Scheduler.h"

#include <coroutine>
#include <map>

// Virtual time for tests: sleeps complete only when the test advances the clock, in
// deadline order (ties in the order they were started).
class VirtualScheduler final : public Scheduler {
public:
    TimePoint now() const override { return now_; }
    QCoro::Task<> sleep(std::chrono::nanoseconds delay) override;

    // Moves the clock forward by `by`, resuming every sleep due on the way, at its deadline.
    void advance(std::chrono::nanoseconds by);
    // Number of sleeps not yet complete.
    std::size_t pending() const { return sleepers_.size(); }

private:
    struct Awaiter;
    TimePoint now_{std::chrono::hours(1)};
    std::multimap<TimePoint, std::coroutine_handle<>> sleepers_;
};

#pragma once

#include "platform/base/Scheduler.h"

#include <coroutine>
#include <functional>
#include <map>

// Virtual time for tests: sleeps complete only when the test advances the clock, in
// deadline order (ties in the order they were started).
class VirtualScheduler final : public Scheduler {
public:
    // Drains: a coroutine still asleep here would otherwise never end and never free its frame.
    ~VirtualScheduler() override;

    TimePoint now() const override { return now_; }
    QCoro::Task<> sleep(std::chrono::nanoseconds delay) override;

    // Moves the clock forward by `by`, resuming every sleep due on the way, at its deadline.
    void advance(std::chrono::nanoseconds by);
    // Runs the clock on until no sleep is left, as real time would after the test ends:
    // every sleep completes at its deadline, and so do the sleeps the woken work starts.
    // With `done` it stops as soon as that holds. A clock that never runs dry (a loop whose
    // owner is still alive) is a failure of the test.
    void drain(const std::function<bool()>& done = {});
    // Number of sleeps not yet complete.
    std::size_t pending() const { return sleepers_.size(); }

private:
    struct Awaiter;
    void wakeFirst();
    TimePoint now_{std::chrono::hours(1)};
    std::multimap<TimePoint, std::coroutine_handle<>> sleepers_;
};

#pragma once

#include <QCoroTask>

#include <chrono>

// Time for the session: the current instant and sleeps that resume on the caller's
// (main) thread. Tests replace it with a virtual clock so timed rules run instantly.
class Scheduler {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    virtual ~Scheduler() = default;

    // Monotonic; never blocks.
    virtual TimePoint now() const = 0;
    // Completes after at least `delay`, resuming on the thread's event loop. Never fails.
    virtual QCoro::Task<> sleep(std::chrono::nanoseconds delay) = 0;

    static double secondsBetween(TimePoint from, TimePoint to) {
        return std::chrono::duration<double>(to - from).count();
    }
};

// The real clock: steady_clock and Qt timers.
class SystemScheduler final : public Scheduler {
public:
    TimePoint now() const override;
    QCoro::Task<> sleep(std::chrono::nanoseconds delay) override;
};

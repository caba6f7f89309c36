#include "support/VirtualScheduler.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

struct VirtualScheduler::Awaiter {
    VirtualScheduler* scheduler;
    TimePoint deadline;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { scheduler->sleepers_.emplace(deadline, handle); }
    void await_resume() const noexcept {}
};

QCoro::Task<> VirtualScheduler::sleep(std::chrono::nanoseconds delay) {
    co_await Awaiter{this, now_ + delay};
}

VirtualScheduler::~VirtualScheduler() {
    drain();
}

// Wakes the earliest sleep at its deadline, then lets the work it queued on the event loop
// run, as it would in real time.
void VirtualScheduler::wakeFirst() {
    auto it = sleepers_.begin();
    now_ = it->first;
    const auto handle = it->second;
    sleepers_.erase(it);
    handle.resume();
    QCoreApplication::processEvents();
}

void VirtualScheduler::advance(std::chrono::nanoseconds by) {
    const TimePoint end = now_ + by;
    QCoreApplication::processEvents();
    while (!sleepers_.empty() && sleepers_.begin()->first <= end)
        wakeFirst();
    now_ = end;
    QCoreApplication::processEvents();
}

void VirtualScheduler::drain(const std::function<bool()>& done) {
    // Far more wake-ups than any finite piece of work in a test takes.
    constexpr int limit = 100000;
    QCoreApplication::processEvents();
    for (int woken = 0; !sleepers_.empty() && !(done && done()); ++woken) {
        if (woken == limit) {
            ADD_FAILURE() << "the virtual clock never ran dry: " << sleepers_.size() << " sleeps still pending after "
                          << limit << " wake-ups";
            return;
        }
        wakeFirst();
    }
}

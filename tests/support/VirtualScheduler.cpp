#include "support/VirtualScheduler.h"

#include <QCoreApplication>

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

void VirtualScheduler::advance(std::chrono::nanoseconds by) {
    const TimePoint end = now_ + by;
    // Let work queued on the event loop run before and after each wake-up, as it would in
    // real time.
    QCoreApplication::processEvents();
    while (!sleepers_.empty() && sleepers_.begin()->first <= end) {
        auto it = sleepers_.begin();
        now_ = it->first;
        const auto handle = it->second;
        sleepers_.erase(it);
        handle.resume();
        QCoreApplication::processEvents();
    }
    now_ = end;
    QCoreApplication::processEvents();
}

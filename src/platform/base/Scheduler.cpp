#include "platform/base/Scheduler.h"

#include <QCoroTimer>
#include <QTimer>

Scheduler::TimePoint SystemScheduler::now() const {
    return Clock::now();
}

QCoro::Task<> SystemScheduler::sleep(std::chrono::nanoseconds delay) {
    // Qt timers count whole milliseconds; round up so a sleep is never shorter than asked.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(ms);
    co_await timer;
}

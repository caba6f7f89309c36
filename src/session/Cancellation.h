#pragma once

#include "platform/base/Scheduler.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>

// A cooperative stop request shared between a long-running task and its owner. Copies
// share one state. The task looks at isCancelled() at its own checkpoints; a sleep taken
// through sleep() ends early when cancel() comes. Main thread only.
class Cancellation {
public:
    Cancellation();

    // Marks the task cancelled and wakes it if it sleeps in sleep(); the task resumes
    // inside this call.
    void cancel() const;
    bool isCancelled() const;

    // Sleeps `delay` on `scheduler`, or until cancel(); at once when already cancelled.
    QCoro::Task<> sleep(Scheduler& scheduler, std::chrono::nanoseconds delay) const;

private:
    struct State;
    struct Wait;
    static QCoro::Task<> wakeAfter(Scheduler& scheduler,
                                   std::chrono::nanoseconds delay,
                                   std::shared_ptr<State> state,
                                   std::uint64_t round);
    std::shared_ptr<State> state_;
};

#include "session/Cancellation.h"

#include <algorithm>
#include <utility>

struct Cancellation::State {
    bool cancelled = false;
    std::coroutine_handle<> sleeper;  // the task suspended in sleep(), if any
    std::uint64_t round = 0;          // numbers each sleep so a stale timer wakes nobody
    std::uint64_t rang = 0;           // the last round whose timer has run out
};

// Parks the sleeping task's handle in the state; whoever comes first resumes it.
struct Cancellation::Wait {
    State* state;  // plain pointer: the sleeping coroutine keeps the state alive
    std::uint64_t round;
    // A timer that ran out at once (a scheduler that does not suspend) leaves nothing to wait for.
    bool await_ready() const noexcept { return state->cancelled || state->rang == round; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { state->sleeper = handle; }
    void await_resume() const noexcept {}
};

Cancellation::Cancellation() : state_(std::make_shared<State>()) {}

void Cancellation::cancel() const {
    state_->cancelled = true;
    if (std::coroutine_handle<> sleeper = std::exchange(state_->sleeper, nullptr))
        sleeper.resume();
}

bool Cancellation::isCancelled() const {
    return state_->cancelled;
}

QCoro::Task<> Cancellation::sleep(Scheduler& scheduler, std::chrono::nanoseconds delay) const {
    if (state_->cancelled)
        co_return;
    const std::uint64_t round = ++state_->round;
    // The timer runs on its own; it finds the sleeper gone when cancel() came first.
    [[maybe_unused]] auto timer = wakeAfter(scheduler, delay, state_, round);
    const std::shared_ptr<State> state = state_;
    co_await Wait{state.get(), round};
}

QCoro::Task<> Cancellation::wakeAfter(Scheduler& scheduler,
                                      std::chrono::nanoseconds delay,
                                      std::shared_ptr<State> state,
                                      std::uint64_t round) {
    co_await scheduler.sleep(delay);
    state->rang = std::max(state->rang, round);
    if (state->round != round)
        co_return;
    if (std::coroutine_handle<> sleeper = std::exchange(state->sleeper, nullptr))
        sleeper.resume();
}

#pragma once

#include "platform/base/Result.h"

#include <QCoroTask>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// Awaiting work the program cannot trust to end well: a library that throws out of its
// worker, or a future that never completes. Whatever the work does, the awaiting task gets
// a Result within the bound and goes on along its failure path; work still running then is
// left to finish, and its outcome is dropped.
namespace BoundedTask {

// Error of work that threw, or that was still running when its time was up.
inline Error thrown(const QString& what, const QString& why) {
    return Error{QStringLiteral("Zuvo"), 6, what + QStringLiteral(": ") + why};
}
inline Error timedOut(const QString& what, std::chrono::milliseconds bound) {
    return Error{QStringLiteral("Zuvo"), 7,
                 what + QStringLiteral(": sem resposta em %1 s").arg(double(bound.count()) / 1000.0)};
}

namespace detail {

template <typename T>
struct Race {
    std::optional<Result<T>> outcome;
    std::coroutine_handle<> waiter;
    QTimer timer;

    // The first outcome wins; the waiting task resumes inside this call.
    void settle(Result<T> result) {
        if (outcome)
            return;
        outcome.emplace(std::move(result));
        timer.stop();
        if (waiter)
            std::exchange(waiter, nullptr).resume();
    }

    struct Wait {
        Race* race;
        bool await_ready() const noexcept { return race->outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

template <typename T>
QCoro::Task<> finish(std::shared_ptr<Race<T>> race, QCoro::Task<Result<T>> work, QString what) {
    std::optional<Result<T>> result;
    try {
        result.emplace(co_await work);
    } catch (const std::exception& e) {
        result.emplace(thrown(what, QString::fromLocal8Bit(e.what())));
    } catch (...) {
        result.emplace(thrown(what, QStringLiteral("exceção desconhecida")));
    }
    race->settle(std::move(*result));
}

}  // namespace detail

// `work`'s result, or an error once it throws or has not finished within `bound` (`what`
// names the work in the error's description). Call and await on a thread with an event
// loop (the main thread): the bound is a timer there.
template <typename T>
QCoro::Task<Result<T>> within(QCoro::Task<Result<T>> work, std::chrono::milliseconds bound, QString what) {
    auto race = std::make_shared<detail::Race<T>>();
    race->timer.setSingleShot(true);
    const std::weak_ptr<detail::Race<T>> weak = race;
    QObject::connect(&race->timer, &QTimer::timeout, [weak, bound, what] {
        if (const std::shared_ptr<detail::Race<T>> r = weak.lock())
            r->settle(timedOut(what, bound));
    });
    race->timer.start(bound);
    // Started in a statement of its own, and left to run: it holds the race for as long as
    // the work runs.
    [[maybe_unused]] QCoro::Task<> running = detail::finish(race, std::move(work), what);
    typename detail::Race<T>::Wait settled{race.get()};
    co_await settled;
    co_return std::move(*race->outcome);
}

}  // namespace BoundedTask

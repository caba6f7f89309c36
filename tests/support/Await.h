#pragma once

#include <QCoroTask>

#include <optional>
#include <utility>

// Runs a task to completion in a test and returns its value. Unlike QCoro::waitFor it
// accepts values without a default constructor, such as Result<T>.
template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> out;
    QCoro::waitFor([&]() -> QCoro::Task<> { out.emplace(co_await std::move(task)); }());
    return std::move(*out);
}

inline void await(QCoro::Task<> task) {
    QCoro::waitFor(std::move(task));
}

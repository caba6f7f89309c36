/*
 * Scripted fakes: each call is recorded, then misbehaves as set, then takes its next scripted
 * answer; a hanging call parks its coroutine in `hung` until that holder is destroyed.
 */
#include "FakeBackends.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>
#include <utility>

namespace {
// Keeps the last entry, so it repeats once the script runs out: answers {a, b} give a, b, b, b.
template <typename T>
T next(std::deque<T>& queue) {
    T front = queue.front();
    if (queue.size() > 1) {
        queue.pop_front();
    }
    return front;
}
}  // namespace

HungTasks::~HungTasks() {
    // The list is emptied before resuming, so a task that waits again lands in the fresh list, not
    // the one being iterated.
    for (std::coroutine_handle<> handle : std::exchange(handles_, {}))
        handle.resume();
}

QCoro::Task<bool> FakeLanguageModel::available() {
    co_return isAvailable;
}

QCoro::Task<Result<QString>> FakeLanguageModel::respond(QString instructions, QString prompt) {
    // Recorded before the availability check, so calls made while unavailable are counted too.
    calls.emplace_back(instructions, prompt);
    if (!isAvailable) {
        co_return Error::zuvo(2, QStringLiteral("unavailable"));
    }
    if (misbehaviour == Misbehaviour::throws) {
        throw std::out_of_range("fake model failure");
    }
    if (misbehaviour == Misbehaviour::hangs) {
        // Resumed only by ~HungTasks, after which the task ends with the "released" error.
        co_await hung.wait();
        co_return Error::zuvo(2, QStringLiteral("released"));
    }
    co_return next(answers);
}

QUrl FakeHttpClient::address(const QString& path) const {
    return QUrl(QStringLiteral("https://fake.invalid") + path);
}

QCoro::Task<Result<HttpResponse>> FakeHttpClient::send(HttpRequest request) {
    requests.push_back(std::move(request));
    if (misbehaviour == Misbehaviour::throws) {
        throw std::runtime_error("fake client failure");
    }
    if (misbehaviour == Misbehaviour::hangs) {
        co_await hung.wait();
        co_return Error{QStringLiteral("QNetworkReply"), 5, QStringLiteral("released")};
    }
    co_return next(replies);
}

Result<HttpResponse> FakeHttpClient::answer(const QString& text) {
    const QJsonObject body{
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}};
    return HttpResponse{200, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

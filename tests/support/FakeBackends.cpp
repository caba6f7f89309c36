#include "FakeBackends.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
template <typename T>
T next(std::deque<T>& queue) {
    T front = queue.front();
    if (queue.size() > 1) {
        queue.pop_front();
    }
    return front;
}
}  // namespace

QCoro::Task<bool> FakeLanguageModel::available() {
    co_return isAvailable;
}

QCoro::Task<Result<QString>> FakeLanguageModel::respond(QString instructions, QString prompt) {
    calls.emplace_back(instructions, prompt);
    if (!isAvailable) {
        co_return Error::zuvo(2, QStringLiteral("unavailable"));
    }
    co_return next(answers);
}

QUrl FakeHttpClient::address(const QString& path) const {
    return QUrl(QStringLiteral("https://fake.invalid") + path);
}

QCoro::Task<Result<HttpResponse>> FakeHttpClient::send(HttpRequest request) {
    requests.push_back(std::move(request));
    co_return next(replies);
}

Result<HttpResponse> FakeHttpClient::answer(const QString& text) {
    const QJsonObject body{
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}};
    return HttpResponse{200, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

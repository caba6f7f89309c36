#include "text/Cleaner.h"

#include "platform/base/BoundedTask.h"
#include "platform/net/HttpClient.h"
#include "platform/speech/LocalLanguageModel.h"
#include "text/Keychain.h"
#include "text/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <atomic>
#include <chrono>
#include <cmath>

namespace {

std::atomic<HttpClient*> httpClient{nullptr};
std::atomic<LocalLanguageModel*> localLanguageModel{nullptr};
// The note for a local model without any file has been given in this run.
std::atomic<bool> missingModelNoted{false};
// Milliseconds; 0: each back end's own bound.
std::atomic<qint64> everyBound{0};

// How long an answer of the local model may take before the caller goes on without it: a
// first answer includes the trial and the load of a large file, and an answer is capped in
// tokens anyway, so only a worker that hangs meets it.
constexpr std::chrono::milliseconds localModelBound{120000};
// The web request ends itself at its time-out; this is for a future that never completes.
constexpr std::chrono::milliseconds webGrace{2000};

std::chrono::milliseconds boundOr(std::chrono::milliseconds own) {
    const qint64 every = everyBound;
    return every > 0 ? std::chrono::milliseconds(every) : own;
}

const QString noKey = QStringLiteral("no API key is stored");

Error unusableReply() {
    return Error::zuvo(5, QStringLiteral("the Claude API gave no usable reply"));
}

}  // namespace

namespace Cleaner {

bool isMissingKey(const Error& error) {
    return error.isZuvo(4) && error.description == noKey;
}

void useBackends(HttpClient* http, LocalLanguageModel* localModel, std::optional<std::chrono::milliseconds> bound) {
    httpClient = http;
    localLanguageModel = localModel;
    everyBound = bound ? std::max<qint64>(bound->count(), 1) : 0;
    missingModelNoted = false;
}

bool noteLocalFailure() {
    const LocalLanguageModel* model = localLanguageModel;
    if (model == nullptr || model->hasFile())
        return true;
    return !missingModelNoted.exchange(true);
}

}  // namespace Cleaner

namespace {

QCoro::Task<Result<QString>> sendToClaude(QString system, QString user, int maxTokens, double timeout) {
    // The key goes into the header only: it never appears in an error or a log line. A
    // keyring that cannot be asked is a failed request, not a missing key.
    const Result<QString> stored = Keychain::lookup();
    if (!stored) {
        co_return stored.error();
    }
    const QString& key = stored.value();
    if (key.isEmpty()) {
        co_return Error::zuvo(4, noKey);
    }
    HttpClient* http = httpClient;
    const QUrl url = http != nullptr ? http->address(QStringLiteral("/v1/messages")) : QUrl();
    if (!url.isValid()) {
        co_return Error::zuvo(4, QStringLiteral("the Claude API address cannot be formed"));
    }

    const QJsonObject body{
        {QStringLiteral("model"),
         Settings::d().string(QStringLiteral("claudeModel")).value_or(QStringLiteral("claude-haiku-5-5"))},
        {QStringLiteral("max_tokens"), maxTokens},
        {QStringLiteral("system"), system},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), user}}}},
    };
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {
        {"x-api-key", key.toUtf8()}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = std::chrono::milliseconds(std::llround(timeout * 1000.0));

    QCoro::Task<Result<HttpResponse>> sent = http->send(std::move(request));
    Result<HttpResponse> response = co_await sent;
    if (!response.ok()) {
        co_return response.error();
    }
    if (response.value().status != 200) {
        co_return unusableReply();
    }
    QJsonParseError parseError;
    const QJsonDocument reply = QJsonDocument::fromJson(response.value().body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        co_return Error{QStringLiteral("QJsonParseError"), static_cast<int>(parseError.error),
                        parseError.errorString()};
    }
    const QJsonValue content = reply.object().value(QStringLiteral("content"));
    if (!reply.isObject() || !content.isArray() || content.toArray().isEmpty()) {
        co_return unusableReply();
    }
    for (const QJsonValue& element : content.toArray()) {
        if (!element.isObject()) {
            co_return unusableReply();
        }
    }
    const QJsonValue text = content.toArray().first().toObject().value(QStringLiteral("text"));
    if (!text.isString()) {
        co_return unusableReply();
    }
    co_return text.toString();
}

QCoro::Task<Result<QString>> askLocalModel(QString system, QString user) {
    LocalLanguageModel* model = localLanguageModel;
    if (model == nullptr) {
        co_return Error::zuvo(2, QStringLiteral("the local language model is not available"));
    }
    QCoro::Task<bool> checking = model->available();
    const bool available = co_await checking;
    if (!available) {
        co_return Error::zuvo(2, QStringLiteral("the local language model is not available"));
    }
    QCoro::Task<Result<QString>> answered = model->respond(std::move(system), std::move(user));
    co_return co_await answered;
}

}  // namespace

namespace Cleaner {

// Whatever a back end does (throws, never completes), the caller gets an error in time and
// goes on along its failure path.
QCoro::Task<Result<QString>> askClaude(QString system, QString user, int maxTokens, double timeout) {
    const auto own = std::chrono::milliseconds(std::llround(std::max(timeout, 0.0) * 1000.0)) + webGrace;
    QCoro::Task<Result<QString>> asking = sendToClaude(std::move(system), std::move(user), maxTokens, timeout);
    QCoro::Task<Result<QString>> bounded =
        BoundedTask::within(std::move(asking), boundOr(own), QStringLiteral("Claude"));
    co_return co_await bounded;
}

QCoro::Task<Result<QString>> askApple(QString system, QString user) {
    QCoro::Task<Result<QString>> asking = askLocalModel(std::move(system), std::move(user));
    QCoro::Task<Result<QString>> bounded =
        BoundedTask::within(std::move(asking), boundOr(localModelBound), QStringLiteral("IA local"));
    co_return co_await bounded;
}

}  // namespace Cleaner

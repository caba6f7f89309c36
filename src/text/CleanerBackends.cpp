#include "text/Cleaner.h"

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

const QString noKey = QStringLiteral("no API key is stored");

Error unusableReply() {
    return Error::zuvo(5, QStringLiteral("the Claude API gave no usable reply"));
}

}  // namespace

namespace Cleaner {

bool isMissingKey(const Error& error) {
    return error.isZuvo(4) && error.description == noKey;
}

void useBackends(HttpClient* http, LocalLanguageModel* localModel) {
    httpClient = http;
    localLanguageModel = localModel;
    missingModelNoted = false;
}

bool noteLocalFailure() {
    const LocalLanguageModel* model = localLanguageModel;
    if (model == nullptr || model->hasFile())
        return true;
    return !missingModelNoted.exchange(true);
}

QCoro::Task<Result<QString>> askClaude(QString system, QString user, int maxTokens, double timeout) {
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

QCoro::Task<Result<QString>> askApple(QString system, QString user) {
    LocalLanguageModel* model = localLanguageModel;
    if (model == nullptr || !co_await model->available()) {
        co_return Error::zuvo(2, QStringLiteral("the local language model is not available"));
    }
    QCoro::Task<Result<QString>> answered = model->respond(std::move(system), std::move(user));
    co_return co_await answered;
}

}  // namespace Cleaner

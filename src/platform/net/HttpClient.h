#pragma once

#include "platform/base/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

class QNetworkAccessManager;

struct HttpRequest {
    QByteArray method;
    QUrl url;
    // Sent in this order.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The longest the whole exchange may take, from sending to the last byte of the answer,
    // and so also the longest silence of the server; 0: no bound.
    std::chrono::milliseconds timeout{0};
    // The largest answer body taken; a larger one is cut off and the exchange fails.
    qsizetype maxBodyBytes = 1024 * 1024;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// One HTTP exchange at a time per call, against one server whose base address is fixed
// when the client is made.
class HttpClient {
public:
    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    virtual ~HttpClient() = default;

    // The absolute address of `path` on this client's server; invalid when none can be formed.
    virtual QUrl address(const QString& path) const = 0;
    // Sends the request from the calling thread's event loop without blocking it. Any HTTP
    // reply is a response, whatever its status; no reply (refused, TLS, time-out...) is an
    // Error of domain "QNetworkReply" carrying Qt's error code. The client's own cut-offs
    // are errors of that domain too: TimeoutError when the exchange outlasts the request's
    // time-out, OperationCanceledError when the body would pass its bound.
    virtual QCoro::Task<Result<HttpResponse>> send(HttpRequest request) = 0;
};

// Qt Network with its default TLS verification.
class NetworkHttpClient final : public HttpClient {
public:
    // The Claude API's server; tests hand in a loopback address instead.
    static constexpr const char* defaultBase = "https://api.anthropic.com";

    explicit NetworkHttpClient(QUrl base = QUrl(QString::fromLatin1(defaultBase)));
    ~NetworkHttpClient() override;

    QUrl address(const QString& path) const override;
    QCoro::Task<Result<HttpResponse>> send(HttpRequest request) override;

private:
    QUrl base_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

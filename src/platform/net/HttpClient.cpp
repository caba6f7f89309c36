#include "platform/net/HttpClient.h"
#include "platform/net/NetworkReply.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

NetworkHttpClient::NetworkHttpClient(QUrl base)
    : base_(std::move(base)), network_(std::make_unique<QNetworkAccessManager>()) {}

NetworkHttpClient::~NetworkHttpClient() = default;

QUrl NetworkHttpClient::address(const QString& path) const {
    if (!base_.isValid() || base_.isRelative() || base_.host().isEmpty()) {
        return {};
    }
    QUrl url = base_;
    url.setPath(path);
    return url.isValid() ? url : QUrl();
}

QCoro::Task<Result<HttpResponse>> NetworkHttpClient::send(HttpRequest request) {
    QNetworkRequest q(request.url);
    for (const auto& [name, value] : request.headers) {
        q.setRawHeader(name, value);
    }
    // Qt's transfer time-out restarts whenever data arrives: the longest silence allowed.
    q.setTransferTimeout(static_cast<int>(request.timeout.count()));

    NetworkReplyPtr reply(network_->sendCustomRequest(q, request.method, request.body));
    co_await reply.get();

    // Qt turns an HTTP error status into an error code of its own too; those are replies.
    // A connection-level error (also one after the status line arrived: time-out, reset)
    // means no complete reply.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto code = reply->error();
    const bool incomplete = code != QNetworkReply::NoError && (code < 100 || code == QNetworkReply::ProtocolFailure);
    if (!status.isValid() || incomplete) {
        co_return Error{QStringLiteral("QNetworkReply"), static_cast<int>(code), reply->errorString()};
    }
    co_return HttpResponse{status.toInt(), reply->readAll()};
}

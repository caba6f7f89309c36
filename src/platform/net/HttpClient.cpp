#include "platform/net/HttpClient.h"
#include "platform/net/NetworkReply.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

// Why the client itself cut an exchange off, if it did.
enum class CutOff { no, deadline, tooLarge };

Error tooLarge(qsizetype limit) {
    return {QStringLiteral("QNetworkReply"), QNetworkReply::OperationCanceledError,
            QStringLiteral("the answer is larger than %1 bytes").arg(limit)};
}

}  // namespace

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
    const int timeoutMs = static_cast<int>(request.timeout.count());

    NetworkReplyPtr reply(network_->sendCustomRequest(q, request.method, request.body));
    QNetworkReply* r = reply.get();
    // Shared with the reply's handlers, which may outlive this frame by a turn of the event loop.
    auto cut = std::make_shared<CutOff>(CutOff::no);
    const auto cutOff = [r, cut](CutOff why) {
        if (*cut == CutOff::no && r->isRunning()) {
            *cut = why;
            r->abort();
        }
    };

    // The bound is on the whole exchange, not on each silence: Qt's transfer time-out
    // restarts whenever data arrives, so a server that sends a byte now and then would never
    // meet it. The timer goes with the reply.
    auto* deadline = new QTimer(r);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, r, [cutOff] { cutOff(CutOff::deadline); });
    if (timeoutMs > 0)
        deadline->start(timeoutMs);

    // The body is kept in memory whole: one that announces or brings more than the bound is
    // given up as soon as that shows.
    const qsizetype limit = request.maxBodyBytes;
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [cutOff, limit](qint64 received, qint64 total) {
        if (received > limit || total > limit)
            cutOff(CutOff::tooLarge);
    });

    co_await r;
    deadline->stop();
    if (*cut == CutOff::deadline) {
        co_return Error{QStringLiteral("QNetworkReply"), QNetworkReply::TimeoutError,
                        QStringLiteral("no complete answer within %1 ms").arg(timeoutMs)};
    }
    if (*cut == CutOff::tooLarge)
        co_return tooLarge(limit);

    // Qt turns an HTTP error status into an error code of its own too; those are replies.
    // A connection-level error (also one after the status line arrived: time-out, reset)
    // means no complete reply.
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto code = r->error();
    const bool incomplete = code != QNetworkReply::NoError && (code < 100 || code == QNetworkReply::ProtocolFailure);
    if (!status.isValid() || incomplete) {
        co_return Error{QStringLiteral("QNetworkReply"), static_cast<int>(code), r->errorString()};
    }
    // The last bytes may have come with the end of the reply, after the last progress.
    QByteArray body = r->readAll();
    if (body.size() > limit)
        co_return tooLarge(limit);
    co_return HttpResponse{status.toInt(), std::move(body)};
}

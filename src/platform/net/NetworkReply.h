#pragma once

#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <memory>

// Owns a reply that a coroutine awaits. The coroutine resumes inside the reply's finished()
// signal, so the reply must not be deleted there and then: it goes at the next turn of the
// event loop, after Qt's network code has stopped using it. Its connections end at once, as
// they would with the reply, since they may point into the coroutine's frame.
struct NetworkReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (!reply)
            return;
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->deleteLater();
    }
};
using NetworkReplyPtr = std::unique_ptr<QNetworkReply, NetworkReplyDeleter>;

// A request for `url` that trusts the system's authorities plus `extraCertificates` (a test
// server's, say) and gives up after `stallMs` without data.
inline QNetworkRequest trustedRequest(const QUrl& url, const QList<QSslCertificate>& extraCertificates, int stallMs) {
    QNetworkRequest request(url);
    request.setTransferTimeout(stallMs);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraCertificates);
    request.setSslConfiguration(tls);
    return request;
}

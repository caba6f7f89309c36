#pragma once

#include <QNetworkReply>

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

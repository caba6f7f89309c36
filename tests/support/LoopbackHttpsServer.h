#pragma once

#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <thread>

namespace httplib {
class SSLServer;
}

// An HTTPS server on 127.0.0.1 and a port of its own, with a fresh self-signed certificate
// for that address. Add handlers through server() before start(); they run on the server's
// thread.
class LoopbackHttpsServer {
public:
    LoopbackHttpsServer();
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    httplib::SSLServer& server() { return *server_; }
    void start();
    int port() const { return port_; }
    // https://127.0.0.1:<port><path>
    QUrl url(const QString& path) const;
    // The certificate a client must trust to reach this server.
    const QSslCertificate& certificate() const { return certificate_; }

private:
    QTemporaryDir dir_;
    QSslCertificate certificate_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

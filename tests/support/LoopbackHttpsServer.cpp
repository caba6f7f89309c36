#include "support/LoopbackHttpsServer.h"

#include <QFile>
#include <QProcess>

#include <chrono>

#include <gtest/gtest.h>
#include <httplib.h>

LoopbackHttpsServer::LoopbackHttpsServer() {
    const QString key = dir_.filePath(QStringLiteral("key.pem"));
    const QString cert = dir_.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    EXPECT_TRUE(openssl.waitForFinished(30000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QFile file(cert);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    certificate_ = QSslCertificate(&file, QSsl::Pem);
    server_ = std::make_unique<httplib::SSLServer>(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
    EXPECT_TRUE(server_->is_valid());
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void LoopbackHttpsServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QUrl LoopbackHttpsServer::url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path));
}

/*
 * Tests NetworkHttpClient against local servers: how it forms request addresses from a base
 * server, what it puts on the wire, and how it reports statuses, refused connections, time-outs
 * and oversize answers. Each test awaits client.send synchronously through the support await
 * helper and then inspects the result's value or its error domain and code. RawCapture shows the
 * exact request bytes, while LoopbackHttpServer serves configurable replies for the status,
 * time-out and size cases.
 */
#include "platform/net/HttpClient.h"

#include "support/Await.h"
#include "support/LoopbackHttpServer.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Two headers in a fixed order and the body "{}" let the raw capture check header order and where
// the body ends. The time-out defaults to 5 s.
HttpRequest post(const QUrl& url, std::chrono::milliseconds timeout = 5s) {
    return {"POST", url, {{"x-one", "1"}, {"x-two", "2"}}, "{}", timeout};
}

// Keeps the raw bytes of the first request and answers it with a fixed reply.
class RawCapture {
public:
    // Listening on port 0 lets the system pick a free port, which base() then reports.
    RawCapture() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Bytes may arrive over several readyRead calls, so they are gathered until the
                // blank line followed by the body "{}" has come.
                bytes_ += socket->readAll();
                if (bytes_.contains("\r\n\r\n{}")) {
                    // Content-Length 2 and a closed connection give the client exactly the body
                    // "ok" and a clear end.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                }
            });
        });
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }
    QByteArray bytes() const { return bytes_; }

private:
    QTcpServer server_;
    QByteArray bytes_;
};

}  // namespace

// Only the scheme, host and port of the base are kept: a path on the base is dropped and the given
// path is used.
TEST(HttpClientTest, AddressIsFormedOnTheBaseServerOnly) {
    struct Case {
        const char* base;
        const char* expected;  // empty: no address
    };
    const Case cases[] = {
        {"https://api.example.test", "https://api.example.test/v1/messages"},
        {"https://api.example.test/ignored/path", "https://api.example.test/v1/messages"},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123/v1/messages"},
        {"", ""},
        {"not a url", ""},
        {"/only/a/path", ""},
    };
    for (const auto& c : cases) {
        NetworkHttpClient client{QUrl(QString::fromLatin1(c.base))};
        const QUrl url = client.address(QStringLiteral("/v1/messages"));
        EXPECT_EQ(url.toString(), QString::fromLatin1(c.expected)) << c.base;
        // A case counts as valid exactly when its expected text is non-empty.
        EXPECT_EQ(url.isValid(), c.expected[0] != '\0') << c.base;
    }
}

TEST(HttpClientTest, DefaultServerIsHttps) {
    NetworkHttpClient client;
    const QUrl url = client.address(QStringLiteral("/v1/messages"));
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/v1/messages"));
}

TEST(HttpClientTest, SendsMethodHeadersInOrderAndBody) {
    RawCapture capture;
    NetworkHttpClient client(capture.base());
    const auto result = await(client.send(post(client.address(QStringLiteral("/v1/messages")))));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value().status, 200);
    EXPECT_EQ(result.value().body, "ok");

    const QByteArray raw = capture.bytes();
    EXPECT_TRUE(raw.startsWith("POST /v1/messages HTTP/1.1\r\n")) << raw.toStdString();
    const qsizetype one = raw.indexOf("\r\nx-one: 1\r\n");
    const qsizetype two = raw.indexOf("\r\nx-two: 2\r\n");
    ASSERT_GE(one, 0) << raw.toStdString();
    EXPECT_GT(two, one) << raw.toStdString();
    EXPECT_TRUE(raw.endsWith("\r\n\r\n{}")) << raw.toStdString();
}

TEST(HttpClientTest, AnyStatusIsAResponse) {
    LoopbackHttpServer server;
    NetworkHttpClient client(server.base());
    // The list includes 529, which is not a standard status, to show that the client passes any
    // status code through as a response.
    for (const int status : {200, 400, 401, 404, 429, 500, 529}) {
        server.setReply({status, "{\"e\":1}", false});
        const auto result = await(client.send(post(client.address(QStringLiteral("/x")))));
        ASSERT_TRUE(result.ok()) << status << " " << result.error().description.toStdString();
        EXPECT_EQ(result.value().status, status);
    }
}

TEST(HttpClientTest, RefusedConnectionIsATransportError) {
    quint16 port = 0;
    {
        // The server closes when this block ends, so the port most likely has no listener when the
        // client connects.
        QTcpServer probe;  // a port that was free a moment ago and now has no listener
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    NetworkHttpClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    const auto result = await(client.send(post(client.address(QStringLiteral("/x")))));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, QStringLiteral("QNetworkReply"));
    EXPECT_EQ(result.error().code, 1);  // QNetworkReply::ConnectionRefusedError
}

TEST(HttpClientTest, SilentServerFailsAfterTheTimeout) {
    LoopbackHttpServer server;
    // The third reply field asks the server to stay silent, so only the 400 ms time-out can end
    // the request.
    server.setReply({200, "", true});
    NetworkHttpClient client(server.base());
    QElapsedTimer clock;
    clock.start();
    const auto result = await(client.send(post(client.address(QStringLiteral("/x")), 400ms)));
    const auto elapsed = clock.elapsed();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, QStringLiteral("QNetworkReply"));
    // The lower bound is 350 rather than 400 to leave room for timer slack, and the upper bound
    // shows the time-out did fire.
    EXPECT_GE(elapsed, 350);
    EXPECT_LT(elapsed, 5000);
}

// The time-out bounds the whole exchange, not only each silence: a server that keeps
// sending a little at a time is cut off too. An answer larger than the request's bound is
// refused, whether its length is announced or not.
TEST(HttpClientTest, AnswersThatTakeTooLongOrGrowTooLargeFail) {
    // The default body bound of an HttpRequest, at least 1 MiB, is what the size cases are
    // measured against.
    const qsizetype limit = HttpRequest{}.maxBodyBytes;
    ASSERT_GE(limit, 1024 * 1024);
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        std::chrono::milliseconds timeout;
        int error;  // 0: the whole body arrives
    };
    const Case cases[] = {
        // 200 bytes, one every 50 ms: never silent for long, done only after 10 s.
        {"drip past the deadline", {200, std::string(200, ' '), false, 50ms}, 1500ms, QNetworkReply::TimeoutError},
        {"drip within the deadline", {200, std::string(4, ' '), false, 50ms}, 5s, 0},
        {"announced, one byte over", {200, std::string(limit + 1, ' ')}, 5s, QNetworkReply::OperationCanceledError},
        {"chunked, one byte over",
         {200, std::string(limit + 1, ' '), false, 0ms, true},
         5s,
         QNetworkReply::OperationCanceledError},
        {"chunked, far over",
         {200, std::string(8 * limit, ' '), false, 0ms, true},
         5s,
         QNetworkReply::OperationCanceledError},
        {"announced, at the bound", {200, std::string(limit, ' ')}, 5s, 0},
        {"chunked, at the bound", {200, std::string(limit, ' '), false, 0ms, true}, 5s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.setReply(c.reply);
        NetworkHttpClient client(server.base());
        const auto result = await(client.send(post(client.address(QStringLiteral("/x")), c.timeout)));
        if (c.error == 0) {
            EXPECT_TRUE(result.ok()) << result.error().description.toStdString();
            if (result.ok()) {
                // The whole body must arrive, not a truncated one, so its size is compared with
                // what the server sent.
                EXPECT_EQ(result.value().body.size(), static_cast<qsizetype>(c.reply.body.size()));
            }
            continue;
        }
        EXPECT_FALSE(result.ok());
        if (result.ok())
            continue;
        EXPECT_EQ(result.error().domain, QStringLiteral("QNetworkReply"));
        EXPECT_EQ(result.error().code, c.error) << result.error().description.toStdString();
    }
}

#include "platform/base/SystemLog.h"
#include "platform/speech/ModelDownload.h"

#include "support/Await.h"
#include "support/LoopbackHttpsServer.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <random>

namespace {

QByteArray randomBytes(int size) {
    std::mt19937 random(3);
    QByteArray out(size, '\0');
    for (char& c : out)
        c = char(random() & 0xFF);
    return out;
}

// A model host on 127.0.0.1: serves `body` as /models/model.bin, honours Range requests,
// and can cut the first response short, ignore ranges, or redirect.
class ModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemLog::useSink([this](const QString& line) {
            std::lock_guard lock(mutex);
            logLines << line;
        });
        server.server().Get("/models/model.bin", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            ranges << QString::fromStdString(req.get_header_value("Range"));
            const int hit = ++hits;
            if (ignoreRanges) {
                res.set_content(body.toStdString(), "application/octet-stream");
                return;
            }
            const std::size_t total = std::size_t(body.size());
            const std::size_t cut = hit == 1 ? cutFirstAt : total;
            const std::string data = body.toStdString();
            res.set_content_provider(total, "application/octet-stream",
                                     [data, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         if (offset >= cut)
                                             return false;  // drop the connection mid-body
                                         const std::size_t n = std::min({length, cut - offset, std::size_t(16384)});
                                         sink.write(data.data() + offset, n);
                                         return true;
                                     });
        });
        server.server().Get("/moved/model.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_redirect(server.url(QStringLiteral("/models/model.bin")).toString().toStdString());
        });
        server.server().Get("/missing/model.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.status = 404;
        });
        server.start();
    }
    void TearDown() override { SystemLog::useSink({}); }

    ModelDownload::File file(QByteArray sha1 = {}) const {
        return {QStringLiteral("model.bin"),
                sha1.isEmpty() ? QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex() : sha1};
    }
    ModelDownload download(const QString& folder = QStringLiteral("/models/"), bool trusted = true) {
        return download(network, folder, trusted);
    }
    ModelDownload download(QNetworkAccessManager& through, const QString& folder, bool trusted) {
        return ModelDownload(through, server.url(folder), cache(),
                             trusted ? QList{server.certificate()} : QList<QSslCertificate>{});
    }
    QString cache() const { return dir.file(QStringLiteral("cache/zuvo/models")); }
    QString cached(const char* name = "model.bin") const {
        return cache() + QLatin1Char('/') + QString::fromLatin1(name);
    }
    QByteArray contents(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList cacheFiles() const { return QDir(cache()).entryList(QDir::Files | QDir::Hidden); }

    const QByteArray body = randomBytes(300000);
    LoopbackHttpsServer server;
    QNetworkAccessManager network;
    TempDir dir;
    std::mutex mutex;
    QStringList ranges, logLines;
    std::atomic<int> hits{0};
    std::size_t cutFirstAt = std::size_t(-1);
    bool ignoreRanges = false;
};

TEST_F(ModelDownloadTest, FirstDownloadLandsUnderItsNameWithProgressLines) {
    ModelDownload d = download();
    const Result<QString> path = await(d.fetch(file()));
    ASSERT_TRUE(path.ok()) << path.error().description.toStdString();
    EXPECT_EQ(path.value(), cached());
    EXPECT_EQ(contents(path.value()), body);
    EXPECT_EQ(cacheFiles(), QStringList{QStringLiteral("model.bin")}) << "no .part left behind";
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(ranges, QStringList{QString()});
    std::lock_guard lock(mutex);
    EXPECT_TRUE(logLines.filter(QStringLiteral("100%")).size() == 1) << logLines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ModelDownloadTest, InterruptedDownloadResumesWithARange) {
    cutFirstAt = 100000;
    ModelDownload d = download();
    const Result<QString> path = await(d.fetch(file()));
    ASSERT_TRUE(path.ok()) << path.error().description.toStdString();
    EXPECT_EQ(contents(path.value()), body);
    EXPECT_EQ(hits, 2);
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0], QString());
    // Resumed from what arrived before the cut, never from zero and never past the cut.
    ASSERT_TRUE(ranges[1].startsWith(QStringLiteral("bytes="))) << ranges[1].toStdString();
    const qint64 from = ranges[1].mid(6).chopped(1).toLongLong();
    EXPECT_GT(from, 0);
    EXPECT_LE(from, 100000);
}

TEST_F(ModelDownloadTest, PartFileFromAnEarlierRunIsResumed) {
    QDir().mkpath(cache());
    QFile part(cached("model.bin.part"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(body.left(123456));
    part.close();
    ModelDownload d = download();
    const Result<QString> path = await(d.fetch(file()));
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(contents(path.value()), body);
    EXPECT_EQ(ranges, QStringList{QStringLiteral("bytes=123456-")});
}

TEST_F(ModelDownloadTest, ServerThatIgnoresTheRangeStartsOver) {
    ignoreRanges = true;
    QDir().mkpath(cache());
    QFile part(cached("model.bin.part"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(body.left(5000));
    part.close();
    ModelDownload d = download();
    const Result<QString> path = await(d.fetch(file()));
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(contents(path.value()), body) << "the partial bytes are not kept in front";
}

TEST_F(ModelDownloadTest, RedirectIsFollowed) {
    ModelDownload d = download(QStringLiteral("/moved/"));
    const Result<QString> path = await(d.fetch(file()));
    ASSERT_TRUE(path.ok()) << path.error().description.toStdString();
    EXPECT_EQ(contents(path.value()), body);
    std::lock_guard lock(mutex);
    EXPECT_FALSE(ranges.isEmpty()) << "the file came from where the redirect pointed";
}

TEST_F(ModelDownloadTest, FailuresLeaveNothingUnderTheFinalName) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QStringLiteral("https://127.0.0.1:%1/models/").arg(closed.serverPort()));
    closed.close();
    QNetworkAccessManager fresh;
    struct Case {
        const char* name;
        std::function<ModelDownload()> make;
        QByteArray sha1;
        int code;
    };
    const Case cases[] = {
        {"wrong checksum", [&] { return download(); }, QByteArray(40, 'a'), 3},
        {"not found", [&] { return download(QStringLiteral("/missing/")); }, {}, 2},
        {"refused connection", [&] { return ModelDownload(network, refused, cache()); }, {}, 2},
        // Its own network access: a connection kept alive from a trusted case would be reused.
        {"untrusted certificate", [&] { return download(fresh, QStringLiteral("/models/"), false); }, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelDownload d = c.make();
        const Result<QString> path = await(d.fetch(file(c.sha1)));
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error().code, c.code) << path.error().description.toStdString();
        EXPECT_EQ(cacheFiles(), QStringList()) << "neither the file nor a .part stays";
    }
}

TEST_F(ModelDownloadTest, CachedFileIsUsedWithoutARequest) {
    QDir().mkpath(cache());
    QFile existing(cached());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("already here");
    existing.close();
    ModelDownload d = download();
    const Result<QString> path = await(d.fetch(file()));
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), cached());
    EXPECT_EQ(hits, 0);
}

TEST_F(ModelDownloadTest, FileNamesCannotLeaveTheCache) {
    ModelDownload d = download();
    for (const char* name : {"../escape.bin", "sub/dir.bin", ".hidden", ""}) {
        SCOPED_TRACE(name);
        const Result<QString> path = await(d.fetch({QString::fromLatin1(name), file().sha1}));
        EXPECT_FALSE(path.ok());
    }
    EXPECT_EQ(hits, 0);
}

}  // namespace

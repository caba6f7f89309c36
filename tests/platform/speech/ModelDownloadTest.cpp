/*
 * Tests ModelDownload against a loopback HTTPS server that serves a fixed pseudo-random body and,
 * under a mutex, records the Range header of each request to the model path, while SystemLog lines
 * are collected the same way. Each test sets the fixture's knobs (cutFirstAt, ignoreRanges) before
 * building a ModelDownload through download() and calling fetch or checkCached. It then checks
 * what is in the cache folder, how many requests were made and with which ranges, and what was
 * logged. The server handlers run on the server's own threads, so the lists and knobs they read
 * are guarded by the mutex and the hit count is atomic.
 */
#include "platform/base/SystemLog.h"
#include "platform/speech/ModelDownload.h"

#include "support/Await.h"
#include "support/LoopbackHttpsServer.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <random>

namespace {

// A fixed seed gives the same body on every run; each byte is the low eight bits of one generator
// output.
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
    // The sink is installed before the server starts, so no line from a request is lost.
    void SetUp() override {
        SystemLog::useSink([this](const QString& line) {
            std::lock_guard lock(mutex);
            logLines << line;
        });
        // The Range header is recorded first, as an empty string when absent, so `ranges` has one
        // entry per request to this path, in arrival order.
        server.server().Get("/models/model.bin", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            ranges << QString::fromStdString(req.get_header_value("Range"));
            const int hit = ++hits;
            // The whole body is sent whatever range was asked, so a client that resumes must
            // notice it got the file from the start.
            if (ignoreRanges) {
                // The library would answer the range itself from what the request asked.
                const_cast<httplib::Request&>(req).ranges.clear();
                res.set_content(body.toStdString(), "application/octet-stream");
                return;
            }
            // With the 300000-byte body, a request for "bytes=300000-" is answered 416 here.
            const std::size_t total = std::size_t(body.size());
            // As public hosts do: a range that starts at or past the end is not satisfiable.
            if (!req.ranges.empty() && req.ranges[0].first >= ssize_t(total)) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(total));
                return;
            }
            // `hit` counts every request to this path, so only the first response is cut; the
            // resume gets the full body. The default of size_t(-1) never cuts.
            const std::size_t cut = hit == 1 ? cutFirstAt : total;
            const std::string data = body.toStdString();
            // The declared length is always the full size, so a cut response looks complete in its
            // headers and only ends early.
            res.set_content_provider(total, "application/octet-stream",
                                     [data, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         if (offset >= cut)
                                             return false;  // drop the connection mid-body
                                         // Chunks are at most 16384 bytes and never pass the cut:
                                         // at offset 98304 with a cut at 100000, n is 1696 and the
                                         // next call returns false.
                                         const std::size_t n = std::min({length, cut - offset, std::size_t(16384)});
                                         sink.write(data.data() + offset, n);
                                         return true;
                                     });
        });
        // The redirect counts as a hit of its own, but records no range; only the target handler
        // does.
        server.server().Get("/moved/model.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_redirect(server.url(QStringLiteral("/models/model.bin")).toString().toStdString());
        });
        // Counted as a hit so tests can see the request was made even though it failed.
        server.server().Get("/missing/model.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.status = 404;
        });
        server.start();
    }
    // The sink captures `this`, so it must be removed before the fixture is destroyed.
    void TearDown() override { SystemLog::useSink({}); }

    // With no argument the checksum is the hex SHA-1 of the body, so the download passes its
    // check; a given value replaces it.
    ModelDownload::File file(QByteArray sha1 = {}) const {
        return {QStringLiteral("model.bin"),
                sha1.isEmpty() ? QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex() : sha1};
    }
    // Trusted means the server's own certificate is the only one accepted; untrusted passes an
    // empty list.
    ModelDownload download(const QString& folder = QStringLiteral("/models/"), bool trusted = true) {
        return download(network, folder, trusted);
    }
    // Takes the network access explicitly so a case can use a manager with no connections kept
    // alive.
    ModelDownload download(QNetworkAccessManager& through, const QString& folder, bool trusted) {
        return ModelDownload(through, server.url(folder), cache(),
                             trusted ? QList{server.certificate()} : QList<QSslCertificate>{});
    }
    // Under the per-test temporary folder, so every test starts with no cache.
    QString cache() const { return dir.file(QStringLiteral("cache/zuvo/models")); }
    QString cached(const char* name = "model.bin") const {
        return cache() + QLatin1Char('/') + QString::fromLatin1(name);
    }
    QByteArray contents(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Hidden entries are listed so a leftover .part is seen; only files, so folders are not
    // counted.
    QStringList cacheFiles() const { return QDir(cache()).entryList(QDir::Files | QDir::Hidden); }

    // Declared before the server, so the body exists before any handler can read it.
    const QByteArray body = randomBytes(300000);
    LoopbackHttpsServer server;
    QNetworkAccessManager network;
    TempDir dir;
    std::mutex mutex;
    QStringList ranges, logLines;
    std::atomic<int> hits{0};
    // Never reached by a 300000-byte body, so no response is cut unless a test sets it.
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
    // One request, and it carried no Range header.
    EXPECT_EQ(ranges, QStringList{QString()});
    std::lock_guard lock(mutex);
    // Exactly one progress line reports completion.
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
    // Strips "bytes=" and the trailing "-": "bytes=98304-" gives 98304.
    const qint64 from = ranges[1].mid(6).chopped(1).toLongLong();
    EXPECT_GT(from, 0);
    EXPECT_LE(from, 100000);
}

// A .part left behind of 123456 bytes must lead to a single request that starts right after it.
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
    // Nothing is fetched from zero: the only request starts where the .part ends.
    EXPECT_EQ(ranges, QStringList{QStringLiteral("bytes=123456-")});
}

// A run that ended after the last byte but before the rename leaves a complete .part: it is
// checked and kept, and only one that fails its check is fetched again from the start.
TEST_F(ModelDownloadTest, CompletePartFromAnEarlierRunIsCheckedInsteadOfFetchedAgain) {
    // Same length as the body with the low bit of one byte flipped, so only the checksum tells it
    // apart.
    QByteArray wrong = body;
    wrong[1000] = char(wrong[1000] ^ 1);
    struct Case {
        const char* name;
        QByteArray part;
        bool ignoreRanges;
        QStringList ranges;  // asked for, in order
        bool kept;           // the .part itself became the model
    };
    // With the 300000-byte body this is "bytes=300000-", which the server refuses with 416 unless
    // it ignores ranges.
    const QString afterEnd = QStringLiteral("bytes=%1-").arg(body.size());
    // An intact .part needs one request; a wrong or longer one is followed by a request with no
    // range. A .part of 300004 bytes asks for "bytes=300004-" first.
    const Case cases[] = {
        {"intact, range not satisfiable", body, false, {afterEnd}, true},
        {"intact, range ignored", body, true, {afterEnd}, true},
        {"one byte wrong", wrong, false, {afterEnd, QString()}, false},
        {"one byte wrong, range ignored", wrong, true, {afterEnd, QString()}, false},
        {"longer than the file",
         body + "tail",
         false,
         {QStringLiteral("bytes=%1-").arg(body.size() + 4), QString()},
         false},
    };
    // Three days back, so a .part kept as the model is told apart from a freshly written file by
    // its modification time.
    const QDateTime earlier = QDateTime::currentDateTime().addDays(-3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty cache; the knobs are changed under the mutex because the
        // server threads read them.
        QDir(cache()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(cache()));
        {
            std::lock_guard lock(mutex);
            ranges.clear();
            ignoreRanges = c.ignoreRanges;
        }
        QFile part(cached("model.bin.part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(c.part);
        ASSERT_TRUE(part.setFileTime(earlier, QFileDevice::FileModificationTime));
        part.close();
        ModelDownload d = download();
        const Result<QString> path = await(d.fetch(file()));
        ASSERT_TRUE(path.ok()) << path.error().description.toStdString();
        EXPECT_EQ(contents(path.value()), body);
        EXPECT_EQ(cacheFiles(), QStringList{QStringLiteral("model.bin")});
        std::lock_guard lock(mutex);
        EXPECT_EQ(ranges, c.ranges) << ranges.join(QLatin1Char(' ')).toStdString();
        // Kept: the file is the .part of the earlier run, written three days ago.
        const bool old = QFileInfo(path.value()).lastModified() < earlier.addSecs(1);
        EXPECT_EQ(old, c.kept);
    }
}

// Five thousand bytes of a .part, then a server that sends the whole body: the result must equal
// the body, not the part plus the body.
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
    // Only the /models handler records ranges, so a non-empty list means the redirect led there.
    EXPECT_FALSE(ranges.isEmpty()) << "the file came from where the redirect pointed";
}

TEST_F(ModelDownloadTest, FailuresLeaveNothingUnderTheFinalName) {
    // Listening then closing yields a local port with nothing behind it, so the connection is
    // refused.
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
    // A checksum mismatch must give code 3 and every network failure code 2; the first case's
    // checksum has the right length but is not the body's.
    const Case cases[] = {
        {"wrong checksum", [&] { return download(); }, QByteArray(40, 'a'), 3},
        {"not found", [&] { return download(QStringLiteral("/missing/")); }, {}, 2},
        {"refused connection", [&] { return ModelDownload(network, refused, cache()); }, {}, 2},
        // Its own network access: a connection kept alive from a trusted case would be reused.
        {"untrusted certificate", [&] { return download(fresh, QStringLiteral("/models/"), false); }, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one cache, and each must leave it empty.
        ModelDownload d = c.make();
        const Result<QString> path = await(d.fetch(file(c.sha1)));
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error().code, c.code) << path.error().description.toStdString();
        EXPECT_TRUE(path.error().download) << "told as a failed download";
        EXPECT_EQ(cacheFiles(), QStringList()) << "neither the file nor a .part stays";
    }
}

// A file already under the model's name is returned with no request made, even though its contents
// are not the body.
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

// What was moved aside before stays put, file or folder: a newer damaged entry takes the
// next free numbered name.
TEST_F(ModelDownloadTest, MovingAsideNeverReplacesAnEarlierEntry) {
    // Builds a folder with one file inside, so moved folders can be recognised by that file's
    // contents.
    const auto folder = [](const QString& path, const QByteArray& inside) {
        ASSERT_TRUE(QDir().mkpath(path));
        QFile f(path + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(inside);
    };
    const auto plain = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    struct Case {
        const char* name;
        bool earlierIsFolder, newIsFolder;
        // Where the new damaged entry ends up, and whether the earlier one is still there.
        const char* newAside;
        bool earlierKept;
    };
    // In every combination the earlier entry keeps ".damaged" and the new one takes ".damaged-2".
    const Case cases[] = {
        {"file after a file", false, false, "model.bin.damaged-2", true},
        {"folder after a file", false, true, "model.bin.damaged-2", true},
        {"file after a folder", true, false, "model.bin.damaged-2", true},
        {"folder after a folder", true, true, "model.bin.damaged-2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(cache()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(cache()));
        const QString earlier = cached("model.bin.damaged");
        if (c.earlierIsFolder)
            folder(earlier, "earlier");
        else
            plain(earlier, "earlier");
        if (c.newIsFolder)
            folder(cached(), "newer");
        else
            plain(cached(), "newer");
        ModelDownload d = download();
        // The reason string is passed along; a false value means the entry at the model's name was
        // not intact and was moved aside.
        const Result<bool> intact = await(d.checkCached(file(), QStringLiteral("não carregou")));
        ASSERT_TRUE(intact.ok()) << intact.error().description.toStdString();
        EXPECT_FALSE(intact.value());
        EXPECT_FALSE(QFileInfo::exists(cached())) << "the model's name is free for a new download";
        const QString aside = cached(c.newAside);
        EXPECT_EQ(contents(c.newIsFolder ? aside + QStringLiteral("/notes.txt") : aside), "newer");
        if (c.earlierKept) {
            EXPECT_EQ(contents(c.earlierIsFolder ? earlier + QStringLiteral("/notes.txt") : earlier), "earlier");
        }
        QStringList expected{QString::fromLatin1(c.newAside)};
        if (c.earlierKept)
            expected.prepend(QStringLiteral("model.bin.damaged"));
        // Sorted by name, so ".damaged" comes before ".damaged-2" in the expected list.
        const QStringList entries =
            QDir(cache()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        EXPECT_EQ(entries, expected) << entries.join(QLatin1Char(' ')).toStdString();
        std::lock_guard lock(mutex);
        // Exactly one log line names where the new entry went; the list is cleared for the next
        // case.
        EXPECT_EQ(logLines.filter(aside).size(), 1) << logLines.join(QLatin1Char('\n')).toStdString();
        logLines.clear();
    }
}

// A link at the model's name that leads to no file is a damaged entry: it goes aside (the
// link itself, as it was) and the model is downloaded under the name.
TEST_F(ModelDownloadTest, LinkToNoFileAtTheModelsNameIsMovedAsideAndTheModelDownloaded) {
    struct Case {
        const char* name;
        const char* target;  // relative to the cache
    };
    const Case cases[] = {
        {"dangling link", "gone.bin"},
        {"link to itself", "model.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(cache()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(cache()));
        // The link's target is relative, so it resolves inside the cache folder; the second case
        // points the link at its own name.
        ASSERT_TRUE(QFile::link(QString::fromLatin1(c.target), cached()));
        // `hits` accumulates over the cases, so each case compares against the count before it.
        const int before = hits;
        ModelDownload d = download();
        const Result<QString> path = await(d.fetch(file()));
        ASSERT_TRUE(path.ok()) << path.error().description.toStdString();
        EXPECT_EQ(contents(cached()), body);
        EXPECT_EQ(hits - before, 1);
        const QFileInfo aside(cached("model.bin.damaged"));
        // The link itself was moved aside, not anything it pointed to.
        EXPECT_TRUE(aside.isSymLink());
        std::lock_guard lock(mutex);
        EXPECT_EQ(logLines.filter(QStringLiteral("model.bin.damaged")).size(), 1)
            << logLines.join(QLatin1Char('\n')).toStdString();
        logLines.clear();
    }
}

TEST_F(ModelDownloadTest, FileNamesCannotLeaveTheCache) {
    ModelDownload d = download();
    // A parent path, a subfolder, a hidden name and an empty name are all refused.
    for (const char* name : {"../escape.bin", "sub/dir.bin", ".hidden", ""}) {
        SCOPED_TRACE(name);
        const Result<QString> path = await(d.fetch({QString::fromLatin1(name), file().sha1}));
        EXPECT_FALSE(path.ok());
    }
    // Every name was refused before any request reached the server.
    EXPECT_EQ(hits, 0);
}

}  // namespace

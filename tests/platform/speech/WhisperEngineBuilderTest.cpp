// Building engines from the model cache: a cached file that does not load is checked against
// its checksum, and a damaged one is moved aside and downloaded again.
#include "platform/base/SystemLog.h"
#include "platform/speech/WhisperEngineBuilder.h"

#include "support/Await.h"
#include "support/LoadingProcess.h"
#include "support/LoopbackHttpsServer.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/WhisperModels.h"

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
#include <functional>
#include <mutex>
#include <random>

namespace {

using WhisperModelWriter::Kind;
using WhisperModelWriter::WeightType;

const QString variant = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray sha1(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// A model host on 127.0.0.1 serving the parrot model as /m/model.bin (or `served` when set),
// counting requests; the builder's cache is a folder of the test's own.
class WhisperEngineBuilderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        models_ = new TempDir;
        parrot_ = new QByteArray(TestFiles::read(WhisperModels::make(models_->path(), Kind::parrot)));
        allF32_ = new QByteArray(TestFiles::read(WhisperModels::make(models_->path(), Kind::random, WeightType::f32)));
    }
    static void TearDownTestSuite() {
        delete parrot_;
        delete allF32_;
        delete models_;
    }
    void SetUp() override {
        SystemLog::useSink([this](const QString& line) {
            std::lock_guard lock(mutex);
            logLines << line;
        });
        server.server().Get("/m/model.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            std::lock_guard lock(mutex);
            res.set_content((served.isEmpty() ? *parrot_ : served).toStdString(), "application/octet-stream");
        });
        server.start();
    }
    void TearDown() override { SystemLog::useSink({}); }

    WhisperEngineBuilder::Config config(const QString& cacheDir, const QByteArray& checksum) {
        WhisperEngineBuilder::Config c;
        c.base = server.url(QStringLiteral("/m/"));
        c.cacheDir = cacheDir;
        c.variants = {{variant, {QStringLiteral("model.bin"), checksum}}};
        c.extraCertificates = {server.certificate()};
        c.loadMarkers = markerDir.path();
        c.engine.threads = 2;
        return c;
    }
    QStringList log() {
        std::lock_guard lock(mutex);
        return logLines;
    }

    static inline TempDir* models_ = nullptr;
    static inline QByteArray* parrot_ = nullptr;
    static inline QByteArray* allF32_ = nullptr;
    LoopbackHttpsServer server;
    QNetworkAccessManager network;
    TempDir markerDir;
    std::mutex mutex;
    QStringList logLines;
    QByteArray served;
    std::atomic<int> hits{0};
};

TEST_F(WhisperEngineBuilderTest, DamagedCachedModelIsMovedAsideAndDownloadedAgain) {
    std::mt19937 random(5);
    QByteArray noise(300000, '\0');
    for (char& c : noise)
        c = char(random() & 0xFF);
    struct Case {
        const char* name;
        std::function<void(const QString& path)> damage;
    };
    const Case cases[] = {
        {"truncated", [](const QString& path) { writeFile(path, parrot_->left(parrot_->size() / 2)); }},
        {"random bytes", [&](const QString& path) { writeFile(path, noise); }},
        {"empty", [](const QString& path) { writeFile(path, {}); }},
        {"weights that are not numbers",
         [](const QString& path) {
             writeFile(path, *parrot_);
             writeFile(path, WhisperModels::withNotANumber(path, WhisperModels::NotANumber::tokenEmbedding));
         }},
        {"directory",
         [](const QString& path) {
             ASSERT_TRUE(QDir().mkpath(path));
             writeFile(path + QStringLiteral("/inside"), "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cache;
        const QString cached = cache.file(QStringLiteral("model.bin"));
        c.damage(cached);
        const int before = hits;
        {
            std::lock_guard lock(mutex);
            logLines.clear();
        }
        WhisperEngineBuilder builder(network, config(cache.path(), sha1(*parrot_)));
        const Result<std::shared_ptr<SpeechEngine>> engine = await(builder.build(variant));
        ASSERT_TRUE(engine.ok()) << engine.error().description.toStdString();
        EXPECT_TRUE(engine.value()->hasTokenizer());
        EXPECT_EQ(hits - before, 1) << "downloaded once more";
        EXPECT_EQ(TestFiles::read(cached), *parrot_);
        // The damaged entry is kept aside, not under the model's name.
        const QFileInfo aside(cached + QStringLiteral(".damaged"));
        EXPECT_TRUE(aside.exists());
        EXPECT_EQ(aside.isDir(), QString::fromLatin1(c.name) == QLatin1String("directory"));
        const QStringList lines = log();
        EXPECT_EQ(lines.filter(QStringLiteral("SHA-1")).filter(QStringLiteral("model.bin.damaged")).size(), 1)
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("100%")).size(), 1) << "the new download shows its progress";
    }
}

TEST_F(WhisperEngineBuilderTest, DamagedModelIsNotKeptWhenTheNewDownloadFails) {
    TempDir cache;
    const QString cached = cache.file(QStringLiteral("model.bin"));
    writeFile(cached, parrot_->left(1000));
    served = QByteArrayLiteral("<html>a different file</html>");
    WhisperEngineBuilder builder(network, config(cache.path(), sha1(*parrot_)));
    const Result<std::shared_ptr<SpeechEngine>> engine = await(builder.build(variant));
    ASSERT_FALSE(engine.ok());
    EXPECT_TRUE(engine.error().description.contains(QStringLiteral("SHA-1")))
        << engine.error().description.toStdString();
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_EQ(TestFiles::read(cached + QStringLiteral(".damaged")), parrot_->left(1000));
}

// A load that ended the program is evidence against the file only when the file is not the
// published one, or when it happened twice in a row: an intact file is loaded in place again
// after one end (the out-of-memory killer, a crash elsewhere, a power cut).
TEST_F(WhisperEngineBuilderTest, ModelWhoseLoadEndedTheProgramIsBlamedOnlyOnEvidence) {
    QByteArray altered = *parrot_;
    altered[altered.size() - 1] = char(altered.at(altered.size() - 1) ^ 1);
    struct Case {
        const char* name;
        bool published;  // the cached file is the one the host publishes
        int endsInARow;
        bool kept;  // loaded in place, not fetched again
        const char* logged;
    };
    const Case cases[] = {
        {"one end, intact file", true, 1, true, "é carregado de novo"},
        {"one end, another file", false, 1, false, "não confere com a soma SHA-1"},
        {"two ends in a row, intact file", true, 2, false, "os últimos 2 carregamentos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cache, markers;
        const QString cached = cache.file(QStringLiteral("model.bin"));
        const QByteArray before = c.published ? *parrot_ : altered;
        writeFile(cached, before);
        WhisperEngineBuilder::Config config = this->config(cache.path(), sha1(*parrot_));
        config.loadMarkers = markers.path();
        const ModelLoadMarker marker(config.loadMarkers);
        for (int end = 1; end <= c.endsInARow; ++end) {
            // Each run looked at what the last one left, then ended during its own load.
            if (end > 1) {
                EXPECT_EQ(marker.endedRunsInARow(cached), end - 1);
            }
            LoadingProcess crashed(marker, cached, LoadingProcess::End::killed);
        }
        const int hitsBefore = hits;
        {
            std::lock_guard lock(mutex);
            logLines.clear();
        }
        WhisperEngineBuilder builder(network, config);
        const Result<std::shared_ptr<SpeechEngine>> engine = await(builder.build(variant));
        ASSERT_TRUE(engine.ok()) << engine.error().description.toStdString();
        EXPECT_EQ(hits - hitsBefore, c.kept ? 0 : 1);
        EXPECT_EQ(TestFiles::read(cached), *parrot_);
        if (c.kept) {
            EXPECT_FALSE(QFileInfo::exists(cached + QStringLiteral(".damaged")));
        } else {
            EXPECT_EQ(TestFiles::read(cached + QStringLiteral(".damaged")), before);
        }
        const QStringList lines = log();
        EXPECT_EQ(lines.filter(QString::fromUtf8(c.logged)).filter(cached).size(), 1)
            << lines.join(QLatin1Char('\n')).toStdString();
        // The next start loads the file as it is, with nothing against it.
        WhisperEngineBuilder next(network, config);
        ASSERT_TRUE(await(next.build(variant)).ok());
        EXPECT_EQ(hits - hitsBefore, c.kept ? 0 : 1);
        EXPECT_TRUE(QDir(markers.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << "the loads that returned left no marker and no record";
    }
}

TEST_F(WhisperEngineBuilderTest, ModelThatCannotBeFetchedIsToldAsADownloadFailure) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    TempDir cache;
    WhisperEngineBuilder::Config c = config(cache.path(), sha1(*parrot_));
    c.base = QUrl(QStringLiteral("https://127.0.0.1:%1/m/").arg(closed.serverPort()));
    closed.close();
    WhisperEngineBuilder builder(network, c);
    const Result<std::shared_ptr<SpeechEngine>> engine = await(builder.build(variant));
    ASSERT_FALSE(engine.ok());
    EXPECT_TRUE(engine.error().download) << engine.error().description.toStdString();
    EXPECT_EQ(engine.error().domain, QStringLiteral("Whisper"));
}

TEST_F(WhisperEngineBuilderTest, CachedFilesAreHashedOnlyAfterAFailedLoad) {
    // A file that loads is used as it is, even where its checksum would not match.
    {
        TempDir cache;
        writeFile(cache.file(QStringLiteral("model.bin")), *parrot_);
        WhisperEngineBuilder builder(network, config(cache.path(), QByteArray(40, 'a')));
        const Result<std::shared_ptr<SpeechEngine>> engine = await(builder.build(variant));
        ASSERT_TRUE(engine.ok()) << engine.error().description.toStdString();
        EXPECT_EQ(hits, 0);
    }
    // A file that matches its checksum but does not load is what the host serves: it stays,
    // and the load error is passed on at every attempt without a new download.
    TempDir cache;
    const QString cached = cache.file(QStringLiteral("model.bin"));
    writeFile(cached, *allF32_);
    WhisperEngineBuilder builder(network, config(cache.path(), sha1(*allF32_)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Result<std::shared_ptr<SpeechEngine>> engine = await(builder.build(variant));
        ASSERT_FALSE(engine.ok());
        EXPECT_TRUE(engine.error().description.contains(QStringLiteral("f32")))
            << engine.error().description.toStdString();
        EXPECT_FALSE(engine.error().download) << "a file that is there and does not load";
        EXPECT_EQ(TestFiles::read(cached), *allF32_);
        EXPECT_FALSE(QFileInfo::exists(cached + QStringLiteral(".damaged")));
        EXPECT_EQ(hits, 0);
    }
    // Found intact once, it is not hashed again while its size and time stay: a changed
    // byte goes unseen. A new modification time has it hashed, moved aside and fetched.
    QFile file(cached);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    file.seek(100);
    file.write("?");
    file.flush();
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_FALSE(await(builder.build(variant)).ok());
    EXPECT_EQ(hits, 0);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified.addSecs(10), QFileDevice::FileModificationTime));
    file.close();
    served = *allF32_;
    EXPECT_FALSE(await(builder.build(variant)).ok());
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(TestFiles::read(cached), *allF32_);
    EXPECT_TRUE(QFileInfo::exists(cached + QStringLiteral(".damaged")));
}

}  // namespace

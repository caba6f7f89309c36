// The transcriber over the real whisper.cpp engine: model fetched from a loopback host,
// loaded, warmed up and decoding the project's own parrot model.
#include "session/Transcriber.h"

#include "platform/speech/WhisperEngineBuilder.h"
#include "support/Await.h"
#include "support/LoopbackHttpsServer.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/WhisperModels.h"
#include "text/Settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

namespace {

using WhisperModelWriter::Kind;
using WhisperModelWriter::WeightType;

// The variant name the builder is configured with; load() is expected to report it back through
// loadedModel().
const QString turbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");

class TranscriberWhisperTest : public ::testing::Test {
protected:
    // Settings must read from this in-memory store before the defaults are registered into it, and
    // TearDown detaches it again.
    void SetUp() override {
        store = std::make_unique<DefaultsStore>();
        Settings::useStore(store.get());
        Settings::registerDefaults();
        parrot = TestFiles::read(WhisperModels::make(models.path(), Kind::parrot));
        allF32 = TestFiles::read(WhisperModels::make(models.path(), Kind::random, WeightType::f32));
        // Serves "parrot.bin" as the parrot model, answers "gone.bin" with a 404 and serves any
        // other name as the all-f32 model.
        server.server().Get(R"(/m/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted before the 404 branch, so a request for a missing file still counts as a
            // hit.
            ++hits;
            const QByteArray& body = req.matches[1] == "parrot.bin" ? parrot : allF32;
            if (req.matches[1] == "gone.bin") {
                res.status = 404;
                return;
            }
            res.set_content(body.toStdString(), "application/octet-stream");
        });
        server.start();
    }
    void TearDown() override { Settings::useStore(nullptr); }

    // A builder whose turbo variant is `file` on the loopback host.
    WhisperEngineBuilder::Config config(const QString& file, const QByteArray& body) {
        WhisperEngineBuilder::Config c;
        c.base = server.url(QStringLiteral("/m/"));
        c.cacheDir = cache.path();
        // The expected checksum is the SHA-1 hex of `body`, so passing bytes other than what the
        // server sends for `file` produces a checksum mismatch.
        c.variants = {{turbo, {file, QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex()}}};
        c.extraCertificates = {server.certificate()};
        // Two threads keep the real engine's decoding light for a test.
        c.engine.threads = 2;
        return c;
    }

    std::unique_ptr<DefaultsStore> store;
    TempDir models, cache;
    QByteArray parrot, allF32;
    LoopbackHttpsServer server;
    // Atomic because the request handler increments it while the test body reads it.
    std::atomic<int> hits{0};
    QNetworkAccessManager network;
};

// The first block downloads once into the cache directory (hits becomes 1). The second builder
// reuses that same directory, so its load succeeds and hits stays at 1.
TEST_F(TranscriberWhisperTest, FirstLaunchDownloadsThenLaterLaunchesUseTheCache) {
    {
        WhisperEngineBuilder builder(network, config(QStringLiteral("parrot.bin"), parrot));
        Transcriber transcriber(builder);
        ASSERT_TRUE(await(transcriber.load()).ok());
        EXPECT_EQ(transcriber.loadedModel(), std::optional<QString>(turbo));
        ASSERT_TRUE(transcriber.kit());
        EXPECT_EQ(hits, 1);
        // The parrot model yields the fixed WhisperModels::sentence whatever the audio, so 32000,
        // 20000 and 16000 samples of a constant level all expect the same text.
        const Result<QString> text = await(transcriber.transcribe(std::vector<float>(32000, 0.01F)));
        ASSERT_TRUE(text.ok()) << text.error().description.toStdString();
        EXPECT_EQ(text.value(), QString::fromUtf8(WhisperModels::sentence));
        EXPECT_EQ(await(transcriber.preview(std::vector<float>(20000, 0.01F))),
                  QString::fromUtf8(WhisperModels::sentence));
    }
    // Next launch: same cache, no request at all.
    WhisperEngineBuilder builder(network, config(QStringLiteral("parrot.bin"), parrot));
    Transcriber transcriber(builder);
    ASSERT_TRUE(await(transcriber.load()).ok());
    EXPECT_EQ(hits, 1);
    const Result<QString> translated = await(transcriber.translate(std::vector<float>(16000, 0.01F)));
    ASSERT_TRUE(translated.ok());
    EXPECT_EQ(translated.value(), QString::fromUtf8(WhisperModels::sentence));
}

TEST_F(TranscriberWhisperTest, BadDownloadsAndFilesAreLoadErrors) {
    // Covers three cases: "f32.bin" downloads with a matching checksum but the file itself is
    // refused, "gone.bin" gets a 404, and "parrot.bin" is checked against the all-f32 model's hash
    // and so mismatches.
    struct Case {
        const char* name;
        QString file;
        QByteArray sha1Of;
    } cases[] = {
        {"all-f32 file", QStringLiteral("f32.bin"), allF32},
        {"not found", QStringLiteral("gone.bin"), parrot},
        {"checksum mismatch", QStringLiteral("parrot.bin"), allF32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhisperEngineBuilder builder(network, config(c.file, c.sha1Of));
        Transcriber transcriber(builder);
        // Every case must fail with a non-empty description, leave kit() empty and make any later
        // transcribe fail as well.
        const Result<void> loaded = await(transcriber.load());
        ASSERT_FALSE(loaded.ok());
        EXPECT_FALSE(loaded.error().description.isEmpty());
        EXPECT_FALSE(transcriber.kit());
        EXPECT_FALSE(await(transcriber.transcribe(std::vector<float>(16000, 0.0F))).ok());
    }
}

}  // namespace

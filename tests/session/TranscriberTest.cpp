#include "session/Transcriber.h"

#include "support/Await.h"
#include "support/FakeSpeechEngine.h"
#include "support/VirtualScheduler.h"
#include "text/Settings.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

const QString turbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
const QString precise = QStringLiteral("openai_whisper-large-v3_947MB");

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}
std::vector<float> second() {
    return std::vector<float>(16000, 0.1F);
}

// A fresh settings store with the launch defaults, no vocabulary, and a transcriber over a
// fake builder whose engines answer nothing unless scripted.
class TranscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_unique<DefaultsStore>();
        Settings::useStore(store_.get());
        Settings::registerDefaults();
        set("dictionary", QString());
    }
    void TearDown() override { Settings::useStore(nullptr); }

    void set(const char* key, const QString& value) { store_->setString(QString::fromLatin1(key), value); }
    FakeSpeechEngine& loadedEngine() {
        EXPECT_TRUE(await(transcriber_.load()).ok());
        return *builder_.lastEngine();
    }
    // The options of the only pass the engine saw.
    DecodingOptions onlyOptions(const FakeSpeechEngine& engine) {
        EXPECT_EQ(engine.calls().size(), 1U);
        return engine.calls().empty() ? DecodingOptions{} : engine.calls().back().options;
    }

    std::unique_ptr<DefaultsStore> store_;
    FakeSpeechEngineBuilder builder_;
    Transcriber transcriber_{builder_};
};

TEST_F(TranscriberTest, FinalPassOptionsAreTheFixedRecord) {
    FakeSpeechEngine& engine = loadedEngine();
    engine.tokenContext = 224;
    ASSERT_TRUE(await(transcriber_.transcribe(second())).ok());
    const DecodingOptions o = onlyOptions(engine);
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.task, DecodingOptions::Task::transcribe);
    EXPECT_EQ(o.language, std::optional<QString>(QStringLiteral("pt")));
    EXPECT_FALSE(o.detectLanguage);
    EXPECT_EQ(o.temperature, 0.0F);
    EXPECT_FLOAT_EQ(o.temperatureIncrementOnFallback, 0.2F);
    EXPECT_EQ(o.temperatureFallbackCount, 5);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.usePrefillPrompt);
    EXPECT_TRUE(o.skipSpecialTokens);
    EXPECT_TRUE(o.withoutTimestamps);
    EXPECT_FALSE(o.wordTimestamps);
    EXPECT_FALSE(o.maxInitialTimestamp.has_value());
    EXPECT_FALSE(o.windowSeekLimit.has_value());
    EXPECT_TRUE(o.clipTimestamps.empty());
    EXPECT_FLOAT_EQ(o.windowClipTime, 1.0F);
    EXPECT_FALSE(o.promptTokens.has_value());
    EXPECT_FALSE(o.prefixTokens.has_value());
    EXPECT_FALSE(o.suppressBlank);
    EXPECT_TRUE(o.suppressTokens.empty());
    EXPECT_FLOAT_EQ(o.compressionRatioThreshold, 2.4F);
    EXPECT_FLOAT_EQ(o.logProbThreshold, -1.0F);
    EXPECT_FLOAT_EQ(o.firstTokenLogProbThreshold, -1.5F);
    EXPECT_FLOAT_EQ(o.noSpeechThreshold, 0.6F);
    EXPECT_FALSE(o.concurrentWorkerCount.has_value());
    EXPECT_EQ(o.chunking, DecodingOptions::Chunking::voiceActivity);
}

TEST_F(TranscriberTest, PreviewDiffersOnlyInFallbacksAndChunking) {
    set("dictionary", QStringLiteral("ROAS\nfunil"));
    FakeSpeechEngine& engine = loadedEngine();
    engine.pushTexts({QStringLiteral("x")});
    engine.pushTexts({QStringLiteral("y")});
    ASSERT_TRUE(await(transcriber_.transcribe(second())).ok());
    EXPECT_EQ(await(transcriber_.preview(second())), QStringLiteral("y"));
    ASSERT_EQ(engine.calls().size(), 2U);
    DecodingOptions preview = engine.calls()[1].options;
    EXPECT_EQ(preview.temperatureFallbackCount, 0);
    EXPECT_EQ(preview.chunking, DecodingOptions::Chunking::none);
    EXPECT_TRUE(preview.promptTokens.has_value());
    preview.temperatureFallbackCount = 5;
    preview.chunking = DecodingOptions::Chunking::voiceActivity;
    EXPECT_EQ(preview, engine.calls()[0].options);
}

TEST_F(TranscriberTest, LanguageSettingPicksLanguageOrDetection) {
    struct Case {
        const char* setting;  // nullptr: the key is absent everywhere
        std::optional<QString> language;
        bool detect;
    } cases[] = {
        {"auto", std::nullopt, true},
        {"en", QStringLiteral("en"), false},
        {"pt", QStringLiteral("pt"), false},
        {nullptr, QStringLiteral("pt"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(missing)");
        // A store without registered defaults, so a missing key is really missing.
        DefaultsStore bare;
        Settings::useStore(&bare);
        if (c.setting)
            bare.setString(QStringLiteral("language"), QString::fromLatin1(c.setting));
        FakeSpeechEngineBuilder builder;
        Transcriber transcriber(builder);
        ASSERT_TRUE(await(transcriber.transcribe(second())).ok());
        const DecodingOptions o = onlyOptions(*builder.lastEngine());
        EXPECT_EQ(o.language, c.language);
        EXPECT_EQ(o.detectLanguage, c.detect);
    }
    Settings::useStore(store_.get());
}

TEST_F(TranscriberTest, GlossaryTextTakesTheFirstSixtyTerms) {
    QStringList terms;
    for (int i = 1; i <= 61; ++i)
        terms << QStringLiteral("termo%1").arg(i);
    set("dictionary", terms.join(QLatin1Char('\n')));
    FakeSpeechEngine& engine = loadedEngine();
    QStringList encoded;
    engine.encoder = [&](const QString& text) {
        encoded << text;
        return std::vector<int>{7, 8};
    };
    ASSERT_TRUE(await(transcriber_.preview(second())).isEmpty());
    ASSERT_EQ(encoded.size(), 1);
    EXPECT_EQ(encoded[0], s(" Glossário: ") + terms.mid(0, 60).join(QStringLiteral(", ")) + QStringLiteral("."));
    EXPECT_TRUE(encoded[0].endsWith(QStringLiteral("termo60.")));
    EXPECT_EQ(onlyOptions(engine).promptTokens, (std::vector<int>{7, 8}));
}

TEST_F(TranscriberTest, PromptTokensKeepOrdinaryIdsAndTheLastTwoHundred) {
    struct Case {
        const char* name;
        std::vector<int> encoded;
        std::optional<std::vector<int>> prompt;
    };
    std::vector<int> ids250(250);
    for (int i = 0; i < 250; ++i)
        ids250[std::size_t(i)] = 1000 + i;
    std::vector<int> last200(ids250.begin() + 50, ids250.end());
    // Special ids mixed in are dropped before the cut, so the cut counts ordinary ids only.
    std::vector<int> mixed = ids250;
    mixed.insert(mixed.begin() + 10, {50257, 50300, 51865});
    const Case cases[] = {
        {"250 ids", ids250, last200},
        {"special ids among 250", mixed, last200},
        {"exactly 200", std::vector<int>(ids250.begin(), ids250.begin() + 200),
         std::vector<int>(ids250.begin(), ids250.begin() + 200)},
        {"boundary and above dropped", {5, 50257, 6, 50258, 50256}, std::vector<int>{5, 6, 50256}},
        {"only special ids: empty but present", {50257, 50360}, std::vector<int>{}},
    };
    set("dictionary", QStringLiteral("pixel"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechEngineBuilder builder;
        builder.prepare = [&](FakeSpeechEngine& e) { e.encoder = [&](const QString&) { return c.encoded; }; };
        Transcriber transcriber(builder);
        ASSERT_TRUE(await(transcriber.load()).ok());
        (void)await(transcriber.preview(second()));
        EXPECT_EQ(onlyOptions(*builder.lastEngine()).promptTokens, c.prompt);
    }
}

TEST_F(TranscriberTest, NoPromptWithoutTermsOrTokenizer) {
    struct Case {
        const char* name;
        QString dictionary;
        bool tokenizer;
    } cases[] = {
        {"no terms", QString(), true},
        {"blank lines only", QStringLiteral("\n  \n"), true},
        {"no tokenizer", QStringLiteral("lead"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("dictionary", c.dictionary);
        FakeSpeechEngineBuilder builder;
        builder.prepare = [&](FakeSpeechEngine& e) { e.tokenizer = c.tokenizer; };
        Transcriber transcriber(builder);
        // An empty result without a prompt is returned as it is: one pass only.
        const Result<QString> text = await(transcriber.transcribe(second()));
        ASSERT_TRUE(text.ok());
        EXPECT_TRUE(text.value().isEmpty());
        EXPECT_FALSE(onlyOptions(*builder.lastEngine()).promptTokens.has_value());
    }
}

TEST_F(TranscriberTest, ResultsAreJoinedWithOneSpaceAndDoubleSpacesHalved) {
    struct Case {
        QStringList results;
        const char* text;
    } cases[] = {
        {{s("Olá"), QStringLiteral("mundo")}, "Olá mundo"},
        {{QStringLiteral("a  b"), QString()}, "a b"},
        {{QStringLiteral("a   b")}, "a  b"},
        {{QStringLiteral("a    b")}, "a  b"},
        {{QString(), QStringLiteral("b"), QString()}, "b"},
        {{QStringLiteral("a "), QStringLiteral(" b")}, "a  b"},
        {{QStringLiteral("\n linha\t")}, "linha"},
        {{}, ""},
    };
    FakeSpeechEngine& engine = loadedEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        engine.pushTexts(c.results);
        const Result<QString> text = await(transcriber_.transcribe(second()));
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text.value(), s(c.text));
    }
}

TEST_F(TranscriberTest, EmptyFinalPassWithPromptIsRetriedOnceWithoutIt) {
    set("dictionary", QStringLiteral("CAPI\nGTM"));
    struct Case {
        const char* name;
        QStringList second;
        const char* text;
    } cases[] = {
        {"retry gives text", {QStringLiteral("segunda")}, "segunda"},
        {"retry empty too", {QString()}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechEngineBuilder builder;
        Transcriber transcriber(builder);
        ASSERT_TRUE(await(transcriber.load()).ok());
        FakeSpeechEngine& engine = *builder.lastEngine();
        engine.pushTexts({QStringLiteral("  ")});
        engine.pushTexts(c.second);
        engine.pushTexts({QStringLiteral("never asked for")});
        const Result<QString> text = await(transcriber.transcribe(second()));
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text.value(), s(c.text));
        ASSERT_EQ(engine.calls().size(), 2U);
        DecodingOptions first = engine.calls()[0].options;
        const DecodingOptions retry = engine.calls()[1].options;
        ASSERT_TRUE(first.promptTokens.has_value());
        EXPECT_FALSE(retry.promptTokens.has_value());
        first.promptTokens.reset();
        EXPECT_EQ(first, retry);
    }
}

TEST_F(TranscriberTest, RecognitionErrorsPassOnFromFinalPassesButNotPreviews) {
    set("dictionary", QStringLiteral("CAPI"));
    FakeSpeechEngine& engine = loadedEngine();
    const Error failure = Error::zuvo(2, QStringLiteral("decoder failed"));
    engine.pushError(failure);
    const Result<QString> final = await(transcriber_.transcribe(second()));
    ASSERT_FALSE(final.ok());
    EXPECT_EQ(final.error(), failure);
    EXPECT_EQ(engine.calls().size(), 1U) << "a failure is not retried without the prompt";

    engine.pushError(failure);
    EXPECT_TRUE(await(transcriber_.preview(second())).isEmpty());
    engine.pushError(failure);
    const Result<QString> translated = await(transcriber_.translate(second()));
    ASSERT_FALSE(translated.ok());
    EXPECT_EQ(translated.error(), failure);
}

TEST_F(TranscriberTest, TranslateAsksForTranslationWithoutPrompt) {
    set("dictionary", QStringLiteral("CAPI\nlead"));
    set("language", QStringLiteral("auto"));
    FakeSpeechEngine& engine = loadedEngine();
    engine.pushTexts({QStringLiteral(""), QStringLiteral("Hello  there ")});
    const Result<QString> text = await(transcriber_.translate(second()));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QStringLiteral("Hello there"));
    const DecodingOptions o = onlyOptions(engine);
    EXPECT_EQ(o.task, DecodingOptions::Task::translate);
    EXPECT_FALSE(o.promptTokens.has_value());
    EXPECT_EQ(o.temperatureFallbackCount, 5);
    EXPECT_TRUE(o.detectLanguage);
}

TEST_F(TranscriberTest, LoadBuildsTheConfiguredVariantOnce) {
    EXPECT_FALSE(transcriber_.kit());
    EXPECT_FALSE(transcriber_.loadedModel());
    ASSERT_TRUE(await(transcriber_.load()).ok());
    ASSERT_TRUE(await(transcriber_.load()).ok());
    EXPECT_EQ(builder_.builds(), QStringList{turbo});
    EXPECT_EQ(transcriber_.kit(), builder_.lastEngine());
    EXPECT_EQ(transcriber_.loadedModel(), std::optional<QString>(turbo));

    set("model", QStringLiteral("precisao"));
    ASSERT_TRUE(await(transcriber_.load()).ok());
    EXPECT_EQ(builder_.builds(), (QStringList{turbo, precise}));
    EXPECT_EQ(transcriber_.loadedModel(), std::optional<QString>(precise));
}

TEST_F(TranscriberTest, FailedLoadLeavesNoEngineAndKeepsTheOldName) {
    ASSERT_TRUE(await(transcriber_.load()).ok());
    set("model", QStringLiteral("precisao"));
    const Error failure = Error::zuvo(2, QStringLiteral("download failed"));
    builder_.failNext(failure);
    const Result<void> loaded = await(transcriber_.load());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), failure);
    EXPECT_FALSE(transcriber_.kit());
    EXPECT_EQ(transcriber_.loadedModel(), std::optional<QString>(turbo));

    // Final passes and translations pass the load failure on without decoding.
    builder_.failNext(failure);
    builder_.failNext(failure);
    const Result<QString> final = await(transcriber_.transcribe(second()));
    ASSERT_FALSE(final.ok());
    EXPECT_EQ(final.error(), failure);
    EXPECT_FALSE(await(transcriber_.translate(second())).ok());
    EXPECT_TRUE(await(transcriber_.preview(second())).isEmpty());
    EXPECT_EQ(builder_.builds().size(), 4) << "preview never loads";

    // The next attempt succeeds.
    ASSERT_TRUE(await(transcriber_.load()).ok());
    EXPECT_EQ(transcriber_.loadedModel(), std::optional<QString>(precise));
}

TEST_F(TranscriberTest, TranscribeAfterModelChangeUsesTheNewVariant) {
    ASSERT_TRUE(await(transcriber_.load()).ok());
    // The reload drops the transcriber's hold on the old engine: the test keeps it alive.
    const std::shared_ptr<FakeSpeechEngine> old = builder_.lastEngine();
    set("model", QStringLiteral("precisao"));
    auto fresh = std::make_shared<FakeSpeechEngine>();
    fresh->pushTexts({QStringLiteral("novo")});
    builder_.setEngine(precise, fresh);
    EXPECT_TRUE(await(transcriber_.preview(second())).isEmpty()) << "stale model: no preview";
    const Result<QString> text = await(transcriber_.transcribe(second()));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QStringLiteral("novo"));
    EXPECT_TRUE(old->calls().empty());
    EXPECT_EQ(fresh->calls().size(), 1U);
}

TEST_F(TranscriberTest, PreviewWhileLoadingReturnsAtOnce) {
    VirtualScheduler clock;
    builder_.scheduler = &clock;
    builder_.delay = 5s;
    auto load = transcriber_.load();
    EXPECT_FALSE(load.isReady());
    EXPECT_FALSE(transcriber_.kit());
    auto preview = transcriber_.preview(second());
    ASSERT_TRUE(preview.isReady()) << "a preview never waits for a load";
    EXPECT_TRUE(await(std::move(preview)).isEmpty());
    clock.advance(5s);
    ASSERT_TRUE(load.isReady());
    EXPECT_TRUE(builder_.lastEngine()->calls().empty());
    EXPECT_EQ(builder_.builds().size(), 1);
}

TEST_F(TranscriberTest, PassInFlightKeepsItsEngineAcrossAReload) {
    VirtualScheduler clock;
    FakeSpeechEngine& engine = loadedEngine();
    engine.scheduler = &clock;
    engine.delay = 2s;
    engine.pushTexts({QStringLiteral("antigo")});
    auto pass = transcriber_.preview(second());
    set("model", QStringLiteral("precisao"));
    ASSERT_TRUE(await(transcriber_.load()).ok());
    clock.advance(2s);
    ASSERT_TRUE(pass.isReady());
    EXPECT_EQ(await(std::move(pass)), QStringLiteral("antigo"));
}

}  // namespace

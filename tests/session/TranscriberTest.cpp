/*
 * Tests Transcriber over a fake engine builder. It checks the decoding options of final passes,
 * previews and translations, the glossary prompt built from the dictionary setting, and how
 * results are joined. It also checks how loads are shared, failed, retried and replaced. Each test
 * gets a fresh settings store in SetUp, and tests change settings between calls and see the
 * effect. Final passes and translations load the model themselves when needed, previews never do.
 * Timing cases drive a VirtualScheduler, so builds and passes stay pending until the clock is
 * advanced.
 */
#include "session/Transcriber.h"

#include "support/Await.h"
#include "support/FakeSpeechEngine.h"
#include "support/VirtualScheduler.h"
#include "text/Settings.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

const QString turbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
const QString precise = QStringLiteral("openai_whisper-large-v3_947MB");

// Turns UTF-8 literals, such as the accented prompt header, into QString.
QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// One second of constant audio at 16000 samples per second, the input every pass here gets.
std::vector<float> second() {
    return std::vector<float>(16000, 0.1F);
}

// A fresh settings store with the launch defaults, no vocabulary, and a transcriber over a
// fake builder whose engines answer nothing unless scripted.
class TranscriberTest : public ::testing::Test {
protected:
    // transcriber_ already exists when this store is installed, so the settings it uses come from
    // this store when each call runs. The dictionary is cleared so no prompt is built unless a
    // test sets terms.
    void SetUp() override {
        store_ = std::make_unique<DefaultsStore>();
        Settings::useStore(store_.get());
        Settings::registerDefaults();
        set("dictionary", QString());
    }
    // Detaches the store before store_ is destroyed with the fixture.
    void TearDown() override { Settings::useStore(nullptr); }

    void set(const char* key, const QString& value) { store_->setString(QString::fromLatin1(key), value); }
    // Loads and returns the engine the builder made last; later loads of the same variant build
    // nothing, so repeated calls return the same engine.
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

// sampleLength follows the engine's token context, 224 here. The language pt comes from the
// registered defaults, and the remaining fields are fixed values.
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

// Engine answers are consumed in order, so the final pass takes x and the preview y. Restoring the
// two differing fields makes the preview options equal the final ones, prompt tokens included,
// since the dictionary has terms.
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

// auto clears the language and turns detection on, and any other value is passed as the language.
// A missing key, in a store without defaults, falls back to pt. The shared store is put back after
// the loop.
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

// Of 61 terms only termo1..termo60 reach the text: the header, the terms joined by comma and
// space, and a final period. The encoder runs once and its ids become the prompt.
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
    // Ids 1050..1249, the last 200 of the 250.
    std::vector<int> last200(ids250.begin() + 50, ids250.end());
    // Special ids mixed in are dropped before the cut, so the cut counts ordinary ids only.
    std::vector<int> mixed = ids250;
    mixed.insert(mixed.begin() + 10, {50257, 50300, 51865});
    // The boundary case keeps 5, 6 and 50256 and drops 50257 and 50258, so ids from 50257 up are
    // filtered. Input of only such ids still yields a prompt that is present but empty.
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

// A glossary of megabytes: only a tail is encoded, cut where the engine allows, grown while
// it gives too few ordinary ids, and always on another thread; the ids are those of the whole.
TEST_F(TranscriberTest, ALargeGlossaryEncodesOnlyATailOffTheMainThread) {
    // Runs of six letters, each followed by a space, so the cutter always finds a space within
    // seven characters.
    auto words = [](qsizetype length, char letter) {
        QString out;
        for (qsizetype i = 0; i < length; ++i)
            out += i % 7 == 6 ? QLatin1Char(' ') : QLatin1Char(letter);
        return out;
    };
    struct Case {
        const char* name;
        QString dictionary;
        qsizetype longestEncoded;
    };
    QStringList longTerms;
    // Seventy terms of 30000 characters each; only the first 60 enter the prompt, about 1.8
    // million characters in all.
    for (int i = 0; i < 70; ++i)
        longTerms << words(30000, char('a' + i % 26));
    // "x" stands for a special token: a tail full of them has to grow to give 200 ordinary ids.
    const Case cases[] = {
        {"sixty long terms", longTerms.join(QLatin1Char('\n')), 1100},
        {"special ids at the end", words(200000, 'b') + QLatin1Char('\n') + QString(5000, QLatin1Char('x')), 16400},
        {"one short term", QStringLiteral("pixel"), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("dictionary", c.dictionary);
        // The variant stays the same, so every case gets the same engine and its calls accumulate,
        // which is why the check reads calls().back() instead of using onlyOptions.
        FakeSpeechEngine& engine = loadedEngine();
        std::vector<qsizetype> lengths;
        bool onMainThread = false;
        // Each character encodes as its own code, except x, which becomes 60000, an id the case
        // comment treats as special.
        auto ids = [](const QString& text) {
            std::vector<int> out;
            for (QChar ch : text)
                out.push_back(ch == QLatin1Char('x') ? 60000 : ch.unicode());
            return out;
        };
        engine.encoder = [&](const QString& text) {
            lengths.push_back(text.size());
            // Records whether any encode ran on the main thread; the test expects none did.
            onMainThread = onMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
            return ids(text);
        };
        // Cuts at the last space at or before position, or at 0 when there is none.
        engine.cutter = [](const QString& text, qsizetype position) {
            return std::max<qsizetype>(0, text.lastIndexOf(QLatin1Char(' '), position));
        };
        engine.pushTexts({QStringLiteral("ok")});
        ASSERT_TRUE(await(transcriber_.transcribe(second())).ok());
        // The expected ids come from the full prompt text, filtered of ids from specialBegin up
        // and cut to the last 200, so encoding only a tail must match encoding the whole.
        const QString prompt =
            s(" Glossário: ") + Settings::terms().mid(0, 60).join(QStringLiteral(", ")) + QStringLiteral(".");
        std::vector<int> expected;
        for (int id : ids(prompt))
            if (id < engine.specialBegin)
                expected.push_back(id);
        expected.erase(expected.begin(), expected.end() - std::min<std::ptrdiff_t>(200, std::ssize(expected)));
        EXPECT_EQ(engine.calls().back().options.promptTokens, expected);
        EXPECT_FALSE(onMainThread);
        ASSERT_FALSE(lengths.empty());
        // The last encoded text stays within each case's bound: a short term encodes whole, while
        // the special-id tail may grow up to 16400 characters.
        EXPECT_LE(lengths.back(), c.longestEncoded);
    }
}

// Blank lines count as no terms, and an engine without a tokenizer gives no prompt either.
// transcribe loads the engine itself here, without a call to load.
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

// The expectations fit joining with one space, trimming, then replacing each pair of spaces once.
// "a " and " b" join to a, three spaces, b, and come back with two spaces; four spaces also become
// two. An empty list gives an empty text.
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

// A whitespace-only first answer counts as empty and is retried exactly once without prompt
// tokens. The third pushed answer must stay unused, and the retry's options equal the first pass's
// except for the prompt.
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

// A final pass returns the engine's error and does not retry; a preview turns the same error into
// empty text; a translation returns it.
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

// One pass gives two results, empty and Hello  there. They join to a space-led string that trims
// and halves to Hello there. The dictionary is ignored for translations, and language auto turns
// detection on.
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

// kit and loadedModel are empty before any load. A second load of the same variant builds nothing,
// and changing the model setting makes the next load build the other variant.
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

// A failed load drops the engine, but loadedModel still names the last variant that did load.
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

// With the setting changed, a preview skips the stale engine and returns empty. transcribe loads
// the new variant first and decodes on the engine registered for it.
TEST_F(TranscriberTest, TranscribeAfterModelChangeUsesTheNewVariant) {
    loadedEngine();
    // Held here: the reload frees the transcriber's engine.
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

// The build stays pending for 5 s of virtual time. A preview meanwhile completes at once, empty,
// without calling the engine or starting a second build.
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

// The preview starts on the loaded engine and takes 2 s; a reload to the other variant completes
// meanwhile. The pass still finishes with the old engine's answer, so it keeps that engine until
// it ends.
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

// Every build takes 5 s of virtual time, so the paths that need the model meet while one
// is in flight.
class TranscriberLoadTest : public TranscriberTest {
protected:
    // Every build now waits 5 s on clock_.
    void SetUp() override {
        TranscriberTest::SetUp();
        builder_.scheduler = &clock_;
        builder_.delay = 5s;
    }
    VirtualScheduler clock_;
};

// Two loads, a final pass and a translation all wait on the one build. At 1 ms short of 5 s none
// is ready, at 5 s all are. The engine then sees two passes, the final pass and the translation.
TEST_F(TranscriberLoadTest, EveryPathJoinsTheLoadInFlightForItsVariant) {
    builder_.prepare = [](FakeSpeechEngine& engine) {
        engine.respond = [](const auto&) { return std::vector<SpeechResult>{{QStringLiteral("ok")}}; };
    };
    auto load = transcriber_.load();
    auto final = transcriber_.transcribe(second());
    auto english = transcriber_.translate(second());
    auto again = transcriber_.load();
    EXPECT_EQ(builder_.builds(), QStringList{turbo});
    clock_.advance(5s - 1ms);
    EXPECT_FALSE(load.isReady() || final.isReady() || english.isReady() || again.isReady());
    clock_.advance(1ms);
    EXPECT_TRUE(await(std::move(load)).ok());
    EXPECT_TRUE(await(std::move(again)).ok());
    EXPECT_EQ(await(std::move(final)).value(), QStringLiteral("ok"));
    EXPECT_EQ(await(std::move(english)).value(), QStringLiteral("ok"));
    EXPECT_EQ(builder_.builds(), QStringList{turbo});
    EXPECT_EQ(builder_.lastEngine()->calls().size(), 2U);
}

// One failing build fails its load and the final pass waiting on it with the same error, and the
// waiting pass starts no build of its own.
TEST_F(TranscriberLoadTest, AFailedLoadFailsEveryoneWhoWaitedForIt) {
    const Error failure = Error::zuvo(2, QStringLiteral("download failed"));
    builder_.failNext(failure);
    auto load = transcriber_.load();
    auto final = transcriber_.transcribe(second());
    clock_.advance(5s);
    ASSERT_TRUE(load.isReady() && final.isReady());
    const Result<void> loaded = await(std::move(load));
    const Result<QString> text = await(std::move(final));
    ASSERT_FALSE(loaded.ok() || text.ok());
    EXPECT_EQ(loaded.error(), failure);
    EXPECT_EQ(text.error(), failure);
    EXPECT_EQ(builder_.builds(), QStringList{turbo});
    EXPECT_FALSE(transcriber_.kit());
}

// Timeline: turbo starts at 0, and at 1 s the model changes and a pass and a load ask for the
// other variant. That build starts only when turbo's ends at 5 s, with the engine released first,
// and ends at 10 s. The weak pointer must then be expired, and the new engine serves the one final
// pass.
TEST_F(TranscriberLoadTest, AnotherVariantIsBuiltOnlyAfterTheLoadInFlightAndReplacesIt) {
    auto first = transcriber_.load();
    clock_.advance(1s);
    set("model", QStringLiteral("precisao"));
    auto final = transcriber_.transcribe(second());
    auto load = transcriber_.load();
    clock_.advance(4s - 1ms);
    EXPECT_EQ(builder_.builds(), QStringList{turbo}) << "no second build while one runs";
    clock_.advance(1ms);
    EXPECT_TRUE(await(std::move(first)).ok());
    const std::weak_ptr<FakeSpeechEngine> fast = builder_.lastEngine();
    EXPECT_EQ(builder_.builds(), (QStringList{turbo, precise}));
    EXPECT_FALSE(transcriber_.kit()) << "the old engine goes before the new one is built";
    clock_.advance(5s);
    ASSERT_TRUE(final.isReady());
    ASSERT_TRUE(load.isReady());
    EXPECT_TRUE(await(std::move(final)).ok());
    EXPECT_TRUE(await(std::move(load)).ok());
    EXPECT_EQ(builder_.builds(), (QStringList{turbo, precise}));
    EXPECT_EQ(transcriber_.loadedModel(), std::optional<QString>(precise));
    EXPECT_TRUE(fast.expired()) << "two variants never both stay loaded";
    EXPECT_EQ(builder_.lastEngine()->calls().size(), 1U);
}

}  // namespace

// An engine (or its builder) that throws fails its load or its pass like any error: the
// session goes on along its failure path, and the next load or pass is free to run.
TEST_F(TranscriberTest, ExceptionsOfTheEngineFailTheLoadOrThePass) {
    // The builder throws bad_alloc, so the load fails with Whisper as its domain and keeps no
    // engine. The final pass tries its own load and fails the same way.
    builder_.prepare = [](FakeSpeechEngine&) { throw std::bad_alloc(); };
    const Result<void> failedLoad = await(transcriber_.load());
    ASSERT_FALSE(failedLoad.ok());
    EXPECT_EQ(failedLoad.error().domain, QStringLiteral("Whisper"));
    EXPECT_FALSE(transcriber_.kit());
    const Result<QString> unloaded = await(transcriber_.transcribe(second()));
    EXPECT_FALSE(unloaded.ok()) << "the pass that needs the model fails with its load";

    // Loading now works but every pass throws, and the message ends up in the error description.
    // The dictionary is empty, so the final pass is not retried. The three calls are the final
    // pass, the preview and the translation.
    builder_.prepare = [](FakeSpeechEngine& engine) {
        engine.respond = [](const FakeSpeechEngine::Call&) -> FakeSpeechEngine::Reply {
            throw std::out_of_range("decoder index");
        };
    };
    ASSERT_TRUE(await(transcriber_.load()).ok()) << "a later load runs";
    const Result<QString> final = await(transcriber_.transcribe(second()));
    ASSERT_FALSE(final.ok());
    EXPECT_TRUE(final.error().description.contains(QStringLiteral("decoder index")))
        << final.error().description.toStdString();
    EXPECT_TRUE(await(transcriber_.preview(second())).isEmpty());
    EXPECT_FALSE(await(transcriber_.translate(second())).ok());
    EXPECT_EQ(builder_.lastEngine()->calls().size(), 3U);
}

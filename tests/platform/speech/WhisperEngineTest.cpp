#include "platform/speech/WhisperEngine.h"
#include "platform/speech/WhisperModelFile.h"

#include "support/Await.h"
#include "support/TempDir.h"
#include "support/WhisperModels.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

namespace {

using WhisperModelWriter::Kind;
using WhisperModelWriter::WeightType;

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Speech-like audio: bursts of a tone with noise, separated by `pause` seconds of quiet.
std::vector<float> bursts(int count, double burst, double pause) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0F, 0.01F);
    std::vector<float> out;
    for (int b = 0; b < count; ++b) {
        for (int i = 0; i < int(burst * 16000); ++i)
            out.push_back(0.3F * float(std::sin(i * 0.07)) + noise(random));
        for (int i = 0; i < int(pause * 16000); ++i)
            out.push_back(noise(random) * 0.05F);
    }
    return out;
}

DecodingOptions finalPass() {
    return DecodingOptions{};
}
DecodingOptions preview() {
    DecodingOptions o;
    o.temperatureFallbackCount = 0;
    o.chunking = DecodingOptions::Chunking::none;
    return o;
}

// One parrot model and one random model for the whole suite: loading is the slow part.
class WhisperEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        parrotPath_ = WhisperModels::make(dir_->path(), Kind::parrot);
        randomPath_ = WhisperModels::make(dir_->path(), Kind::random);
        Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(parrotPath_, {2, {}, {}});
        ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
        parrot_ = new std::shared_ptr<WhisperEngine>(opened.value());
    }
    static void TearDownTestSuite() {
        delete parrot_;
        delete dir_;
    }
    static WhisperEngine& parrot() { return **parrot_; }
    static QStringList texts(const Result<std::vector<SpeechResult>>& results) {
        QStringList out;
        for (const SpeechResult& r : results.value())
            out << r.text.trimmed();
        return out;
    }

    static inline TempDir* dir_ = nullptr;
    static inline QString parrotPath_, randomPath_;
    static inline std::shared_ptr<WhisperEngine>* parrot_ = nullptr;
};

TEST_F(WhisperEngineTest, ParrotSaysItsSentenceWhateverThePass) {
    struct Case {
        const char* name;
        DecodingOptions options;
    };
    DecodingOptions auto_ = finalPass();
    auto_.language.reset();
    auto_.detectLanguage = true;
    DecodingOptions english = preview();
    english.language = QStringLiteral("en");
    DecodingOptions translate = finalPass();
    translate.task = DecodingOptions::Task::translate;
    DecodingOptions prompted = finalPass();
    prompted.promptTokens = parrot().encode(s(" Glossário: ditado, Zuvo."));
    DecodingOptions emptyPrompt = finalPass();
    emptyPrompt.promptTokens = std::vector<int>{};
    const Case cases[] = {
        {"final", finalPass()},   {"preview", preview()},        {"auto language", auto_},      {"english", english},
        {"translate", translate}, {"glossary prompt", prompted}, {"empty prompt", emptyPrompt},
    };
    const std::vector<float> audio = bursts(2, 0.8, 0.4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::vector<SpeechResult>> results = await(parrot().transcribe(audio, c.options));
        ASSERT_TRUE(results.ok()) << results.error().description.toStdString();
        EXPECT_EQ(texts(results), QStringList{s(WhisperModels::sentence)});
    }
}

// The wiring survives quantization: the benchmarks' turbo-sized parrot is a q5_0 file.
TEST_F(WhisperEngineTest, QuantizedParrotsSayTheSentenceToo) {
    TempDir dir;
    for (WeightType weights : {WeightType::q5_0, WeightType::q8_0}) {
        SCOPED_TRACE(int(weights));
        const QString path = WhisperModels::make(dir.path(), Kind::parrot, weights);
        ASSERT_FALSE(path.isEmpty());
        Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(path, {2, {}, {}});
        ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
        const Result<std::vector<SpeechResult>> results =
            await(opened.value()->transcribe(bursts(2, 0.8, 0.4), finalPass()));
        ASSERT_TRUE(results.ok()) << results.error().description.toStdString();
        EXPECT_EQ(texts(results), QStringList{s(WhisperModels::sentence)});
    }
}

// A window whose no-speech probability is above the threshold is silence, however sure the
// decode of its text is (whisper.cpp alone would keep a confident decode).
TEST_F(WhisperEngineTest, WindowsLikelyToBeSilenceGiveNoText) {
    TempDir dir;
    WhisperModelWriter::Model model;
    model.kind = Kind::parrot;
    model.sentence = WhisperModels::sentence;
    model.noSpeech = true;
    const QString path = dir.file(QStringLiteral("quiet-parrot.bin"));
    ASSERT_EQ(WhisperModelWriter::write(path.toStdString(), model), "");
    Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(path, {2, {}, {}});
    ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
    WhisperEngine& quiet = *opened.value();

    // The generated model puts the probability near 0.8.
    DecodingOptions lenient = finalPass();
    lenient.noSpeechThreshold = 0.9F;
    DecodingOptions prompted = finalPass();
    prompted.promptTokens = quiet.encode(s(" Glossário: ditado."));
    const QString sentence = s(WhisperModels::sentence);
    struct Case {
        const char* name;
        WhisperEngine* engine;
        DecodingOptions options;
        std::vector<float> audio;
        QStringList texts;
    };
    const Case cases[] = {
        {"final pass", &quiet, finalPass(), bursts(2, 0.8, 0.4), {QString()}},
        {"preview", &quiet, preview(), bursts(2, 0.8, 0.4), {QString()}},
        {"with a prompt", &quiet, prompted, bursts(2, 0.8, 0.4), {QString()}},
        {"every piece of long audio", &quiet, finalPass(), bursts(25, 2.0, 1.0), QStringList(3, QString())},
        // Below the threshold the text stays: the decode itself is confident.
        {"threshold above the probability", &quiet, lenient, bursts(2, 0.8, 0.4), {sentence}},
        {"model that hears speech", &parrot(), finalPass(), bursts(2, 0.8, 0.4), {sentence}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::vector<SpeechResult>> results = await(c.engine->transcribe(c.audio, c.options));
        ASSERT_TRUE(results.ok()) << results.error().description.toStdString();
        EXPECT_EQ(texts(results), c.texts);
    }
}

TEST_F(WhisperEngineTest, FinalPassesDecodeEachPieceOfLongAudio) {
    // 75 s of speech with pauses: three pieces of at most 30 s, one result each.
    const std::vector<float> audio = bursts(25, 2.0, 1.0);
    const Result<std::vector<SpeechResult>> final = await(parrot().transcribe(audio, finalPass()));
    ASSERT_TRUE(final.ok());
    EXPECT_EQ(texts(final), QStringList(3, s(WhisperModels::sentence)));
    // A preview is never cut: whisper's own 30 s windows give one text.
    const Result<std::vector<SpeechResult>> quick = await(parrot().transcribe(audio, preview()));
    ASSERT_TRUE(quick.ok());
    EXPECT_EQ(quick.value().size(), 1U);
}

TEST_F(WhisperEngineTest, EmptyAudioGivesOneEmptyResult) {
    const Result<std::vector<SpeechResult>> results = await(parrot().transcribe({}, finalPass()));
    ASSERT_TRUE(results.ok());
    EXPECT_EQ(texts(results), QStringList{QString()});
}

TEST_F(WhisperEngineTest, UnknownLanguageFallsBackToDetection) {
    DecodingOptions o = finalPass();
    o.language = QStringLiteral("klingon");
    const Result<std::vector<SpeechResult>> results = await(parrot().transcribe(bursts(1, 1, 0), o));
    ASSERT_TRUE(results.ok());
    EXPECT_EQ(texts(results), QStringList{s(WhisperModels::sentence)});
}

TEST_F(WhisperEngineTest, TokenizerUsesTheModelVocabulary) {
    EXPECT_EQ(parrot().specialTokenBegin(), 50257);
    EXPECT_TRUE(parrot().hasTokenizer());
    // Pieces of the parrot's sentence are whole tokens; other text falls back to bytes.
    const std::vector<int> word = parrot().encode(s(" teste"));
    ASSERT_EQ(word.size(), 1U);
    EXPECT_GE(word[0], 256);
    const std::vector<int> bytes = parrot().encode(s("ç"));
    EXPECT_EQ(bytes, (std::vector<int>{0xC3, 0xA7}));
    for (int id : parrot().encode(s(" Glossário: CAPI, Meta Ads, funil.")))
        EXPECT_LT(id, 50257);
    // A huge term is tokenized piece by piece instead of overflowing the stack.
    const std::vector<int> huge = parrot().encode(QString(50000, QLatin1Char('a')));
    EXPECT_GE(huge.size(), 250U);
}

// A cut the engine names lies at most one piece before the position asked for, and the
// text from it encodes to the last ids of the whole text.
TEST_F(WhisperEngineTest, EncodingFromACutGivesTheLastIdsOfTheWholeText) {
    QString run;  // no spaces: pieces of about 200 bytes, their lengths set by the characters
    for (int i = 0; i < 3000; ++i)
        run += s(i % 5 == 0 ? "\xC3\xA9" : i % 11 == 0 ? "\xE4\xB8\xAD" : i % 13 == 0 ? "\xF0\x9F\x99\x82" : "ab");
    QString glossary = s(" Gloss\xC3\xA1rio: ");
    for (int i = 0; i < 400; ++i)
        glossary += QStringLiteral("termo%1, Meta Ads, ").arg(i);
    const QString texts[] = {glossary + run + QStringLiteral("."), run, run + QStringLiteral("  fim  ") + run,
                             QString(600, QLatin1Char(' '))};
    for (const QString& text : texts) {
        const std::vector<int> whole = parrot().encode(text);
        for (qsizetype position : {qsizetype(0), qsizetype(1), text.size() / 3, text.size() / 2 + 1, text.size() - 250,
                                   text.size() - 1, text.size()}) {
            SCOPED_TRACE(QStringLiteral("%1 of %2").arg(position).arg(text.size()).toStdString());
            const qsizetype cut = parrot().encodeCut(text, position);
            ASSERT_LE(cut, position);
            EXPECT_LE(position - cut, 203);
            const std::vector<int> tail = parrot().encode(text.sliced(cut));
            ASSERT_LE(tail.size(), whole.size());
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.end() - std::ssize(tail)));
        }
    }
}

TEST_F(WhisperEngineTest, RandomWeightsStillGiveValidText) {
    Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(randomPath_, {2, {}, {}});
    ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
    bool replaced = false;
    // Previews only: a final pass over garbage tries every fallback temperature, slowly.
    for (const std::vector<float>& audio : {bursts(3, 1.0, 0.5), bursts(1, 4.0, 0.0)}) {
        const Result<std::vector<SpeechResult>> results = await(opened.value()->transcribe(audio, preview()));
        ASSERT_TRUE(results.ok());
        for (const SpeechResult& r : results.value()) {
            EXPECT_EQ(QString::fromUtf8(r.text.toUtf8()), r.text);
            EXPECT_FALSE(r.text.contains(QChar(0))) << "no NUL from byte tokens";
            replaced = replaced || r.text.contains(QChar::ReplacementCharacter);
        }
    }
    // The generated vocabulary holds lone UTF-8 lead bytes: garbage must have hit some.
    EXPECT_TRUE(replaced);
}

TEST_F(WhisperEngineTest, BadFilesAreRefusedAtOpen) {
    TempDir dir;
    const QString f32 = WhisperModels::make(dir.path(), Kind::random, WeightType::f32);
    QFile good(parrotPath_);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    auto write = [&](const char* name, const QByteArray& data) {
        QFile f(dir.file(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    QByteArray badMagic = bytes;
    badMagic[0] = 'x';
    QByteArray hugeVocab = bytes;
    const qint32 count = 0x7fffffff;
    // The vocabulary count sits after the 12-value header and the 128 x 201 mel filters.
    hugeVocab.replace(12 * 4 + 8 + 128 * 201 * 4, 4, reinterpret_cast<const char*>(&count), 4);
    struct Case {
        const char* name;
        QString path;
    } cases[] = {
        {"all f32", f32},
        {"missing", dir.file(QStringLiteral("nothing.bin"))},
        {"empty", write("empty.bin", {})},
        {"not a model", write("text.bin", QByteArrayLiteral("<html>Not Found</html>"))},
        {"bad magic", write("magic.bin", badMagic)},
        {"header only", write("header.bin", bytes.left(48))},
        {"cut in the vocabulary", write("vocab.bin", bytes.left(200000))},
        {"cut in a tensor", write("tensor.bin", bytes.left(bytes.size() - 1000))},
        {"impossible vocabulary count", write("count.bin", hugeVocab)},
        {"tensors missing", write("short.bin", bytes.left(bytes.size() / 2))},
        {"extra bytes", write("long.bin", bytes + QByteArray(10, '\1'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(c.path, {});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().domain, QStringLiteral("Whisper"));
        EXPECT_FALSE(opened.error().description.isEmpty());
    }
    // The intact file passes the same check.
    const Result<WhisperModelFile::Info> info = WhisperModelFile::inspect(parrotPath_);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value().tensors, 11 + 15 * 2 + 24 * 2);
    EXPECT_EQ(info.value().fileType, 1);
}

// Files that load and then can never give text are refused where they are opened, with the
// reason, like damaged ones: weights that are not numbers, and a decoder too short for a
// window.
TEST_F(WhisperEngineTest, ModelsThatCannotGiveTextAreRefusedAtOpen) {
    using WhisperModels::NotANumber;
    TempDir dir;
    const QString q8 = WhisperModels::make(dir.path(), Kind::parrot, WeightType::q8_0);
    WhisperModelWriter::Model shortContext;
    shortContext.kind = Kind::random;
    shortContext.dimensions = WhisperModelWriter::dimensionsOf(Kind::random);
    shortContext.dimensions->textContext = 10;
    const QString shortPath = dir.file(QStringLiteral("short-context.bin"));
    ASSERT_EQ(WhisperModelWriter::write(shortPath.toStdString(), shortContext), "");
    const auto written = [&](const char* name, const QByteArray& bytes) {
        EXPECT_FALSE(bytes.isEmpty()) << name;
        QFile f(dir.file(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    struct Case {
        const char* name;
        QString path;
        const char* reason;
    } cases[] = {
        {"a mel filter", written("mel.bin", WhisperModels::withNotANumber(parrotPath_, NotANumber::melFilter)),
         "finitos"},
        {"the token embedding",
         written("embedding.bin", WhisperModels::withNotANumber(parrotPath_, NotANumber::tokenEmbedding)), "finitos"},
        {"a block's scale", written("scale.bin", WhisperModels::withNotANumber(q8, NotANumber::blockScale)), "finitos"},
        {"a text context of 10", shortPath, "contexto de texto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(c.path, {2, {}, {}});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().domain, QStringLiteral("Whisper"));
        EXPECT_TRUE(opened.error().description.contains(QLatin1String(c.reason)))
            << opened.error().description.toStdString();
        EXPECT_TRUE(opened.error().description.contains(c.path));
    }
    // The same files, intact, give text.
    for (const QString& intact : {parrotPath_, q8}) {
        const Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(intact, {2, {}, {}});
        ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
    }
}

// Tensor sizes are multiplied out without wrapping: a size past 64 bits is refused, not
// taken for an empty tensor.
TEST_F(WhisperEngineTest, TensorSizesPastSixtyFourBitsAreRefused) {
    QFile good(parrotPath_);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    // The file ends with decoder.ln.bias: a header of 3 + 1 values, its name, 64 f32 values.
    const QByteArray name = QByteArrayLiteral("decoder.ln.bias");
    const QByteArray body = bytes.left(bytes.size() - (4 * 4 + name.size() + 64 * 4));
    auto withLastTensor = [&](std::vector<qint32> dims, qint32 type) {
        QByteArray out = body;
        auto put = [&out](qint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        put(qint32(dims.size()));
        put(qint32(name.size()));
        put(type);
        for (qint32 d : dims)
            put(d);
        return out + name;
    };
    TempDir dir;
    struct Case {
        const char* name;
        QByteArray file;
    } cases[] = {
        {"element count wraps to zero", withLastTensor({1 << 24, 1 << 24, 1 << 24}, 0)},
        {"byte size wraps to zero", withLastTensor({1 << 24, 1 << 24, 1 << 14}, 0)},
        {"huge size within 64 bits", withLastTensor({1 << 24, 1 << 24, 1}, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(dir.file(QStringLiteral("huge.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.file);
        f.close();
        const Result<WhisperModelFile::Info> info = WhisperModelFile::inspect(f.fileName());
        EXPECT_FALSE(info.ok());
    }
    // The same surgery with the real size gives the intact file back.
    EXPECT_EQ(withLastTensor({64}, 0) + bytes.right(64 * 4), bytes);
}

// The threads of this process whose CPU affinity is exactly `allowed`.
int threadsAllowedOnly(const QByteArray& allowed) {
    int count = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Cpus_allowed_list:") && line.mid(18).trimmed() == allowed)
                ++count;
    }
    return count;
}

// With the thread count left to the engine, every step of a pass keeps to the pass's own
// count: on one allowed core, no step starts helper threads (ggml's default would be four).
TEST_F(WhisperEngineTest, PassOnOneCoreStartsNoHelperThreads) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &mine))
        ++core;
    ASSERT_LT(core, CPU_SETSIZE);
    const QByteArray allowed = QByteArray::number(core);
    int before = 0, after = 0;
    Result<std::vector<SpeechResult>> results = Error{};
    // The threads a thread starts inherit its affinity: the engine's worker and any helper
    // of a pass are counted by it.
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            return;
        before = threadsAllowedOnly(allowed);
        Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(parrotPath_, {0, {}, {}});
        if (!opened) {
            results = opened.error();
            return;
        }
        const std::vector<float> audio = bursts(2, 0.8, 0.4);
        results = opened.value()->decode(audio, WhisperPass::plan(finalPass(), audio, {}));
        after = threadsAllowedOnly(allowed);
    });
    pinned.join();
    ASSERT_GT(before, 0) << "the pinned thread";
    ASSERT_TRUE(results.ok()) << results.error().description.toStdString();
    // A window of speech: the no-speech step ran too.
    EXPECT_EQ(texts(results), QStringList{s(WhisperModels::sentence)});
    EXPECT_LE(after - before, 1) << "no more than the engine's worker";
}

TEST_F(WhisperEngineTest, DecodingRunsOffTheCallersThread) {
    // Two passes queued at once both complete, one after the other, on the worker.
    auto first = parrot().transcribe(bursts(1, 1, 0), preview());
    auto second = parrot().transcribe(bursts(1, 1, 0), preview());
    EXPECT_FALSE(first.isReady()) << "the caller's thread never decodes";
    EXPECT_TRUE(await(std::move(first)).ok());
    EXPECT_TRUE(await(std::move(second)).ok());
}

// The work memory outlives a pass by the engine's keep time, and a pass asked for while the
// engine waits to give it back starts at once, on the memory still held.
TEST_F(WhisperEngineTest, WorkMemoryIsGivenBackWhenIdleAndMadeAgainForTheNextPass) {
    auto releasedWithin = [](WhisperEngine& engine, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (engine.holdsState() && waited.elapsed() < ms)
            QThread::msleep(20);
        return !engine.holdsState();
    };
    {
        WhisperEngine::Options keepLong{2, {}, {}};
        keepLong.keepState = std::chrono::hours(1);
        Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(parrotPath_, keepLong);
        ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
        for (int pass = 0; pass < 3; ++pass) {
            const Result<std::vector<SpeechResult>> results =
                await(opened.value()->transcribe(bursts(1, 1, 0), preview()));
            ASSERT_TRUE(results.ok());
            EXPECT_EQ(texts(results), QStringList{s(WhisperModels::sentence)});
            EXPECT_TRUE(opened.value()->holdsState());
        }
        // Closing does not wait out the hour.
    }
    WhisperEngine::Options keepShort{2, {}, {}};
    keepShort.keepState = std::chrono::milliseconds(300);
    Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(parrotPath_, keepShort);
    ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
    WhisperEngine& engine = *opened.value();
    EXPECT_TRUE(releasedWithin(engine, 10000)) << "after the warm-up";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Result<std::vector<SpeechResult>> results = await(engine.transcribe(bursts(2, 0.8, 0.4), finalPass()));
        ASSERT_TRUE(results.ok()) << results.error().description.toStdString();
        EXPECT_EQ(texts(results), QStringList{s(WhisperModels::sentence)});
        EXPECT_TRUE(releasedWithin(engine, 10000)) << "after a pass";
    }
}

}  // namespace

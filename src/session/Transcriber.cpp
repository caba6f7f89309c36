#include "session/Transcriber.h"

#include "platform/base/BoundedTask.h"
#include "text/Settings.h"
#include "text/Trim.h"

#include <QCoroFuture>
#include <QMutex>
#include <QtConcurrent>

#include <chrono>
#include <coroutine>
#include <exception>
#include <utility>

namespace {

// How long a pass may take before it counts as failed: far beyond what decoding costs on a
// slow machine (with every fallback), so only an engine that hangs meets it.
std::chrono::milliseconds passBound(std::size_t samples) {
    return std::chrono::milliseconds(120000) + std::chrono::milliseconds(samples * 10000 / 16000);
}

QString described(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("exceção desconhecida");
    }
}

// The glossary prompt's ordinary ids, of which only the last ones are kept. Only a tail of
// the text is encoded (a term can be megabytes long), cut where the tokenizer cuts so the
// ids come out as for the whole text, and grown until it gives enough ids or is all of it.
std::vector<int> glossaryPrompt(const SpeechEngine& kit, const QStringList& terms) {
    const QString text = QStringLiteral(" Glossário: ") +
                         terms.mid(0, Transcriber::glossaryTermLimit).join(QStringLiteral(", ")) + QLatin1Char('.');
    const int boundary = kit.specialTokenBegin();
    constexpr auto kept = std::size_t{Transcriber::glossaryTokenLimit};
    std::vector<int> ordinary;
    for (qsizetype span = 1024;; span *= 4) {
        const qsizetype cut = span >= text.size() ? 0 : kit.encodeCut(text, text.size() - span);
        ordinary.clear();
        for (int id : kit.encode(text.sliced(cut)))
            if (id < boundary)
                ordinary.push_back(id);
        if (cut == 0 || ordinary.size() >= kept)
            break;
    }
    if (ordinary.size() > kept)
        ordinary.erase(ordinary.begin(), ordinary.end() - std::ptrdiff_t{kept});
    return ordinary;
}

// The prompt of the last glossary, kept for the engine and the terms it was worked out for:
// they stay the same from pass to pass until the vocabulary or the model changes.
std::vector<int> keptGlossaryPrompt(const std::shared_ptr<SpeechEngine>& kit, QStringList terms) {
    static QMutex mutex;
    static std::weak_ptr<SpeechEngine> engine;
    static QStringList forTerms;
    static std::vector<int> ids;
    terms = terms.mid(0, Transcriber::glossaryTermLimit);
    const QMutexLocker lock(&mutex);
    if (engine.lock() != kit || forTerms != terms) {
        ids = glossaryPrompt(*kit, terms);
        engine = kit;
        forTerms = std::move(terms);
    }
    return ids;
}

}  // namespace

Transcriber::Transcriber(SpeechEngineBuilder& builder) : builder_(builder) {}

// A build in flight: the variant it makes, its outcome once known, and the callers
// suspended until then.
struct Transcriber::PendingLoad {
    QString variant;
    std::optional<Result<void>> outcome;
    std::vector<std::coroutine_handle<>> waiters;

    struct Wait {
        PendingLoad* load;  // kept alive by the waiting coroutine
        bool await_ready() const noexcept { return load->outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) const { load->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    // Resumes every waiter, in the order they came, inside this call.
    void finish(const Result<void>& result) {
        outcome = result;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            waiter.resume();
    }
};

QCoro::Task<Result<void>> Transcriber::load() {
    for (;;) {
        const QString name = Settings::modelName();
        if (kit_ && loadedModel_ && *loadedModel_ == name)
            co_return Result<void>{};
        if (!pending_) {
            QCoro::Task<Result<void>> building = build(name);
            co_return co_await building;
        }
        // One build at a time: a second one of the same variant would fetch and load the
        // same file again, one of another variant would keep two models in memory.
        const std::shared_ptr<PendingLoad> running = pending_;
        co_await PendingLoad::Wait{running.get()};
        if (running->variant == name)
            co_return *running->outcome;
        // Another variant was being built: look again now that it is there.
    }
}

QCoro::Task<Result<void>> Transcriber::build(QString name) {
    const auto running = std::make_shared<PendingLoad>();
    running->variant = name;
    pending_ = running;
    // The old engine goes before the new one is built: two large models never coexist.
    kit_.reset();
    // An engine that throws while it is built fails the load like any error: the waiters
    // must hear of it, and the next load must be free to start.
    std::optional<Result<std::shared_ptr<SpeechEngine>>> attempt;
    std::exception_ptr thrown;
    try {
        QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> building = builder_.build(name);
        attempt.emplace(co_await building);
    } catch (...) {
        thrown = std::current_exception();
    }
    Result<std::shared_ptr<SpeechEngine>> built =
        attempt ? std::move(*attempt)
                : Result<std::shared_ptr<SpeechEngine>>(
                      Error::whisper(6, QStringLiteral("o modelo de voz falhou ao carregar: ") + described(thrown)));
    Result<void> outcome;
    if (built) {
        kit_ = std::move(built).value();
        loadedModel_ = name;
    } else {
        outcome = built.error();
    }
    // Cleared first: a waiter that wants another variant starts its build from here.
    pending_.reset();
    running->finish(outcome);
    co_return outcome;
}

QCoro::Task<Result<QString>> Transcriber::transcribe(std::vector<float> samples) {
    if (Result<void> loaded = co_await load(); !loaded)
        co_return loaded.error();
    // Another load may have cleared the engine meanwhile.
    std::shared_ptr<SpeechEngine> kit = kit_;
    if (!kit)
        co_return QString();
    QCoro::Task<DecodingOptions> made = makeOptions(true, kit);
    DecodingOptions options = co_await made;
    QCoro::Task<Result<QString>> first = run(kit, samples, options);
    Result<QString> text = co_await first;
    if (!text || !text.value().isEmpty() || !options.promptTokens)
        co_return text;
    // Nothing came out with the glossary: a prompt can push Whisper into silence.
    options.promptTokens.reset();
    QCoro::Task<Result<QString>> again = run(kit, std::move(samples), std::move(options));
    co_return co_await again;
}

QCoro::Task<QString> Transcriber::preview(std::vector<float> samples) {
    std::shared_ptr<SpeechEngine> kit = kit_;
    if (!kit || !loadedModel_ || *loadedModel_ != Settings::modelName())
        co_return QString();
    QCoro::Task<DecodingOptions> made = makeOptions(false, kit);
    DecodingOptions options = co_await made;
    QCoro::Task<Result<QString>> ran = run(kit, std::move(samples), std::move(options));
    Result<QString> text = co_await ran;
    co_return text ? std::move(text).value() : QString();
}

QCoro::Task<Result<QString>> Transcriber::translate(std::vector<float> samples) {
    if (Result<void> loaded = co_await load(); !loaded)
        co_return loaded.error();
    std::shared_ptr<SpeechEngine> kit = kit_;
    if (!kit)
        co_return QString();
    QCoro::Task<DecodingOptions> made = makeOptions(true, kit);
    DecodingOptions options = co_await made;
    options.task = DecodingOptions::Task::translate;
    options.promptTokens.reset();
    QCoro::Task<Result<QString>> ran = run(kit, std::move(samples), std::move(options));
    co_return co_await ran;
}

QCoro::Task<DecodingOptions> Transcriber::makeOptions(bool final, std::shared_ptr<SpeechEngine> kit) const {
    DecodingOptions o;
    o.verbose = false;
    o.task = DecodingOptions::Task::transcribe;
    const QString language = Settings::d().string(QStringLiteral("language")).value_or(QStringLiteral("pt"));
    o.detectLanguage = language == QLatin1String("auto");
    o.language = o.detectLanguage ? std::nullopt : std::optional<QString>(language);
    o.temperature = 0.0F;
    o.temperatureIncrementOnFallback = 0.2F;
    o.temperatureFallbackCount = final ? 5 : 0;
    o.sampleLength = kit->maxTokenContext();
    o.topK = 5;
    o.usePrefillPrompt = true;
    o.skipSpecialTokens = true;
    o.withoutTimestamps = true;
    o.wordTimestamps = false;
    o.maxInitialTimestamp.reset();
    o.windowSeekLimit.reset();
    o.clipTimestamps.clear();
    o.windowClipTime = 1.0F;
    o.prefixTokens.reset();
    o.suppressBlank = false;
    o.suppressTokens.clear();
    o.compressionRatioThreshold = 2.4F;
    o.logProbThreshold = -1.0F;
    o.firstTokenLogProbThreshold = -1.5F;
    o.noSpeechThreshold = 0.6F;
    o.concurrentWorkerCount.reset();
    o.chunking = final ? DecodingOptions::Chunking::voiceActivity : DecodingOptions::Chunking::none;

    // The user's vocabulary steers the decoder as a glossary prompt; a tokenizer that throws
    // leaves the pass without one.
    QStringList terms = Settings::terms();
    if (terms.isEmpty() || !kit->hasTokenizer())
        co_return o;
    QFuture<std::vector<int>> prompt =
        QtConcurrent::run([kit, terms = std::move(terms)] { return keptGlossaryPrompt(kit, terms); });
    try {
        o.promptTokens = co_await prompt;
    } catch (...) {
        o.promptTokens.reset();
    }
    co_return o;
}

QCoro::Task<Result<QString>> Transcriber::run(std::shared_ptr<SpeechEngine> kit,
                                              std::vector<float> samples,
                                              DecodingOptions options) {
    // Whatever the engine does (throws, never completes), the pass ends, as a failure.
    const std::chrono::milliseconds bound = passBound(samples.size());
    QCoro::Task<Result<std::vector<SpeechResult>>> transcribed =
        kit->transcribe(std::move(samples), std::move(options));
    QCoro::Task<Result<std::vector<SpeechResult>>> bounded =
        BoundedTask::within(std::move(transcribed), bound, QStringLiteral("transcrição"));
    Result<std::vector<SpeechResult>> results = co_await bounded;
    if (!results)
        co_return results.error();
    QStringList texts;
    for (const SpeechResult& r : results.value())
        texts << r.text;
    QString joined = texts.join(QLatin1Char(' '));
    // One left-to-right pass: three spaces become two, four become two.
    joined.replace(QStringLiteral("  "), QStringLiteral(" "));
    co_return Trim::whitespaceAndNewlines(joined);
}

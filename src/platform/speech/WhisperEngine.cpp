#include "platform/speech/WhisperEngine.h"

#include "platform/speech/ComputeBackends.h"
#include "platform/speech/EngineLog.h"
#include "platform/speech/WhisperModelFile.h"
#include "platform/speech/WidenedModelStream.h"

#include <whisper.h>

#include <QCoroFuture>
#include <QThread>
#include <QtConcurrent>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

namespace {

// whisper.cpp's tokenizer is given the text in pieces, each a word with its leading space
// and at most about 200 bytes of UTF-8: its regular expression recurses per character and
// would overflow the stack on one huge term. Calls `onStart` with the start of every piece
// after `from` (itself a piece start: 0 or a space) up to `until`; the pieces are encoded
// on their own, so the ids from any piece start on do not depend on the text before it.
template <typename OnStart>
void pieceStarts(QStringView text, qsizetype from, qsizetype until, OnStart onStart) {
    constexpr qsizetype longest = 200;
    qsizetype bytes = 0;
    for (qsizetype i = from; i < until;) {
        const char16_t u = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (bytes > 0 && (u == u' ' || bytes >= longest)) {
            onStart(i);
            bytes = 0;
        }
        // The UTF-8 length of this character; a lone surrogate is written as one byte.
        bytes += pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 1 : 3;
        i += pair ? 2 : 1;
    }
}

// The probability that the window whisper_full decoded last holds no speech: the model's
// score for "no speech" right after the start of transcript (after the prompt, when there
// is one), where Whisper was trained to put it. Decodes against that window's encoding,
// with the pass's own thread count (0 would be ggml's default of four, whatever the cores).
std::optional<float> noSpeechProbability(whisper_context* context,
                                         whisper_state* state,
                                         const std::vector<int>& prompt,
                                         int threads) {
    std::vector<whisper_token> tokens;
    if (!prompt.empty()) {
        // The same previous-text context whisper_full gave the window.
        tokens.push_back(whisper_token_prev(context));
        const std::size_t keep = std::min(prompt.size(), std::size_t(whisper_n_text_ctx(context) / 2));
        tokens.insert(tokens.end(), prompt.end() - std::ptrdiff_t(keep), prompt.end());
    }
    tokens.push_back(whisper_token_sot(context));
    if (whisper_decode_with_state(context, state, tokens.data(), int(tokens.size()), 0, threads) != 0)
        return std::nullopt;
    // Only the last token's row of logits is computed.
    const std::size_t vocabulary = std::size_t(whisper_n_vocab(context));
    const float* logits = whisper_get_logits_from_state(state) + (tokens.size() - 1) * vocabulary;
    const float top = *std::max_element(logits, logits + vocabulary);
    double sum = 0.0;
    for (std::size_t i = 0; i < vocabulary; ++i)
        sum += std::exp(double(logits[i] - top));
    return float(std::exp(double(logits[whisper_token_nosp(context)] - top)) / sum);
}

// Whether the model can give text at all, against the encoding of the window decoded last:
// the start of a transcript (start, a language, transcription, no timestamps) must give
// finite scores for every token. NaN or infinite weights anywhere on the way (the mel
// filters, the encoder, the decoder, the token embedding, a quantized block's scale) load
// without a complaint and then decode nothing, every time. The reason when it cannot.
std::optional<QString> cannotSpeak(whisper_context* context, whisper_state* state, int threads) {
    const int language = whisper_lang_id("en");
    const whisper_token start[] = {whisper_token_sot(context), whisper_token_lang(context, language < 0 ? 0 : language),
                                   whisper_token_transcribe(context), whisper_token_not(context)};
    if (whisper_decode_with_state(context, state, start, int(std::size(start)), 0, threads) != 0)
        return QStringLiteral("o decodificador não leu o início de uma transcrição");
    const int vocabulary = whisper_n_vocab(context);
    const float* logits = whisper_get_logits_from_state(state) + std::size_t(std::size(start) - 1) * vocabulary;
    const int bad = int(std::count_if(logits, logits + vocabulary, [](float v) { return !std::isfinite(v); }));
    if (bad > 0)
        return QStringLiteral("%1 de %2 pontuações do decodificador não são números finitos").arg(bad).arg(vocabulary);
    return std::nullopt;
}

}  // namespace

namespace {

// whisper.cpp reading the file that was opened and checked, instead of opening its path
// again (whatever sits there by then). Like a stream, it is at its end once a read asked
// for more than was left; `failed` tells a read that failed before the end.
struct CheckedFile {
    QFile& file;
    bool failed = false;
    bool pastEnd = false;

    std::size_t read(void* out, std::size_t size) {
        const qint64 got = std::max<qint64>(file.read(static_cast<char*>(out), qint64(size)), 0);
        if (std::size_t(got) < size) {
            failed = failed || !file.atEnd();
            pastEnd = true;
            std::memset(static_cast<char*>(out) + got, 0, size - std::size_t(got));
        }
        return std::size_t(got);
    }
    whisper_model_loader loader() {
        whisper_model_loader loader{};
        loader.context = this;
        loader.read = [](void* self, void* out, std::size_t size) {
            return static_cast<CheckedFile*>(self)->read(out, size);
        };
        loader.eof = [](void* self) { return static_cast<CheckedFile*>(self)->pastEnd; };
        loader.close = [](void*) {};
        return loader;
    }
};

}  // namespace

void WhisperEngine::ContextDeleter::operator()(whisper_context* context) const {
    whisper_free(context);
}

void WhisperEngine::StateDeleter::operator()(whisper_state* state) const {
    whisper_free_state(state);
}

WhisperEngine::WhisperEngine(std::unique_ptr<whisper_context, ContextDeleter> context, Options options)
    : context_(std::move(context)), options_(options) {
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
}

WhisperEngine::~WhisperEngine() {
    {
        const std::lock_guard lock(waiting_);
        closing_ = true;
    }
    wakeRelease_.notify_all();
    worker_.waitForDone();
}

Result<std::shared_ptr<WhisperEngine>> WhisperEngine::open(const QString& path, Options options) {
    // One log callback for whisper and llama: both set ggml's single one.
    EngineLog::install();
    ComputeBackends::load();

    // Widened weights are larger: the check counts them as they will be allocated.
    const bool widen = options.widenWeights.value_or(ComputeBackends::hasMatrixTiles());
    // The file checked is the file loaded, widened or not: it stays open from the check on.
    QFile file;
    Result<WhisperModelFile::Info> info =
        WhisperModelFile::inspect(file, path, WhisperModelFile::machineMemory(), widen);
    if (!info)
        return info.error();
    // Not a number anywhere makes a model that never gives text, and with ggml's assertions
    // compiled in, one that stops the process: such a file is not loaded at all.
    if (const std::optional<QString> why = WhisperModelFile::firstNonFinite(file, info.value()))
        return Error::whisper(4, QStringLiteral("o modelo %1 não pode dar texto: %2").arg(path, *why));
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = true;
    std::unique_ptr<whisper_context, ContextDeleter> context;
    if (widen && WidenedModelStream::applies(info.value())) {
        WidenedModelStream stream(file, info.value());
        whisper_model_loader loader = stream.loader();
        context.reset(whisper_init_with_params_no_state(&loader, params));
        if (context && stream.failed())
            return Error::whisper(4, QStringLiteral("não consegui ler o modelo ") + path);
    } else {
        CheckedFile checked{file};
        whisper_model_loader loader = checked.loader();
        if (file.seek(0))
            context.reset(whisper_init_with_params_no_state(&loader, params));
        if (context && (checked.failed || file.size() != info.value().fileSize))
            return Error::whisper(4, QStringLiteral("não consegui ler o modelo ") + path);
    }
    if (!context)
        return Error::whisper(4, QStringLiteral("whisper.cpp não carregou ") + path);
    std::shared_ptr<WhisperEngine> engine(new WhisperEngine(std::move(context), options));

    // Warm-up: a second of near silence, decoded as cheaply as a preview.
    DecodingOptions warm;
    warm.temperatureFallbackCount = 0;
    warm.sampleLength = 4;
    warm.chunking = DecodingOptions::Chunking::none;
    const std::vector<float> quiet(16000, 0.0F);
    if (Result<std::vector<SpeechResult>> done = engine->decode(quiet, WhisperPass::plan(warm, quiet, {})); !done)
        return done.error();
    if (const std::optional<QString> why = engine->cannotGiveText())
        return Error::whisper(4, QStringLiteral("o modelo %1 não pode dar texto: %2").arg(path, *why));
    engine->releaseWhenIdle();
    return engine;
}

std::vector<int> WhisperEngine::encode(const QString& text) const {
    std::vector<int> ids;
    std::vector<whisper_token> buffer(256);
    auto encodePiece = [&](qsizetype from, qsizetype to) {
        const QByteArray word = QStringView(text).sliced(from, to - from).toUtf8();
        int n = whisper_tokenize(context_.get(), word.constData(), buffer.data(), int(buffer.size()));
        if (n < 0) {
            buffer.resize(std::size_t(-n));
            n = whisper_tokenize(context_.get(), word.constData(), buffer.data(), int(buffer.size()));
        }
        if (n > 0)
            ids.insert(ids.end(), buffer.begin(), buffer.begin() + n);
    };
    qsizetype begin = 0;
    pieceStarts(text, 0, text.size(), [&](qsizetype start) {
        encodePiece(begin, start);
        begin = start;
    });
    if (begin < text.size())
        encodePiece(begin, text.size());
    return ids;
}

qsizetype WhisperEngine::encodeCut(const QString& text, qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, text.size());
    if (position == 0)
        return 0;
    // Every space starts a piece; from the last one on, count up to the position.
    qsizetype cut = std::max<qsizetype>(0, text.lastIndexOf(QLatin1Char(' '), position));
    pieceStarts(text, cut, std::min(position + 1, text.size()), [&](qsizetype start) {
        if (start <= position)
            cut = start;
    });
    return cut;
}

int WhisperEngine::specialTokenBegin() const {
    return whisper_token_eot(context_.get());
}

QCoro::Task<Result<std::vector<SpeechResult>>> WhisperEngine::transcribe(std::vector<float> samples,
                                                                         DecodingOptions options) {
    // The future is made in its own statement: GCC 12 mishandles temporaries that live
    // across a co_await.
    const WhisperPass::Tuning tuning = options_.tuning;
    passWanted();
    QFuture<Result<std::vector<SpeechResult>>> done =
        QtConcurrent::run(&worker_, [this, samples = std::move(samples), options = std::move(options), tuning] {
            // whisper.cpp throws what its containers throw (memory it cannot get): a failed
            // pass, not an exception for the caller.
            try {
                return decode(samples, WhisperPass::plan(options, samples, tuning));
            } catch (const std::exception& e) {
                return Result<std::vector<SpeechResult>>(Error::whisper(
                    5, QStringLiteral("whisper.cpp falhou ao transcrever: ") + QString::fromLocal8Bit(e.what())));
            }
        });
    Result<std::vector<SpeechResult>> results = co_await done;
    releaseWhenIdle();
    co_return results;
}

void WhisperEngine::passWanted() {
    {
        const std::lock_guard lock(waiting_);
        ++passesWanted_;
    }
    wakeRelease_.notify_all();
}

void WhisperEngine::releaseWhenIdle() {
    std::uint64_t seen = 0;
    {
        const std::lock_guard lock(waiting_);
        seen = passesWanted_;
    }
    // The pool has one thread: while this waits, a pass asked for meanwhile is queued
    // behind it, and its request ends the wait at once.
    worker_.start([this, seen] {
        std::unique_lock lock(waiting_);
        const bool wanted =
            wakeRelease_.wait_for(lock, options_.keepState, [&] { return closing_ || passesWanted_ != seen; });
        lock.unlock();
        if (wanted)
            return;
        {
            const std::lock_guard decoding(decoding_);
            state_.reset();
        }
        // The small buffers of the state went back to malloc: give the free pages back.
        malloc_trim(0);
    });
}

std::optional<QString> WhisperEngine::cannotGiveText() {
    // A window of the decoder must hold what a pass asks of it: whisper.cpp decodes at most
    // half its positions per window, less the four of the start.
    const int positions = whisper_n_text_ctx(context_.get());
    if (positions / 2 < maxTokenContext())
        return QStringLiteral("o contexto de texto de %1 posições não comporta %2 tokens por janela")
            .arg(positions)
            .arg(maxTokenContext());
    const std::lock_guard lock(decoding_);
    if (!state_)
        return QStringLiteral("sem memória para transcrever");
    return cannotSpeak(context_.get(), state_.get(),
                       options_.threads > 0 ? options_.threads : WhisperPass::threadsNow());
}

bool WhisperEngine::holdsState() {
    const std::lock_guard lock(decoding_);
    return state_ != nullptr;
}

Result<std::vector<SpeechResult>> WhisperEngine::decode(const std::vector<float>& samples, const WhisperPass& pass) {
    std::lock_guard lock(decoding_);
    if (!state_)
        state_.reset(whisper_init_state(context_.get()));
    if (!state_)
        return Error::whisper(5, QStringLiteral("whisper.cpp não reservou a memória para transcrever"));
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = options_.threads > 0 ? options_.threads : WhisperPass::threadsNow();
    p.translate = pass.translate;
    p.no_context = true;
    p.no_timestamps = pass.noTimestamps;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.token_timestamps = false;
    p.max_tokens = pass.maxTokens;
    p.language = pass.language.c_str();
    p.detect_language = false;
    p.suppress_blank = pass.suppressBlank;
    p.suppress_nst = false;
    p.temperature = pass.temperature;
    p.temperature_inc = pass.temperatureIncrement;
    p.entropy_thold = pass.entropyThreshold;
    p.logprob_thold = pass.logProbThreshold;
    // whisper.cpp 1.9.1 reads its no-speech probability from a logits row it does not
    // compute for the prompt (a stale row). A threshold no probability reaches keeps that
    // value out of its fallback and silence decisions; the rule is applied below instead.
    p.no_speech_thold = 2.0F;
    p.greedy.best_of = pass.bestOf;
    p.prompt_tokens = pass.promptTokens.empty() ? nullptr : pass.promptTokens.data();
    p.prompt_n_tokens = int(pass.promptTokens.size());

    std::vector<SpeechResult> results;
    for (const VoiceActivity::Piece& piece : pass.pieces) {
        const std::size_t length = piece.end - piece.begin;
        if (length == 0) {
            results.push_back({});
            continue;
        }
        p.audio_ctx = pass.sizeAudioContext ? WhisperPass::audioContextFor(length) : 0;
        const int status =
            whisper_full_with_state(context_.get(), state_.get(), p, samples.data() + piece.begin, int(length));
        if (status != 0)
            return Error::whisper(5, QStringLiteral("whisper.cpp falhou ao transcrever (código %1)").arg(status));
        const int segments = whisper_full_n_segments_from_state(state_.get());
        // A window likely to be silence gives no text, however sure the decode of its text
        // is. Only a piece that fits one window is judged: a longer one (a long preview)
        // spans several, and only the last one's encoding is left in the context.
        if (segments > 0 && length <= std::size_t(VoiceActivity::maxPieceSeconds * VoiceActivity::sampleRate)) {
            const std::optional<float> silence =
                noSpeechProbability(context_.get(), state_.get(), pass.promptTokens, p.n_threads);
            if (silence && *silence > pass.noSpeechThreshold) {
                results.push_back({});
                continue;
            }
        }
        QByteArray text;
        for (int i = 0; i < segments; ++i)
            text += whisper_full_get_segment_text_from_state(state_.get(), i);
        // Decoded bytes are not always UTF-8 (a token can end inside a character): invalid
        // sequences become U+FFFD here, so everything downstream is valid text.
        results.push_back({QString::fromUtf8(text)});
    }
    return results;
}

/*
 * Runs whisper.cpp transcription on one model loaded for the CPU. open() checks and loads the
 * file, then decodes a silent second through the same decode() path before handing out the engine.
 * transcribe() queues each request on a pool of one thread and resumes the awaiting coroutine with
 * its results. decode() holds a mutex for the whole pass, so direct calls and pool jobs never use
 * the context at once, and it returns one SpeechResult per piece of the plan.
 */
#include "platform/WhisperEngine.h"

#include "platform/ComputeBackends.h"
#include "platform/EngineLog.h"
#include "platform/WhisperModelFile.h"

#include <whisper.h>

#include <QCoroFuture>
#include <QThread>
#include <QtConcurrent>

namespace {

// The pieces whisper.cpp's tokenizer sees, each a word with its leading space and at most
// 200 bytes: its regular expression recurses per character and would overflow the stack
// on one huge term.
std::vector<QByteArray> words(const QByteArray& text) {
    std::vector<QByteArray> out;
    QByteArray current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
        // Splits before a space or once the piece holds 200 bytes, but never before a UTF-8
        // continuation byte (10xxxxxx), so a character is never cut and a piece can reach 203
        // bytes. The space opens the next piece: "ab cd" gives "ab" and " cd". A leading space
        // stays in the first piece because current is still empty.
        if (!current.isEmpty() && !continuation && (c == ' ' || current.size() >= 200)) {
            out.push_back(current);
            current.clear();
        }
        current += c;
    }
    if (!current.isEmpty())
        out.push_back(current);
    return out;
}

}  // namespace

void WhisperEngine::ContextDeleter::operator()(whisper_context* context) const {
    whisper_free(context);
}

WhisperEngine::WhisperEngine(std::unique_ptr<whisper_context, ContextDeleter> context, Options options)
    : context_(std::move(context)), options_(options) {
    // With one thread, jobs run in the order they were queued. An expiry of -1 keeps that thread
    // alive between requests.
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
}

WhisperEngine::~WhisperEngine() {
    // Queued jobs capture this, so they must finish before the context and the mutex are
    // destroyed.
    worker_.waitForDone();
}

Result<std::shared_ptr<WhisperEngine>> WhisperEngine::open(const QString& path, Options options) {
    // One log callback for whisper and llama: both set ggml's single one.
    EngineLog::install();
    ComputeBackends::load();

    if (Result<WhisperModelFile::Info> info = WhisperModelFile::inspect(path); !info)
        return info.error();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = true;
    std::unique_ptr<whisper_context, ContextDeleter> context(
        whisper_init_from_file_with_params(QFile::encodeName(path).constData(), params));
    if (!context)
        return Error::whisper(4, QStringLiteral("whisper.cpp não carregou ") + path);
    std::shared_ptr<WhisperEngine> engine(new WhisperEngine(std::move(context), options));

    // Warm-up: a second of near silence, decoded as cheaply as a preview.
    DecodingOptions warm;
    warm.temperatureFallbackCount = 0;
    warm.sampleLength = 4;
    warm.chunking = DecodingOptions::Chunking::none;
    const std::vector<float> quiet(16000, 0.0F);
    // Runs through decode() on the calling thread. On failure the error is returned and the engine
    // is destroyed along with its context.
    if (Result<std::vector<SpeechResult>> done = engine->decode(quiet, WhisperPass::plan(warm, quiet, {})); !done)
        return done.error();
    return engine;
}

std::vector<int> WhisperEngine::encode(const QString& text) const {
    std::vector<int> ids;
    std::vector<whisper_token> buffer(256);
    for (const QByteArray& word : words(text.toUtf8())) {
        int n = whisper_tokenize(context_.get(), word.constData(), buffer.data(), int(buffer.size()));
        // A negative count means the buffer was too small. Its magnitude is taken as the size
        // needed, and the word is tokenized again.
        if (n < 0) {
            buffer.resize(std::size_t(-n));
            n = whisper_tokenize(context_.get(), word.constData(), buffer.data(), int(buffer.size()));
        }
        // A word that yields no tokens, or fails a second time, adds nothing.
        if (n > 0)
            ids.insert(ids.end(), buffer.begin(), buffer.begin() + n);
    }
    return ids;
}

int WhisperEngine::specialTokenBegin() const {
    return whisper_token_eot(context_.get());
}

QCoro::Task<Result<std::vector<SpeechResult>>> WhisperEngine::transcribe(std::vector<float> samples,
                                                                         DecodingOptions options) {
    // The future is made in its own statement: GCC 12 mishandles temporaries that live
    // across a co_await.
    const WhisperPass::Tuning tuning = options_.tuning;
    // The lambda takes a copy of tuning and also captures this, so the engine must outlive the
    // job; the destructor waits for it.
    QFuture<Result<std::vector<SpeechResult>>> done =
        QtConcurrent::run(&worker_, [this, samples = std::move(samples), options = std::move(options), tuning] {
            return decode(samples, WhisperPass::plan(options, samples, tuning));
        });
    Result<std::vector<SpeechResult>> results = co_await done;
    co_return results;
}

Result<std::vector<SpeechResult>> WhisperEngine::decode(const std::vector<float>& samples, const WhisperPass& pass) {
    std::lock_guard lock(decoding_);
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // Zero or a negative thread count asks WhisperPass for the number to use now.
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
    // A language whisper does not know would decode with a wrong token: detect it instead.
    const bool known = pass.language == "auto" || whisper_lang_id(pass.language.c_str()) >= 0;
    p.language = known ? pass.language.c_str() : "auto";
    p.detect_language = false;
    p.suppress_blank = pass.suppressBlank;
    p.suppress_nst = false;
    p.temperature = pass.temperature;
    p.temperature_inc = pass.temperatureIncrement;
    p.entropy_thold = pass.entropyThreshold;
    p.logprob_thold = pass.logProbThreshold;
    p.no_speech_thold = pass.noSpeechThreshold;
    p.greedy.best_of = pass.bestOf;
    // An empty prompt is passed as null with a count of zero.
    p.prompt_tokens = pass.promptTokens.empty() ? nullptr : pass.promptTokens.data();
    p.prompt_n_tokens = int(pass.promptTokens.size());

    std::vector<SpeechResult> results;
    for (const VoiceActivity::Piece& piece : pass.pieces) {
        const std::size_t length = piece.end - piece.begin;
        if (length == 0) {
            // An empty piece still gets an empty result, so results line up index for index with
            // pass.pieces.
            results.push_back({});
            continue;
        }
        // An audio_ctx of 0 keeps whisper's default context size; otherwise the context is sized
        // to the piece's length.
        p.audio_ctx = pass.sizeAudioContext ? WhisperPass::audioContextFor(length) : 0;
        const int status = whisper_full(context_.get(), p, samples.data() + piece.begin, int(length));
        if (status != 0)
            return Error::whisper(5, QStringLiteral("whisper.cpp falhou ao transcrever (código %1)").arg(status));
        QByteArray text;
        for (int i = 0, n = whisper_full_n_segments(context_.get()); i < n; ++i)
            text += whisper_full_get_segment_text(context_.get(), i);
        // Decoded bytes are not always UTF-8 (a token can end inside a character): invalid
        // sequences become U+FFFD here, so everything downstream is valid text.
        results.push_back({QString::fromUtf8(text)});
    }
    return results;
}

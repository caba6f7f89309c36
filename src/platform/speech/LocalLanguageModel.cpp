#include "platform/speech/LocalLanguageModel.h"

#include "platform/base/SystemLog.h"
#include "platform/speech/ComputeBackends.h"
#include "platform/speech/DamagedFile.h"
#include "platform/speech/EngineLog.h"
#include "platform/speech/LocalModelTrial.h"

#include <llama.h>

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

struct ModelFree {
    void operator()(llama_model* m) const { llama_model_free(m); }
};
struct ContextFree {
    void operator()(llama_context* c) const { llama_free(c); }
};
struct SamplerFree {
    void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};

Error engineError(const char* what) {
    return Error{QStringLiteral("LocalLanguageModel"), 1, QString::fromUtf8(what)};
}

Error unavailable() {
    return Error::zuvo(2, QStringLiteral("the local language model is not available"));
}

bool quietProgress(float, void*) {
    return true;
}

void initialiseBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        EngineLog::install();
        ComputeBackends::load();
        llama_backend_init();
    });
}

llama_model_params modelParams(bool vocabOnly) {
    llama_model_params p = llama_model_default_params();
    p.vocab_only = vocabOnly;
    p.progress_callback = quietProgress;
    return p;
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool first, bool special) {
    const int32_t length = static_cast<int32_t>(text.size());
    const int32_t needed = -llama_tokenize(vocab, text.data(), length, nullptr, 0, first, special);
    if (needed <= 0) {
        return {};
    }
    std::vector<llama_token> tokens(static_cast<size_t>(needed));
    const int32_t n = llama_tokenize(vocab, text.data(), length, tokens.data(), needed, first, special);
    tokens.resize(static_cast<size_t>(std::max(n, 0)));
    return tokens;
}

// Stand-ins for the two messages while the chat template is applied; no text contains them.
constexpr char systemMark[] = "\x01zuvo-system\x01";
constexpr char userMark[] = "\x01zuvo-user\x01";

// The conversation as tokens. Only the chat template's own markers become control tokens:
// the messages are read as plain text, so a message that spells out a marker (a selection of
// source code, say) cannot end the instructions or start a turn of its own. Empty when the
// model's template is not supported.
std::optional<std::vector<llama_token>> conversation(const llama_model* model,
                                                     const QString& instructions,
                                                     const QString& prompt) {
    const llama_chat_message chat[] = {{"system", systemMark}, {"user", userMark}};
    const char* tmpl = llama_model_chat_template(model, nullptr);
    std::string text(1024, '\0');
    int32_t n = llama_chat_apply_template(tmpl, chat, 2, true, text.data(), static_cast<int32_t>(text.size()));
    if (n > static_cast<int32_t>(text.size())) {
        text.resize(static_cast<size_t>(n));
        n = llama_chat_apply_template(tmpl, chat, 2, true, text.data(), n);
    }
    if (n < 0) {
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(n));
    const size_t system = text.find(systemMark);
    const size_t user = text.find(userMark);
    if (system == std::string::npos || user == std::string::npos || user < system) {
        return std::nullopt;
    }
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const size_t systemEnd = system + sizeof systemMark - 1;
    const size_t userEnd = user + sizeof userMark - 1;
    std::vector<llama_token> tokens;
    const auto add = [&](const std::string& piece, bool special) {
        const std::vector<llama_token> more = tokenize(vocab, piece, tokens.empty(), special);
        tokens.insert(tokens.end(), more.begin(), more.end());
    };
    add(text.substr(0, system), true);
    add(instructions.toStdString(), false);
    add(text.substr(systemEnd, user - systemEnd), true);
    add(prompt.toStdString(), false);
    add(text.substr(userEnd), true);
    return tokens;
}

void appendPiece(const llama_vocab* vocab, llama_token token, std::string& out) {
    char buffer[128];
    int32_t n = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, false);
    if (n >= 0) {
        out.append(buffer, static_cast<size_t>(n));
        return;
    }
    std::string large(static_cast<size_t>(-n), '\0');
    n = llama_token_to_piece(vocab, token, large.data(), -n, 0, false);
    out.append(large.data(), static_cast<size_t>(std::max(n, 0)));
}

}  // namespace

struct LlamaLanguageModel::Engine {
    explicit Engine(QString loadMarkers) : markers(std::move(loadMarkers)) {}

    QString path;
    ModelLoadMarker markers;
    std::unique_ptr<llama_model, ModelFree> model;
    QDateTime modified;
    qint64 size = -1;

    // On the worker thread only.
    bool ensureLoaded() {
        const QFileInfo file(path);
        if (!file.isFile()) {
            model.reset();
            modified = {};
            size = -1;
            return false;
        }
        // The same file as last time: its outcome stands, so an unusable file is not tried
        // (and a child forked) again at every call.
        if (file.lastModified() == modified && file.size() == size) {
            return model != nullptr;
        }
        model.reset();
        modified = file.lastModified();
        size = file.size();
        // Its last load ended the program and would end it again: the file goes aside, and
        // the model is unavailable until another one is put in its place.
        if (markers.endedAnEarlierRun(path)) {
            const Result<QString> aside = DamagedFile::moveAside(path);
            SystemLog::write(aside ? QStringLiteral("Zuvo: o último carregamento de %1 encerrou o programa; movido "
                                                    "para %2")
                                         .arg(path, aside.value())
                                   : QStringLiteral("Zuvo: o último carregamento de %1 encerrou o programa; %2")
                                         .arg(path, aside.error().description));
            return false;
        }
        initialiseBackend();
        const QByteArray local = QFile::encodeName(path);
        if (const Result<void> tried = LocalModelTrial::run(local); !tried) {
            SystemLog::write(
                QStringLiteral("Zuvo: o modelo local %1 não pode ser usado: %2").arg(path, tried.error().description));
            return false;
        }
        const ModelLoadMarker::Held loading = markers.hold(path);
        model.reset(llama_model_load_from_file(local.constData(), modelParams(false)));
        return model != nullptr;
    }

    std::vector<int> read(const QString& instructions, const QString& prompt) {
        if (!ensureLoaded()) {
            return {};
        }
        return conversation(model.get(), instructions, prompt).value_or(std::vector<llama_token>{});
    }

    Result<QString> answer(const QString& instructions, const QString& prompt) {
        if (!ensureLoaded()) {
            return unavailable();
        }
        const llama_vocab* vocab = llama_model_get_vocab(model.get());

        std::optional<std::vector<llama_token>> read = conversation(model.get(), instructions, prompt);
        if (!read) {
            return engineError("the model's chat template is not supported");
        }
        std::vector<llama_token> tokens = std::move(*read);
        const int promptTokens = static_cast<int>(tokens.size());
        const int window = llama_model_n_ctx_train(model.get());
        if (promptTokens == 0 || promptTokens >= window) {
            return engineError("the prompt does not fit the model's context");
        }
        const int limit = std::min(answerTokenLimit(promptTokens), window - promptTokens);

        llama_context_params params = llama_context_default_params();
        params.n_ctx = static_cast<uint32_t>(promptTokens + limit);
        params.n_batch = params.n_ctx;
        // Threads pay off only for real model sizes; on a busy machine the hand-off between
        // them costs a tiny model far more than its arithmetic.
        const bool small = llama_model_n_params(model.get()) < 50'000'000;
        params.n_threads = small ? 1 : std::max(1, QThread::idealThreadCount() / 2);
        params.n_threads_batch = params.n_threads;
        params.no_perf = true;
        std::unique_ptr<llama_context, ContextFree> context(llama_init_from_model(model.get(), params));
        if (!context) {
            return engineError("cannot create a context for the model");
        }
        std::unique_ptr<llama_sampler, SamplerFree> sampler(
            llama_sampler_chain_init(llama_sampler_chain_default_params()));
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

        if (llama_decode(context.get(), llama_batch_get_one(tokens.data(), promptTokens)) != 0) {
            return engineError("the model failed to read the prompt");
        }
        std::string out;
        for (int i = 0; i < limit; ++i) {
            llama_token token = llama_sampler_sample(sampler.get(), context.get(), -1);
            if (llama_vocab_is_eog(vocab, token)) {
                return QString::fromUtf8(out);
            }
            appendPiece(vocab, token, out);
            if (i + 1 < limit && llama_decode(context.get(), llama_batch_get_one(&token, 1)) != 0) {
                return engineError("the model failed while answering");
            }
        }
        // Cut off before its end, the answer would pass for the whole text and lose the rest.
        return engineError("the answer did not end within the token limit");
    }
};

QString LlamaLanguageModel::defaultModelPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/zuvo/local-model.gguf");
}

QString LlamaLanguageModel::shownModelPath() {
    const QString path = defaultModelPath();
    const QString home = QDir::homePath();
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

bool LlamaLanguageModel::hasFile() const {
    // Set once at construction; the worker only reads it.
    const QFileInfo file(engine_->path);
    return file.exists() || file.isSymLink();
}

int LlamaLanguageModel::answerTokenLimit(int promptTokens) {
    // Room for a text somewhat longer than everything it was given, but never unbounded.
    return std::clamp(2 * promptTokens, 256, 2048);
}

LlamaLanguageModel::LlamaLanguageModel(QString modelPath, QString loadMarkers)
    : engine_(std::make_unique<Engine>(std::move(loadMarkers))) {
    engine_->path = std::move(modelPath);
    worker_.setMaxThreadCount(1);
}

LlamaLanguageModel::~LlamaLanguageModel() {
    worker_.waitForDone();
}

// Each future is made in its own statement and only then awaited: GCC 12 mishandles
// temporaries that live across a co_await, and a lambda made inside the awaited expression
// has its captures destroyed twice (on the worker and again in the coroutine frame).
QCoro::Task<bool> LlamaLanguageModel::available() {
    Engine* engine = engine_.get();
    QFuture<bool> loaded = QtConcurrent::run(&worker_, [engine] { return engine->ensureLoaded(); });
    co_return co_await loaded;
}

QCoro::Task<Result<QString>> LlamaLanguageModel::respond(QString instructions, QString prompt) {
    Engine* engine = engine_.get();
    QFuture<Result<QString>> answered =
        QtConcurrent::run(&worker_, [engine, instructions = std::move(instructions), prompt = std::move(prompt)] {
            return engine->answer(instructions, prompt);
        });
    co_return co_await answered;
}

QCoro::Task<std::vector<int>> LlamaLanguageModel::conversationTokens(QString instructions, QString prompt) {
    Engine* engine = engine_.get();
    QFuture<std::vector<int>> read =
        QtConcurrent::run(&worker_, [engine, instructions = std::move(instructions), prompt = std::move(prompt)] {
            return engine->read(instructions, prompt);
        });
    co_return co_await read;
}

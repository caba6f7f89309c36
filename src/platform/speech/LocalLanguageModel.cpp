#include "platform/speech/LocalLanguageModel.h"

#include "platform/base/SystemLog.h"
#include "platform/speech/ComputeBackends.h"
#include "platform/speech/DamagedFile.h"
#include "platform/speech/EngineLog.h"
#include "platform/speech/LlamaConversation.h"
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
        // A load of it ended an earlier run. Once may have had another cause (the
        // out-of-memory killer, a crash elsewhere, a power cut): the file goes through the
        // trial again and, passing it, is loaded. Twice in a row, it would end the program
        // again: it is kept aside, and the model is unavailable until another file is put
        // in its place.
        const int ended = markers.endedRunsInARow(path);
        if (ended >= 2) {
            const Result<QString> aside = DamagedFile::moveAside(path);
            SystemLog::write(aside ? QStringLiteral("Zuvo: os últimos %1 carregamentos de %2 encerraram o programa; "
                                                    "movido para %3")
                                         .arg(ended)
                                         .arg(path, aside.value())
                                   : QStringLiteral("Zuvo: os últimos %1 carregamentos de %2 encerraram o programa; %3")
                                         .arg(ended)
                                         .arg(path, aside.error().description));
            return false;
        }
        if (ended == 1) {
            SystemLog::write(
                QStringLiteral("Zuvo: o último carregamento de %1 encerrou o programa; testando o arquivo de novo")
                    .arg(path));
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

    // An exception came out of the library: what it left is not to be trusted, so the model
    // is dropped (with a log line) and loaded afresh at the next call.
    void failed(const char* what) {
        model.reset();
        modified = {};
        size = -1;
        SystemLog::write(QStringLiteral("Zuvo: o modelo local %1 falhou: %2").arg(path, QString::fromUtf8(what)));
    }

    std::vector<int> read(const QString& instructions, const QString& prompt) {
        if (!ensureLoaded()) {
            return {};
        }
        if (!LlamaConversation::hasTokenizer(model.get())) {
            return {};
        }
        return LlamaConversation::tokens(model.get(), instructions.toStdString(), prompt.toStdString())
            .value_or(std::vector<llama_token>{});
    }

    // An answer is marked as a load is: one that ends the program is a strike against the
    // file, and one that returns clears the earlier ones.
    Result<QString> answer(const QString& instructions, const QString& prompt) {
        if (!ensureLoaded()) {
            return unavailable();
        }
        Result<QString> answered = [&] {
            const ModelLoadMarker::Held answering = markers.hold(path);
            return generate(instructions, prompt);
        }();
        markers.loaded(path);
        return answered;
    }

    Result<QString> generate(const QString& instructions, const QString& prompt) {
        const llama_vocab* vocab = llama_model_get_vocab(model.get());
        // The library stops the process at the first text given to a model without one.
        if (!LlamaConversation::hasTokenizer(model.get())) {
            return engineError("the model has no tokenizer");
        }

        std::optional<std::vector<llama_token>> read =
            LlamaConversation::tokens(model.get(), instructions.toStdString(), prompt.toStdString());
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
            LlamaConversation::appendPiece(vocab, token, out);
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
//
// The library may throw out of any call (a vocabulary it cannot read, memory it cannot
// get): on the worker, that ends the call as a failure instead of escaping into the caller.
QCoro::Task<bool> LlamaLanguageModel::available() {
    Engine* engine = engine_.get();
    QFuture<bool> loaded = QtConcurrent::run(&worker_, [engine] {
        try {
            return engine->ensureLoaded();
        } catch (const std::exception& e) {
            engine->failed(e.what());
        } catch (...) {
            engine->failed("unknown exception");
        }
        return false;
    });
    co_return co_await loaded;
}

QCoro::Task<Result<QString>> LlamaLanguageModel::respond(QString instructions, QString prompt) {
    Engine* engine = engine_.get();
    QFuture<Result<QString>> answered =
        QtConcurrent::run(&worker_, [engine, instructions = std::move(instructions), prompt = std::move(prompt)] {
            try {
                return engine->answer(instructions, prompt);
            } catch (const std::exception& e) {
                engine->failed(e.what());
                return Result<QString>(engineError(e.what()));
            } catch (...) {
                engine->failed("unknown exception");
                return Result<QString>(engineError("unknown exception"));
            }
        });
    co_return co_await answered;
}

QCoro::Task<std::vector<int>> LlamaLanguageModel::conversationTokens(QString instructions, QString prompt) {
    Engine* engine = engine_.get();
    QFuture<std::vector<int>> read =
        QtConcurrent::run(&worker_, [engine, instructions = std::move(instructions), prompt = std::move(prompt)] {
            try {
                return engine->read(instructions, prompt);
            } catch (...) {
                engine->failed("exception while reading a conversation");
                return std::vector<int>{};
            }
        });
    co_return co_await read;
}

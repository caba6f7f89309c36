#include "platform/speech/LocalModelTrial.h"

#include "platform/speech/ComputeBackends.h"
#include "platform/speech/LlamaConversation.h"

#include <ggml.h>
#include <gguf.h>
#include <llama.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

Error failed(const QString& what) {
    return Error{QStringLiteral("LocalLanguageModel"), 3, what};
}

bool quietProgress(float, void*) {
    return true;
}

// What llama asserts on instead of refusing the file, read with ggml's own GGUF reader: a
// model of no layers, and tensors with a dimension of size 0. Writes what is wrong and
// returns false for such a file; a file the reader refuses is left to llama's load.
bool shapeIsSound(const char* path) {
    ggml_context* shapes = nullptr;
    gguf_context* file = gguf_init_from_file(path, {true, &shapes});
    if (file == nullptr)
        return true;
    bool sound = true;
    const int64_t architecture = gguf_find_key(file, "general.architecture");
    if (architecture >= 0 && gguf_get_kv_type(file, architecture) == GGUF_TYPE_STRING) {
        const std::string key = std::string(gguf_get_val_str(file, architecture)) + ".block_count";
        const int64_t layers = gguf_find_key(file, key.c_str());
        if (layers >= 0 && gguf_get_kv_type(file, layers) == GGUF_TYPE_UINT32 && gguf_get_val_u32(file, layers) == 0) {
            std::fprintf(stderr, "%s é 0: o modelo não tem camadas\n", key.c_str());
            sound = false;
        }
    }
    for (ggml_tensor* t = ggml_get_first_tensor(shapes); sound && t != nullptr; t = ggml_get_next_tensor(shapes, t)) {
        for (int d = 0; d < GGML_MAX_DIMS; ++d) {
            if (t->ne[d] == 0) {
                std::fprintf(stderr, "o tensor %s tem tamanho 0 na dimensão %d\n", t->name, d);
                sound = false;
                break;
            }
        }
    }
    ggml_free(shapes);
    gguf_free(file);
    return sound;
}

// A conversation shaped as the program's own: instructions and a transcript with accents,
// quotes, a dash, digits and line feeds, through the model's chat template.
constexpr char trialInstructions[] =
    "Você é um revisor de ditado. Devolva SOMENTE o texto limpo, no mesmo idioma.\n"
    "- Se a pessoa se corrigiu (\"às três, não, às quatro\"), mantenha só a versão final.";
constexpr char trialPrompt[] = "Transcrição:\nhã, são 2 cafés — não, 3 cafés, né?";
// Tokens of answer the trial generates and turns into text.
constexpr int trialAnswerTokens = 4;

// What went wrong, for the parent to read; ends the child.
[[noreturn]] void refuse(const char* why) {
    // On a line of its own: the library's last message may have ended without one.
    std::fprintf(stderr, "\n%s\n", why);
    _exit(1);
}

// The child: what the program does with a model, in small: the weights, the conversation
// read through the chat template and the tokenizer, and the first tokens of an answer
// turned back into text. Its exit code says how far it got.
void tryOut(const char* path) {
    if (!shapeIsSound(path))
        _exit(1);
    llama_model_params mp = llama_model_default_params();
    mp.progress_callback = quietProgress;
    llama_model* model = llama_model_load_from_file(path, mp);
    if (model == nullptr)
        _exit(1);
    if (!LlamaConversation::hasTokenizer(model))
        refuse("o modelo não tem tokenizador");
    const llama_vocab* vocab = llama_model_get_vocab(model);
    if (llama_vocab_n_tokens(vocab) < 1)
        refuse("o modelo não tem vocabulário");
    const std::optional<std::vector<llama_token>> read =
        LlamaConversation::tokens(model, trialInstructions, trialPrompt);
    if (!read)
        refuse("o modelo de conversa do arquivo não é reconhecido");
    std::vector<llama_token> prompt = *read;
    if (prompt.empty())
        refuse("o tokenizador não leu a conversa");
    const int promptTokens = static_cast<int>(prompt.size());
    if (promptTokens + trialAnswerTokens > llama_model_n_ctx_train(model))
        refuse("a conversa não cabe no contexto do modelo");
    // The prompt in one batch (through the matrix kernels), then one token at a time, as
    // an answer runs; threads only for real model sizes, as an answer has them.
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = static_cast<uint32_t>(promptTokens + trialAnswerTokens);
    cp.n_batch = cp.n_ctx;
    cp.n_ubatch = cp.n_ctx;
    const bool small = llama_model_n_params(model) < 50'000'000;
    cp.n_threads = small ? 1 : std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
    cp.n_threads_batch = cp.n_threads;
    cp.no_perf = true;
    llama_context* context = llama_init_from_model(model, cp);
    if (context == nullptr)
        _exit(1);
    if (llama_decode(context, llama_batch_get_one(prompt.data(), promptTokens)) != 0)
        refuse("o modelo não leu a conversa");
    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_greedy());
    std::string answer;
    for (int i = 0; i < trialAnswerTokens; ++i) {
        llama_token token = llama_sampler_sample(sampler, context, -1);
        if (llama_vocab_is_eog(vocab, token))
            break;
        LlamaConversation::appendPiece(vocab, token, answer);
        if (i + 1 < trialAnswerTokens && llama_decode(context, llama_batch_get_one(&token, 1)) != 0)
            refuse("o modelo falhou ao responder");
    }
    _exit(0);
}

// What the child said went wrong: its first error (llama follows the cause of a refusal with
// a line of its own saying the load failed), else its last words (an assertion's message),
// without the log's prefix.
QString cause(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    QByteArray found = lines.isEmpty() ? QByteArray() : lines.last();
    for (const QByteArray& line : lines) {
        if (line.contains("error")) {
            found = line;
            break;
        }
    }
    found = found.trimmed();
    if (found.startsWith("Zuvo: "))
        found = found.mid(6);
    return QString::fromUtf8(found);
}

}  // namespace

namespace LocalModelTrial {

void runIfAsked(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], childFlag) != 0)
        return;
    ComputeBackends::load();
    llama_backend_init();
    // What the library throws would end the child all the same; said this way, the parent
    // can tell what it was.
    try {
        tryOut(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\nexceção da biblioteca llama: %s\n", e.what());
    } catch (...) {
        std::fputs("\nexceção desconhecida da biblioteca llama\n", stderr);
    }
    _exit(1);
}

Result<void> run(const QByteArray& path) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return failed(QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    // The child runs this same program afresh: a fork of a process with threads may only make
    // async-signal-safe calls before exec, since a lock another thread held at that moment
    // (the allocator's, a logger's) stays held in the child for ever. So everything it
    // needs is made here, before the fork.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "GGML_NO_BACKTRACE=", 18) != 0)
            environment.emplace_back(*e);
    }
    environment.emplace_back("GGML_NO_BACKTRACE=1");  // no debugger run on abort
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string flag = childFlag;
    std::string file = path.toStdString();
    char self[] = "/proc/self/exe";
    char* argv[] = {self, flag.data(), file.data(), nullptr};
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return failed(QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(pipeEnds[1], STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        // Nothing else of the parent's: an inherited descriptor would keep, say, the lock
        // of a model-load marker alive for as long as the child runs.
        close_range(3, ~0U, 0);
        execve(self, argv, envp.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);

    // The messages are read as they come, so the child never blocks on a full pipe; of a
    // flood only the beginning and the end are kept.
    QByteArray output;
    const auto drain = [&] {
        constexpr qsizetype keep = 32768;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, n);
            if (output.size() > 2 * keep)
                output.remove(keep, output.size() - 2 * keep);
        }
    };
    // A large model takes a while to read from disk; a child stuck on a lock another thread
    // held at fork time must not hang us for ever.
    using namespace std::chrono;
    const qint64 megabytes = QFileInfo(QFile::decodeName(path)).size() / (1024 * 1024);
    const auto deadline = steady_clock::now() + seconds(20) + milliseconds(20 * megabytes);
    int status = 0;
    bool ended = false;
    while (!ended) {
        drain();
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
        } else if ((r < 0 && errno != EINTR) || steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(pipeEnds[0]);
            return failed(QStringLiteral("a carga de teste não terminou a tempo"));
        } else {
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    drain();
    close(pipeEnds[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return failed(QStringLiteral("não consegui iniciar a carga de teste"));
    QString why = cause(output);
    if (WIFSIGNALED(status)) {
        const QString signal = QString::fromLocal8Bit(strsignal(WTERMSIG(status)));
        why = why.isEmpty() ? signal : why + QStringLiteral(" (") + signal + QLatin1Char(')');
    }
    return failed(why.isEmpty() ? QStringLiteral("a biblioteca llama não o carregou") : why);
}

}  // namespace LocalModelTrial

// Time from the stop of a dictation to its paste, through the whole session (recorder,
// live preview with chunk commits, stop pipeline, rule cleanup, delivery) in real time, on
// a model with the dimensions of large-v3-turbo (our own weights, q5_0). By default its
// encoder is random and its decoder says one short sentence with certainty, as a real model
// does with clear speech; --random takes random decoder weights too, whose garbage runs to
// the token limit and through every temperature fallback on final passes. The
// microphone, clipboard, keys and accessibility are fakes; the speech is espeak-ng
// Portuguese at 48 kHz, shaped per case:
//   1. 10 s whose last 4.5 s are quiet: a preview covers all the speech and is reused;
//   2. 10 s of speech up to the stop: the tail after the last preview is speech, so a final
//      pass runs over the whole recording;
//   3. 60 s with a pause every 9-15 s: chunks are committed while recording and the stop
//      transcribes only the tail after the last commit.
// Case 2 is then run again in a child process on the build before per-processor modules
// (the "avx2" comparison module of `cmake --build <build> --target bench_compare`: AVX2, no
// tinyBLAS kernels, every core), and the two medians are compared.
//   bench_stop_to_paste [--runs 3] [--cases 1,2,3] [--threads N] [--module PATH] [--random]
// (--threads: the engine's; 0, the program's own choice, one per free core. --module: a
// CPU module loaded in place of the shipped ones.)
// The model (574 MB) and the audio are generated into the build tree on first use.
#include "platform/speech/ComputeBackends.h"
#include "platform/speech/WhisperEngineBuilder.h"
#include "platform/store/DefaultsStore.h"
#include "session/AppDelegate.h"
#include "text/Settings.h"

#include "support/Await.h"

#include "BenchAudio.h"
#include "BenchSession.h"
#include "TurboModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>

using namespace std::chrono_literals;
using Clock = Scheduler::Clock;

namespace {

constexpr double micRate = 48000.0;

const char* const speech =
    "Bom dia a todos. Hoje vamos falar sobre o planejamento da semana, as metas da equipe de vendas e os "
    "resultados das campanhas do último mês. O custo por aquisição caiu bastante, mas ainda precisamos "
    "melhorar a taxa de conversão no funil. Depois da reunião, cada pessoa envia um resumo curto com as "
    "prioridades e os riscos que encontrou. Na próxima terça-feira a diretoria quer ver o orçamento revisado, "
    "com os números do trimestre e uma estimativa honesta para o fim do ano. Quem cuida do atendimento "
    "precisa trazer os principais motivos de reclamação e as sugestões dos clientes. Também vamos decidir se "
    "o lançamento do aplicativo fica para março ou se antecipamos para fevereiro, o que depende dos testes "
    "que a equipe técnica está terminando. Por fim, lembrem de atualizar a planilha compartilhada até sexta.";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

QString dataDir() {
    return QStringLiteral(ZUVO_BENCH_DATA_DIR);
}

// The espeak-ng speech at the microphone's rate, with every quiet stretch longer than
// 50 ms cut down to 50 ms: a stream without pauses, so the pauses are only where a case
// puts them.
std::vector<float> continuousSpeech() {
    const QString raw = dataDir() + QStringLiteral("/stop-speech-raw.wav");
    const QString wav = dataDir() + QStringLiteral("/stop-speech-48k.wav");
    if (!QFileInfo::exists(wav) &&
        (!BenchAudio::run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("pt-br"),
                                                        QStringLiteral("-w"), raw, QString::fromUtf8(speech)}) ||
         !BenchAudio::run(QStringLiteral("sox"),
                          {raw, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                           QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), wav})))
        return {};
    const std::vector<float> samples = BenchAudio::readWav(wav);

    constexpr std::size_t frame = 480;  // 10 ms
    constexpr int keptQuietFrames = 5;
    std::vector<float> out;
    int quietRun = 0;
    for (std::size_t from = 0; from + frame <= samples.size(); from += frame) {
        const std::span<const float> part(samples.data() + from, frame);
        quietRun = Recorder::rms(part) < 0.03F ? quietRun + 1 : 0;
        if (quietRun <= keptQuietFrames)
            out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A case's microphone signal: stretches of speech (taken in order from the stream) and of
// digital silence.
std::vector<float> shape(const std::vector<float>& stream, std::initializer_list<std::pair<bool, double>> parts) {
    std::vector<float> out;
    std::size_t next = 0;
    for (const auto& [spoken, length] : parts) {
        const auto n = static_cast<std::size_t>(std::llround(length * micRate));
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(spoken ? stream[next++ % stream.size()] : 0.0F);
    }
    return out;
}

// The loaded engine, with a record of every pass it is asked for.
class RecordingEngine final : public SpeechEngine {
public:
    struct Call {
        bool final;  // a final-quality pass (chunk commit or stop), not a preview
        double audio;
        Clock::time_point start, end;
        bool empty = true;
    };

    explicit RecordingEngine(std::shared_ptr<SpeechEngine> inner) : inner_(std::move(inner)) {}
    bool hasTokenizer() const override { return inner_->hasTokenizer(); }
    std::vector<int> encode(const QString& text) const override { return inner_->encode(text); }
    int specialTokenBegin() const override { return inner_->specialTokenBegin(); }
    int maxTokenContext() const override { return inner_->maxTokenContext(); }
    QCoro::Task<Result<std::vector<SpeechResult>>> transcribe(std::vector<float> samples,
                                                              DecodingOptions options) override {
        const std::size_t index = calls.size();
        calls.push_back({options.chunking == DecodingOptions::Chunking::voiceActivity,
                         double(samples.size()) / 16000.0,
                         Clock::now(),
                         {}});
        QCoro::Task<Result<std::vector<SpeechResult>>> transcribed =
            inner_->transcribe(std::move(samples), std::move(options));
        Result<std::vector<SpeechResult>> out = co_await transcribed;
        calls[index].end = Clock::now();
        calls[index].empty = !out || std::all_of(out.value().begin(), out.value().end(),
                                                 [](const SpeechResult& r) { return r.text.trimmed().isEmpty(); });
        co_return out;
    }

    std::vector<Call> calls;

private:
    std::shared_ptr<SpeechEngine> inner_;
};

class RecordingBuilder final : public SpeechEngineBuilder {
public:
    explicit RecordingBuilder(SpeechEngineBuilder& inner) : inner_(inner) {}
    QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> build(QString variantName) override {
        QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> building = inner_.build(std::move(variantName));
        Result<std::shared_ptr<SpeechEngine>> built = co_await building;
        if (!built)
            co_return built.error();
        engine = std::make_shared<RecordingEngine>(std::move(built).value());
        co_return std::shared_ptr<SpeechEngine>(engine);
    }
    std::shared_ptr<RecordingEngine> engine;

private:
    SpeechEngineBuilder& inner_;
};

struct Figures {
    bool pasted = false;
    double total = 0;      // stopRecording() to the paste key
    double waited = 0;     // of it: the preview round still running at the stop
    double finalPass = 0;  // of it: final passes started after the stop
    double preview = 0;    // the longest preview pass while recording
    int previews = 0, commits = 0, finals = 0, emptyPreviews = 0;
    bool reused = false;
    double tail = 0;  // seconds after the last commit point at the stop
    QString timing;   // the program's own "lastTiming" line
};

struct Bench {
    Scheduler& scheduler;
    RecordingBuilder& builder;
    AppDelegate& app;
    FakeAudioInput& mic;
    std::optional<Clock::time_point>& pastedAt;

    // One dictation: start, the audio in real time (in the device's 2048-frame buffers),
    // the stop right after the last buffer, then the wait for the paste.
    QCoro::Task<Figures> dictate(const std::vector<float>& audio) {
        Figures f;
        RecordingEngine& engine = *builder.engine;
        const std::size_t firstCall = engine.calls.size();
        pastedAt.reset();
        Settings::d().remove(QStringLiteral("lastTiming"));
        app.startRecording();
        if (app.state.phase() != Phase::recording)
            co_return f;
        const Clock::time_point began = Clock::now();
        std::size_t sent = 0;
        const std::size_t lastPart = std::min<std::size_t>(audio.size(), 4800);  // the final 0.1 s
        for (;;) {
            co_await scheduler.sleep(10ms);
            const auto due = static_cast<std::size_t>(seconds(Clock::now() - began) * micRate);
            if (due >= audio.size())
                break;
            const std::size_t upTo =
                std::min(due / Recorder::bufferFrames * Recorder::bufferFrames, audio.size() - lastPart);
            if (upTo > sent) {
                mic.deliver(std::span<const float>(audio).subspan(sent, upTo - sent));
                sent = upTo;
            }
        }
        mic.deliver(std::span<const float>(audio).subspan(sent));
        const Clock::time_point stop = Clock::now();
        app.stopRecording();
        while (!pastedAt && app.state.phase() == Phase::processing && Clock::now() - stop < 300s)
            co_await scheduler.sleep(5ms);
        f.pasted = pastedAt.has_value();
        f.total = pastedAt ? seconds(*pastedAt - stop) : 0.0;
        for (std::size_t i = firstCall; i < engine.calls.size(); ++i) {
            const RecordingEngine::Call& c = engine.calls[i];
            if (c.start >= stop) {
                ++f.finals;
                f.finalPass += seconds(c.end - c.start);
                continue;
            }
            if (c.end > stop)
                f.waited = seconds(c.end - stop);
            if (c.final) {
                ++f.commits;
            } else {
                ++f.previews;
                f.preview = std::max(f.preview, seconds(c.end - c.start));
                f.emptyPreviews += c.empty ? 1 : 0;
            }
        }
        f.timing = Settings::d().string(QStringLiteral("lastTiming")).value_or(QString());
        f.reused = f.timing.contains(QStringLiteral("reaproveitou"));
        f.tail = double(app.recorder.sampleCount() - std::size_t(app.committedRaw)) / micRate;
        // The next dictation starts from idle, with the clipboard restore of this one done.
        const Clock::time_point settle = Clock::now();
        while ((app.state.phase() != Phase::idle || Clock::now() - settle < 2500ms) && Clock::now() - settle < 30s)
            co_await scheduler.sleep(50ms);
        co_return f;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString cpuModel() {
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    return QStringLiteral("?");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    int runs = 3;
    QList<int> cases = {1, 2, 3};
    const QStringList args = qapp.arguments();
    bool randomDecoder = false;
    int threads = 0;
    QString module;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--random")) {
            randomDecoder = true;
        } else if (args[i] == QLatin1String("--module") && i + 1 < args.size()) {
            module = args[++i];
        } else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--threads") && i + 1 < args.size()) {
            threads = std::max(0, args[++i].toInt());
        } else if (args[i] == QLatin1String("--cases") && i + 1 < args.size()) {
            cases.clear();
            for (const QString& n : args[++i].split(QLatin1Char(',')))
                cases << n.toInt();
        }
    }

    // The builder finds the file in its cache folder under the variant's name and loads it
    // without a download; each kind of model has a cache folder of its own.
    if (!module.isEmpty() && !ComputeBackends::loadModule(module.toStdString())) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(module));
        return 1;
    }
    ComputeBackends::load();
    const QString model = TurboModel::ensure(dataDir(), randomDecoder);
    if (model.isEmpty())
        return 1;
    const QString cache = QFileInfo(model).path();
    const std::vector<float> stream = continuousSpeech();
    if (stream.empty())
        return 1;

    DefaultsStore store;
    Settings::useStore(&store);
    Settings::registerDefaults();
    store.setString(QStringLiteral("cleanup"), QStringLiteral("regras"));
    store.setBool(QStringLiteral("sounds"), false);

    QNetworkAccessManager network;
    WhisperEngineBuilder::Config config;
    config.cacheDir = cache;
    config.engine.threads = threads;
    WhisperEngineBuilder whisper(network, config);
    RecordingBuilder builder(whisper);
    BenchSession session(builder);
    AppDelegate& app = *session.app;
    Bench bench{session.scheduler, builder, app, *session.mic, session.pastedAt};

    std::printf("# %d cores: %s; engine threads: %s\n", QThread::idealThreadCount(), qPrintable(cpuModel()),
                threads > 0 ? qPrintable(QString::number(threads)) : "all of them");
    std::printf("# CPU module: %s\n", ComputeBackends::cpuFeatures().c_str());
    std::printf("# model: %s (%.0f MB, %s)\n", qPrintable(model), double(QFileInfo(model).size()) / 1e6,
                randomDecoder ? "random weights" : "random encoder, decoder saying one sentence");
    const Clock::time_point loadStart = Clock::now();
    if (!session.load())
        return 1;
    std::printf("# load and warm-up: %.1f s\n", seconds(Clock::now() - loadStart));

    struct Case {
        int number;
        const char* name;
        std::vector<float> audio;
    };
    const std::vector<Case> all = {
        {1, "10 s, last preview reusable", shape(stream, {{true, 5.5}, {false, 4.5}})},
        {2, "10 s, speech to the end", shape(stream, {{true, 10.0}})},
        {3, "60 s, chunk commits",
         shape(stream, {{true, 9.5},
                        {false, 1.0},
                        {true, 8.5},
                        {false, 1.0},
                        {true, 8.5},
                        {false, 1.0},
                        {true, 14.5},
                        {false, 1.0},
                        {true, 15.0}})},
    };
    std::printf(
        "# waited: of stop->paste, the rest of the preview or commit running at the stop; final pass:\n"
        "# of it, the passes started after the stop; previews, commits: passes while recording; finals:\n"
        "# passes after the stop; tail: seconds after the last commit; preview: longest preview pass\n");
    std::printf("%-30s %3s %11s %7s %10s %8s %8s %7s %6s %6s %6s %8s\n", "case", "run", "stop->paste", "waited",
                "final pass", "previews", "commits", "finals", "reused", "tail", "pasted", "preview");
    std::vector<std::pair<const Case*, std::vector<Figures>>> results;
    std::optional<double> case2;
    for (const Case& c : all) {
        if (!cases.contains(c.number))
            continue;
        std::vector<Figures> figures;
        for (int r = 1; r <= runs; ++r) {
            const Figures f = await(bench.dictate(c.audio));
            std::printf("%-30s %3d %11.2f %7.2f %10.2f %8d %8d %7d %6s %6.1f %6s %8.2f\n", c.name, r, f.total, f.waited,
                        f.finalPass, f.previews, f.commits, f.finals, f.reused ? "yes" : "no", f.tail,
                        f.pasted ? "yes" : "NO", f.preview);
            if (f.emptyPreviews > 0)
                std::printf("#   %d preview(s) came back empty\n", f.emptyPreviews);
            std::printf("#   %s\n", qPrintable(f.timing));
            std::fflush(stdout);
            figures.push_back(f);
        }
        results.emplace_back(&c, figures);
    }

    std::printf("\nmedian of %d runs, seconds\n%-30s %11s %8s %10s %13s\n", runs, "case", "stop->paste", "waited",
                "final pass", "tail audio");
    for (const auto& [c, figures] : results) {
        auto pick = [&](double Figures::*field) {
            std::vector<double> v;
            for (const Figures& f : figures)
                v.push_back(f.*field);
            return median(v);
        };
        std::printf("%-30s %11.2f %8.2f %10.2f %13.1f\n", c->name, pick(&Figures::total), pick(&Figures::waited),
                    pick(&Figures::finalPass), pick(&Figures::tail));
        std::printf("# median case %d: %.3f\n", c->number, pick(&Figures::total));
        if (c->number == 2)
            case2 = pick(&Figures::total);
    }
    std::fflush(stdout);
    const QString avx2 = QStringLiteral(ZUVO_COMPARE_DIR "/avx2/bin/libggml-cpu.so");
    if (case2 && module.isEmpty() && QFileInfo::exists(avx2)) {
        QStringList childArgs = {QStringLiteral("--cases"),   QStringLiteral("2"),
                                 QStringLiteral("--runs"),    QString::number(runs),
                                 QStringLiteral("--threads"), QString::number(QThread::idealThreadCount()),
                                 QStringLiteral("--module"),  avx2};
        if (randomDecoder)
            childArgs << QStringLiteral("--random");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), childArgs);
        child.waitForFinished(-1);
        double before = 0;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("# median case 2: "))
                before = line.mid(17).toDouble();
        if (before > 0)
            std::printf(
                "\ncase 2 stop->paste: %.2f s as built, %.2f s with (a) AVX2, no tinyBLAS, every core: "
                "%.2fx faster\n",
                *case2, before, before / *case2);
        else
            std::printf("\ncase 2 with (a): the child run failed\n");
    }
    // What the stop of the 60 s dictation would cost with nothing committed.
    if (cases.contains(3)) {
        const Clock::time_point start = Clock::now();
        const Result<QString> whole = await(app.transcriber.transcribe(app.recorder.slice(0)));
        std::printf("# for reference, one final pass over the whole last recording (%.0f s): %.2f s%s\n",
                    double(app.recorder.sampleCount()) / micRate, seconds(Clock::now() - start),
                    whole ? "" : " (failed)");
    }
    Settings::useStore(nullptr);
    return 0;
}

// Final-pass transcription time on a model with the dimensions of large-v3-turbo (our own
// weights, q5_0) over 5 s and 20 s of espeak-ng Portuguese, at 8 and 2 threads, side by
// side in one run:
//   Zuvo    the program as built: the best shipped CPU module for this processor;
//   avx2    the shipped AVX2 module (with tinyBLAS kernels), for machines without AVX-512;
//   (a)     the build before per-processor modules: AVX2, no tinyBLAS kernels, every core
//           (the "avx2" comparison module loaded in place of the shipped ones);
//   avx512  the shipped AVX-512 level without tinyBLAS kernels;
//   cli     whisper.cpp's own command-line tool with its default options, on the same file
//           and audio.
// Then the busy desktop: a 5 s final pass while half the cores run other programs, against
// the same pass on the quiet machine, for each thread policy (the program's own: one thread
// per free core; every core; every core with OpenMP's passive wait; ggml's thread pool).
// The peak resident memory of each configuration's process is printed under its rows, and
// the passes of the program once more with work memory made afresh for each pass, as for
// the first pass after the program has been idle.
// Each configuration runs in a child process of its own, which loads one CPU module.
// By default the encoder is random and the decoder says one short sentence with certainty,
// as a real model does with clear speech; --random takes random decoder weights too.
//   bench_transcriber [--threads 8,2] [--seconds 5,20] [--runs 3] [--no-busy] [--random]
// The comparison builds come from `cmake --build <build> --target bench_compare`; a missing
// one shows as "-". The model (574 MB) and the audio are generated into the build tree.
#include "platform/speech/ComputeBackends.h"
#include "platform/speech/WhisperEngineBuilder.h"
#include "session/Transcriber.h"
#include "text/Settings.h"

#include "support/Await.h"

#include "BenchAudio.h"
#include "TurboModel.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace {

const char* const speech =
    "Bom dia a todos. Hoje vamos falar sobre o planejamento da semana, as metas da equipe de vendas e os "
    "resultados das campanhas do último mês. O custo por aquisição caiu bastante, mas ainda precisamos "
    "melhorar a taxa de conversão no funil. Depois da reunião, cada pessoa envia um resumo curto com as "
    "prioridades e os riscos que encontrou.";

QString dataDir() {
    return QStringLiteral(ZUVO_BENCH_DATA_DIR);
}

QString compareModule(const char* name) {
    const QString path = QStringLiteral(ZUVO_COMPARE_DIR "/%1/bin/libggml-cpu.so").arg(QLatin1String(name));
    return QFileInfo::exists(path) ? path : QString();
}

// 16 kHz mono 16-bit WAV of exactly `seconds` of espeak-ng speech (padded with silence).
std::optional<QString> makeAudio(int seconds) {
    const QString raw = dataDir() + QStringLiteral("/speech-raw.wav");
    const QString out = dataDir() + QStringLiteral("/speech-%1s.wav").arg(seconds);
    if (QFileInfo::exists(out))
        return out;
    if (!BenchAudio::run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("pt-br"),
                                                       QStringLiteral("-w"), raw, QString::fromUtf8(speech)}) ||
        !BenchAudio::run(QStringLiteral("sox"),
                         {raw, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                          QStringLiteral("-b"), QStringLiteral("16"), out, QStringLiteral("pad"), QStringLiteral("0"),
                          QStringLiteral("30"), QStringLiteral("trim"), QStringLiteral("0"), QString::number(seconds)}))
        return std::nullopt;
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// whisper-cli's own timings: its total minus its model load, in seconds.
std::optional<double> cliSeconds(const QString& cli,
                                 const QString& model,
                                 const QString& wav,
                                 int threads,
                                 int audioCtx) {
    QStringList args = {QStringLiteral("-m"),     model,
                        QStringLiteral("-f"),     wav,
                        QStringLiteral("-t"),     QString::number(threads),
                        QStringLiteral("-l"),     QStringLiteral("pt"),
                        QStringLiteral("-nt"),    QStringLiteral("-bs"),
                        QStringLiteral("1"),      QStringLiteral("-bo"),
                        QStringLiteral("5"),      QStringLiteral("-mc"),
                        QStringLiteral("0"),      QStringLiteral("-ac"),
                        QString::number(audioCtx)};
    QByteArray log;
    if (!BenchAudio::run(cli, args, &log))
        return std::nullopt;
    auto field = [&](const char* name) -> std::optional<double> {
        const QRegularExpression re(QStringLiteral("%1 time =\\s*([0-9.]+) ms").arg(QLatin1String(name)));
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(log));
        return m.hasMatch() ? std::optional(m.captured(1).toDouble() / 1000.0) : std::nullopt;
    };
    const auto total = field("total"), load = field("load");
    if (!total || !load)
        return std::nullopt;
    return *total - *load;
}

std::optional<double> cliMedian(const QString& cli,
                                const QString& model,
                                const QString& wav,
                                int threads,
                                int audioCtx,
                                int runs) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const std::optional<double> t = cliSeconds(cli, model, wav, threads, audioCtx);
        if (!t)
            return std::nullopt;
        times.push_back(*t);
    }
    return median(times);
}

QList<int> numbers(const QString& list) {
    QList<int> out;
    for (const QString& n : list.split(QLatin1Char(',')))
        out << n.toInt();
    return out;
}

// --- the child: one configuration, final passes timed in this process ---

// Prints "pass <seconds of audio> <median seconds>" per length; 0 when all went well.
int runPasses(const QString& model,
              const QString& module,
              int threads,
              const QList<int>& lengths,
              int runs,
              std::optional<int> keepStateMs) {
    if (!module.isEmpty() && !ComputeBackends::loadModule(module.toStdString())) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(module));
        return 1;
    }
    ComputeBackends::load();
    std::printf("features %s\n", ComputeBackends::cpuFeatures().c_str());

    // No vocabulary: the command-line tool gets no prompt either.
    DefaultsStore store;
    Settings::useStore(&store);
    Settings::registerDefaults();
    store.setString(QStringLiteral("dictionary"), QString());
    QNetworkAccessManager network;
    WhisperEngineBuilder::Config config;
    config.cacheDir = QFileInfo(model).path();
    config.engine.threads = threads;
    if (keepStateMs)
        config.engine.keepState = std::chrono::milliseconds(*keepStateMs);
    WhisperEngineBuilder builder(network, config);
    Transcriber transcriber(builder);
    if (Result<void> loaded = await(transcriber.load()); !loaded) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(loaded.error().description));
        return 1;
    }
    for (int seconds : lengths) {
        const std::vector<float> audio =
            BenchAudio::readWav(dataDir() + QStringLiteral("/speech-%1s.wav").arg(seconds));
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer timer;
            timer.start();
            const Result<QString> text = await(transcriber.transcribe(audio));
            if (!text) {
                std::fprintf(stderr, "transcription failed: %s\n", qPrintable(text.error().description));
                return 1;
            }
            times.push_back(double(timer.elapsed()) / 1000.0);
        }
        std::printf("pass %d %.3f\n", seconds, median(times));
        std::fflush(stdout);
    }
    Settings::useStore(nullptr);
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& row : status.readAll().split('\n'))
            if (row.startsWith("VmHWM:"))
                std::printf("peak %lld\n", row.mid(6).trimmed().split(' ').first().toLongLong());
    return 0;
}

// --- the parent ---

struct Child {
    QString module;  // empty: the shipped modules
    int threads = 0;
    bool passiveWait = false;
    std::optional<int> keepStateMs;  // unset: the engine's own
};

struct Outcome {
    std::map<int, double> seconds;  // by audio length
    QString features;
    std::optional<double> peakMiB;  // the highest of the runs
};

std::optional<Outcome> runChild(const QString& self,
                                const QString& model,
                                const Child& c,
                                const QList<int>& lengths,
                                int runs) {
    QStringList lengthList;
    for (int l : lengths)
        lengthList << QString::number(l);
    QStringList args = {QStringLiteral("--child"),   model,
                        QStringLiteral("--threads"), QString::number(c.threads),
                        QStringLiteral("--seconds"), lengthList.join(QLatin1Char(',')),
                        QStringLiteral("--runs"),    QString::number(runs)};
    if (!c.module.isEmpty())
        args << QStringLiteral("--module") << c.module;
    if (c.keepStateMs)
        args << QStringLiteral("--keep-state-ms") << QString::number(*c.keepStateMs);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (c.passiveWait)
        env.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    Outcome out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3 && f[0] == "pass")
            out.seconds[f[1].toInt()] = f[2].toDouble();
        else if (line.startsWith("features "))
            out.features = QString::fromUtf8(line.mid(9));
        else if (f.size() == 2 && f[0] == "peak")
            out.peakMiB = f[1].toDouble() / 1024.0;
    }
    return out;
}

// Each configuration once per round, in turns, so that a change in the machine's load
// falls on all of them alike; the median per configuration and audio length. An absent
// configuration gives an absent outcome.
std::vector<std::optional<Outcome>> inTurns(const QString& self,
                                            const QString& model,
                                            const std::vector<std::optional<Child>>& configs,
                                            const QList<int>& lengths,
                                            int runs) {
    std::vector<std::map<int, std::vector<double>>> times(configs.size());
    std::vector<std::optional<Outcome>> out(configs.size());
    for (int r = 0; r < runs; ++r) {
        for (std::size_t i = 0; i < configs.size(); ++i) {
            if (!configs[i])
                continue;
            const std::optional<Outcome> o = runChild(self, model, *configs[i], lengths, 1);
            if (!o)
                continue;
            if (!out[i])
                out[i] = Outcome{{}, o->features, {}};
            if (o->peakMiB)
                out[i]->peakMiB = std::max(out[i]->peakMiB.value_or(0.0), *o->peakMiB);
            for (const auto& [seconds, t] : o->seconds)
                times[i][seconds].push_back(t);
        }
    }
    for (std::size_t i = 0; i < configs.size(); ++i)
        for (const auto& [seconds, v] : times[i])
            out[i]->seconds[seconds] = median(v);
    return out;
}

QString cell(std::optional<double> v, int precision = 2) {
    return v ? QString::number(*v, 'f', precision) : QStringLiteral("-");
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    return a && b && *b > 0 ? std::optional(*a / *b) : std::nullopt;
}

std::optional<double> at(const std::optional<Outcome>& o, int seconds) {
    if (!o || !o->seconds.contains(seconds))
        return std::nullopt;
    return o->seconds.at(seconds);
}

// Processes that keep `count` cores busy until they are destroyed.
class BusyCores {
public:
    BusyCores(const QString& self, int count) {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(self, {QStringLiteral("--spin")});
            p->waitForStarted();
            spinners_.push_back(std::move(p));
        }
        QThread::msleep(500);
    }
    ~BusyCores() {
        for (auto& p : spinners_) {
            p->kill();
            p->waitForFinished();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> spinners_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("--spin")) {
        volatile unsigned long n = 0;
        for (;;)
            n = n + 1;
    }
    QList<int> threadCounts = {8, 2}, lengths = {5, 20};
    int runs = 3, childThreads = 0;
    std::optional<int> keepStateMs;
    QString cli = QStringLiteral(ZUVO_WHISPER_CLI), module, childModel;
    const bool randomDecoder = args.removeAll(QStringLiteral("--random")) > 0;
    const bool busyCase = args.removeAll(QStringLiteral("--no-busy")) == 0;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--threads")) {
            threadCounts = numbers(args[i + 1]);
            childThreads = threadCounts.value(0);
        } else if (args[i] == QLatin1String("--seconds")) {
            lengths = numbers(args[i + 1]);
        } else if (args[i] == QLatin1String("--runs")) {
            runs = std::max(1, args[i + 1].toInt());
        } else if (args[i] == QLatin1String("--cli")) {
            cli = args[i + 1];
        } else if (args[i] == QLatin1String("--module")) {
            module = args[i + 1];
        } else if (args[i] == QLatin1String("--keep-state-ms")) {
            keepStateMs = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--child")) {
            childModel = args[i + 1];
        }
    }
    if (!childModel.isEmpty())
        return runPasses(childModel, module, childThreads, lengths, runs, keepStateMs);

    const QString model = TurboModel::ensure(dataDir(), randomDecoder);
    if (model.isEmpty())
        return 1;
    std::map<int, QString> wavs;
    for (int seconds : lengths) {
        const std::optional<QString> wav = makeAudio(seconds);
        if (!wav)
            return 1;
        wavs[seconds] = *wav;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString avx2 = compareModule("avx2"), avx512 = compareModule("avx512");
    const QString haswell = QFileInfo::exists(QStringLiteral(ZUVO_ENGINE_DIR "/libggml-cpu-haswell.so"))
                                ? QStringLiteral(ZUVO_ENGINE_DIR "/libggml-cpu-haswell.so")
                                : QString();
    const QString threadpool = compareModule("threadpool");
    const bool haveCli = QFileInfo::exists(cli);
    const int cores = QThread::idealThreadCount();

    std::printf("# %d runs each, median seconds of one final pass; speed-up = (a) / Zuvo, vs cli = Zuvo / cli\n", runs);
    std::printf("%-7s %-5s %-6s %8s %8s %8s %8s %8s %9s %8s\n", "threads", "audio", "ctx", "Zuvo", "avx2", "(a)",
                "avx512", "cli", "speed-up", "vs cli");
    std::optional<Outcome> shipped;
    auto optionalChild = [](const QString& path, int threads) {
        return path.isEmpty() ? std::nullopt : std::optional(Child{path, threads, false, {}});
    };
    auto peak = [](const std::optional<Outcome>& o) {
        return o && o->peakMiB ? QString::number(*o->peakMiB, 'f', 0) : QStringLiteral("-");
    };
    for (int threads : threadCounts) {
        const std::vector<std::optional<Outcome>> o =
            inTurns(self, model,
                    {Child{{}, threads, false, {}}, optionalChild(haswell, threads), optionalChild(avx2, threads),
                     optionalChild(avx512, threads), Child{{}, threads, false, 0}},
                    lengths, runs);
        shipped = o[0];
        const std::optional<Outcome>&shippedAvx2 = o[1], &today = o[2], &plain = o[3], &fresh = o[4];
        for (int seconds : lengths) {
            const int ctx = WhisperPass::audioContextFor(std::size_t(seconds) * 16000);
            const std::optional<double> theirs =
                haveCli ? cliMedian(cli, model, wavs[seconds], threads, ctx, runs) : std::nullopt;
            const std::optional<double> ours = at(shipped, seconds);
            std::printf("%-7d %-5s %-6d %8s %8s %8s %8s %8s %9s %8s\n", threads,
                        qPrintable(QStringLiteral("%1 s").arg(seconds)), ctx, qPrintable(cell(ours)),
                        qPrintable(cell(at(shippedAvx2, seconds))), qPrintable(cell(at(today, seconds))),
                        qPrintable(cell(at(plain, seconds))), qPrintable(cell(theirs)),
                        qPrintable(cell(ratio(at(today, seconds), ours))), qPrintable(cell(ratio(ours, theirs))));
            std::fflush(stdout);
        }
        std::printf("# peak resident memory (MiB): Zuvo %s, avx2 %s, (a) %s, avx512 %s\n", qPrintable(peak(shipped)),
                    qPrintable(peak(shippedAvx2)), qPrintable(peak(today)), qPrintable(peak(plain)));
        for (int seconds : lengths)
            std::printf("# Zuvo, work memory made for each pass: %d s %s (kept: %s)\n", seconds,
                        qPrintable(cell(at(fresh, seconds))), qPrintable(cell(at(shipped, seconds))));
    }
    if (shipped)
        std::printf("# shipped module on this machine: %s\n", qPrintable(shipped->features));

    if (!busyCase)
        return 0;
    // The busy desktop: half the cores spinning in other processes.
    const int seconds = lengths.value(0);
    struct Policy {
        const char* name;
        Child child;
    };
    std::vector<Policy> policies = {
        {"Zuvo: a thread per free core", {{}, 0, false, {}}},
        {"every core", {{}, cores, false, {}}},
        {"every core, passive wait", {{}, cores, true, {}}},
        {"free cores, passive wait", {{}, 0, true, {}}},
    };
    if (!threadpool.isEmpty()) {
        policies.push_back({"ggml thread pool, every core", {threadpool, cores, false, {}}});
        policies.push_back({"ggml thread pool, free cores", {threadpool, 0, false, {}}});
    }
    if (!avx2.isEmpty())
        policies.push_back({"(a): AVX2, every core", {avx2, cores, false, {}}});
    std::vector<std::optional<Child>> children;
    for (const Policy& p : policies)
        children.push_back(p.child);
    std::vector<std::optional<double>> quiet, busy;
    for (const std::optional<Outcome>& o : inTurns(self, model, children, {seconds}, runs))
        quiet.push_back(at(o, seconds));
    {
        const BusyCores hogs(self, cores / 2);
        for (const std::optional<Outcome>& o : inTurns(self, model, children, {seconds}, runs))
            busy.push_back(at(o, seconds));
    }
    std::printf("\n# %d s final pass with %d of %d cores kept busy by other processes; ratio = busy / quiet\n", seconds,
                cores / 2, cores);
    std::printf("%-32s %8s %8s %8s\n", "thread policy", "quiet", "busy", "ratio");
    for (std::size_t i = 0; i < policies.size(); ++i)
        std::printf("%-32s %8s %8s %8s\n", policies[i].name, qPrintable(cell(quiet[i])), qPrintable(cell(busy[i])),
                    qPrintable(cell(ratio(busy[i], quiet[i]))));
    std::printf("# busy, against the program on the quiet machine: %s\n", qPrintable(cell(ratio(busy[0], quiet[0]))));
    return 0;
}

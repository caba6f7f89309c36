// Final-pass transcription time on a model with the dimensions of large-v3-turbo (our own
// weights, q5_0) over 5 s and 20 s of espeak-ng Portuguese, at 8 and 2 threads, with and
// without the encoder sized to the audio, against whisper.cpp's own command-line tool on
// the same file and audio in the same run. By default the encoder is random and the decoder
// says one short sentence with certainty, as a real model does with clear speech; --random
// takes random decoder weights too, whose garbage runs to the token limit and through every
// temperature fallback.
//   bench_transcriber [--threads 8,2] [--seconds 5,20] [--cli PATH] [--random]
// The model (574 MB) and the audio are generated into the build tree on first use.
#include "platform/WhisperEngineBuilder.h"
#include "session/Transcriber.h"
#include "text/Settings.h"

#include "support/Await.h"

#include "BenchAudio.h"
#include "TurboModel.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <cstdio>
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

QList<int> numbers(const QString& list) {
    QList<int> out;
    for (const QString& n : list.split(QLatin1Char(',')))
        out << n.toInt();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> threadCounts = {8, 2}, lengths = {5, 20};
    QString cli = QStringLiteral(ZUVO_WHISPER_CLI);
    QStringList args = app.arguments();
    const bool randomDecoder = args.removeAll(QStringLiteral("--random")) > 0;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--threads"))
            threadCounts = numbers(args[i + 1]);
        else if (args[i] == QLatin1String("--seconds"))
            lengths = numbers(args[i + 1]);
        else if (args[i] == QLatin1String("--cli"))
            cli = args[i + 1];
    }

    const QString model = TurboModel::ensure(dataDir(), randomDecoder);
    if (model.isEmpty())
        return 1;
    const QString models = QFileInfo(model).path();
    std::map<int, std::vector<float>> audio;
    std::map<int, QString> wavs;
    for (int seconds : lengths) {
        const std::optional<QString> wav = makeAudio(seconds);
        if (!wav)
            return 1;
        wavs[seconds] = *wav;
        audio[seconds] = BenchAudio::readWav(*wav);
    }

    // No vocabulary: the command-line tool gets no prompt either.
    DefaultsStore store;
    Settings::useStore(&store);
    Settings::registerDefaults();
    store.setString(QStringLiteral("dictionary"), QString());
    QNetworkAccessManager network;

    std::printf("%-8s %-8s %-10s %10s %10s %8s\n", "threads", "audio", "encoder", "Zuvo (s)", "cli (s)", "ratio");
    for (int threads : threadCounts) {
        for (bool sized : {false, true}) {
            WhisperEngineBuilder::Config config;
            config.cacheDir = models;
            config.engine.threads = threads;
            config.engine.tuning.sizeFinalPasses = sized;
            WhisperEngineBuilder builder(network, config);
            Transcriber transcriber(builder);
            QElapsedTimer loading;
            loading.start();
            if (Result<void> loaded = await(transcriber.load()); !loaded) {
                std::fprintf(stderr, "load failed: %s\n", qPrintable(loaded.error().description));
                return 1;
            }
            std::printf("# load and warm-up at %d threads: %.1f s\n", threads, double(loading.elapsed()) / 1000.0);
            for (int seconds : lengths) {
                QElapsedTimer timer;
                timer.start();
                const Result<QString> text = await(transcriber.transcribe(audio[seconds]));
                const double ours = double(timer.elapsed()) / 1000.0;
                if (!text) {
                    std::fprintf(stderr, "transcription failed: %s\n", qPrintable(text.error().description));
                    return 1;
                }
                const int audioCtx = sized ? WhisperPass::audioContextFor(audio[seconds].size()) : 0;
                const std::optional<double> theirs =
                    QFileInfo::exists(cli) ? cliSeconds(cli, model, wavs[seconds], threads, audioCtx) : std::nullopt;
                std::printf("%-8d %-8s %-10s %10.2f %10s %8s\n", threads,
                            qPrintable(QStringLiteral("%1 s").arg(seconds)),
                            sized ? qPrintable(QStringLiteral("sized %1").arg(audioCtx)) : "full 1500", ours,
                            theirs ? qPrintable(QString::number(*theirs, 'f', 2)) : "-",
                            theirs ? qPrintable(QString::number(ours / *theirs, 'f', 2)) : "-");
                std::fflush(stdout);
            }
        }
    }
    Settings::useStore(nullptr);
    return 0;
}

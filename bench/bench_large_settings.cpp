// What large settings add to the stop-to-paste of a short dictation: the same dictation with
// empty settings and with a dictionary of 100,000 lines plus one entry of 10 MB (the 60th,
// so it ends the glossary prompt) and 100,000 replacement lines. The whole session runs in
// real time (recorder, live preview, stop pipeline, rule cleanup, delivery) on the tiny
// parrot model, which says its sentence whatever it hears; the settings are kept in memory,
// then in a real file (each write of the program then saves it whole); the microphone,
// clipboard, keys and accessibility are fakes.
//   bench_large_settings [--runs 7]
// The model and the settings are generated into the build tree's bench data.
#include "platform/speech/WhisperEngineBuilder.h"
#include "platform/store/DefaultsStore.h"
#include "session/AppDelegate.h"
#include "text/Settings.h"

#include "support/Await.h"

#include "BenchSession.h"
#include "WhisperModelWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <span>

using namespace std::chrono_literals;
using Clock = Scheduler::Clock;

namespace {

constexpr double micRate = 48000.0;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The engine built for the variant, decoding every pass without its prompt: a glossary of 200
// tokens costs the decoder the same whatever the settings it came from (the 13 default
// terms give one too), so what is measured is what the size of the settings adds.
class PromptlessEngine final : public SpeechEngine {
public:
    explicit PromptlessEngine(std::shared_ptr<SpeechEngine> inner) : inner_(std::move(inner)) {}
    bool hasTokenizer() const override { return inner_->hasTokenizer(); }
    std::vector<int> encode(const QString& text) const override { return inner_->encode(text); }
    qsizetype encodeCut(const QString& text, qsizetype position) const override {
        return inner_->encodeCut(text, position);
    }
    int specialTokenBegin() const override { return inner_->specialTokenBegin(); }
    int maxTokenContext() const override { return inner_->maxTokenContext(); }
    QCoro::Task<Result<std::vector<SpeechResult>>> transcribe(std::vector<float> samples,
                                                              DecodingOptions options) override {
        options.promptTokens.reset();
        return inner_->transcribe(std::move(samples), std::move(options));
    }

private:
    std::shared_ptr<SpeechEngine> inner_;
};

class PromptlessBuilder final : public SpeechEngineBuilder {
public:
    explicit PromptlessBuilder(SpeechEngineBuilder& inner) : inner_(inner) {}
    QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> build(QString variantName) override {
        QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> building = inner_.build(std::move(variantName));
        Result<std::shared_ptr<SpeechEngine>> built = co_await building;
        if (!built)
            co_return built.error();
        co_return std::shared_ptr<SpeechEngine>(std::make_shared<PromptlessEngine>(std::move(built).value()));
    }

private:
    SpeechEngineBuilder& inner_;
};

// The tiny parrot model, named as the fast variant's download so the builder finds it.
QString parrotModel() {
    const QString cache = QStringLiteral(ZUVO_BENCH_DATA_DIR) + QStringLiteral("/tiny-parrot-models");
    QDir().mkpath(cache);
    const QString variant = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
    const QString path = cache + QLatin1Char('/') + WhisperEngineBuilder::defaultVariants().value(variant).name;
    if (QFileInfo::exists(path))
        return path;
    WhisperModelWriter::Model model;
    model.kind = WhisperModelWriter::Kind::parrot;
    model.sentence = "Olá, este é um teste de ditado.";
    if (const std::string error = WhisperModelWriter::write(path.toStdString(), model); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    return path;
}

// 100,000 terms with the 60th ten megabytes of letters without a space; 100,000 pairs.
struct LargeSettings {
    QString dictionary;
    QString replacements;
};

LargeSettings largeSettings() {
    QStringList terms;
    for (int i = 0; i < 100000; ++i) {
        if (i == 59) {
            QString huge(10 * 1024 * 1024, Qt::Uninitialized);
            for (QChar& c : huge)
                c = QLatin1Char(char('a' + QRandomGenerator::global()->bounded(26)));
            terms << huge;
        } else {
            terms << QStringLiteral("termo%1").arg(i);
        }
    }
    QStringList pairs;
    for (int i = 0; i < 100000; ++i)
        pairs << QStringLiteral("palavra%1 => Palavra%1").arg(i);
    return {terms.join(QLatin1Char('\n')), pairs.join(QLatin1Char('\n'))};
}

// `length` seconds of a 440 Hz tone at the microphone's rate: the parrot needs only sound.
std::vector<float> tone(double length) {
    std::vector<float> out(static_cast<std::size_t>(std::llround(length * micRate)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.1F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / micRate));
    return out;
}

struct Run {
    std::vector<double> stopToPaste;
    double longestStall = 0;  // the longest the main thread went without running its timer
    bool allPasted = true;
};

// A program with these settings in a file of its own: one dictation to warm up, then
// `runs` timed ones.
Run dictations(const QString& model, const LargeSettings* large, bool inFile, int runs) {
    QTemporaryDir home;
    DefaultsStore store(inFile ? home.filePath(QStringLiteral("settings.json")) : QString());
    Settings::useStore(&store);
    Settings::registerDefaults();
    store.setString(QStringLiteral("cleanup"), QStringLiteral("regras"));
    store.setBool(QStringLiteral("sounds"), false);
    store.setString(QStringLiteral("dictionary"), large ? large->dictionary : QString());
    store.setString(QStringLiteral("replacements"), large ? large->replacements : QString());

    QNetworkAccessManager network;
    WhisperEngineBuilder::Config config;
    config.cacheDir = QFileInfo(model).path();
    WhisperEngineBuilder whisper(network, config);
    PromptlessBuilder builder(whisper);
    BenchSession session(builder);
    AppDelegate& app = *session.app;
    SystemScheduler& scheduler = session.scheduler;
    Run out;
    if (!session.load()) {
        out.allPasted = false;
        Settings::useStore(nullptr);
        return out;
    }
    const std::vector<float> audio = tone(2.0);
    // One dictation: 2 s of sound in the device's buffers in real time, the stop, the paste.
    auto dictate = [&]() -> QCoro::Task<std::optional<double>> {
        session.pastedAt.reset();
        app.startRecording();
        if (app.state.phase() != Phase::recording)
            co_return std::nullopt;
        const Clock::time_point began = Clock::now();
        std::size_t sent = 0;
        Clock::time_point tick = Clock::now();
        while (sent < audio.size()) {
            co_await scheduler.sleep(10ms);
            out.longestStall = std::max(out.longestStall, seconds(Clock::now() - tick) - 0.01);
            tick = Clock::now();
            const auto due = std::min(audio.size(), std::size_t(seconds(Clock::now() - began) * micRate));
            const std::size_t upTo = due == audio.size() ? due : due / Recorder::bufferFrames * Recorder::bufferFrames;
            if (upTo > sent) {
                session.mic->deliver(std::span<const float>(audio).subspan(sent, upTo - sent));
                sent = upTo;
            }
        }
        const Clock::time_point stop = Clock::now();
        app.stopRecording();
        while (!session.pastedAt && app.state.phase() == Phase::processing && Clock::now() - stop < 120s)
            co_await scheduler.sleep(1ms);
        const std::optional<double> took =
            session.pastedAt ? std::optional<double>(seconds(*session.pastedAt - stop)) : std::optional<double>();
        const Clock::time_point settle = Clock::now();
        while ((app.state.phase() != Phase::idle || Clock::now() - settle < 1500ms) && Clock::now() - settle < 30s)
            co_await scheduler.sleep(20ms);
        co_return took;
    };
    for (int r = 0; r <= runs; ++r) {
        const std::optional<double> took = await(dictate());
        out.allPasted = out.allPasted && took.has_value();
        if (r > 0 && took)
            out.stopToPaste.push_back(*took);
        else if (r == 0)
            out.longestStall = 0;  // the warm-up builds what later dictations reuse
    }
    Settings::useStore(nullptr);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    int runs = 7;
    const QStringList args = qapp.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[++i].toInt());

    const QString model = parrotModel();
    if (model.isEmpty())
        return 1;
    QElapsedTimer made;
    made.start();
    const LargeSettings large = largeSettings();
    std::printf(
        "# settings: dictionary %.1f MB in 100,000 lines, replacements %.1f MB in 100,000 lines (%.1f s to make)\n",
        double(large.dictionary.size()) / 1e6, double(large.replacements.size()) / 1e6, double(made.elapsed()) / 1000);

    std::printf("%-26s %5s %12s %9s %9s %19s\n", "settings", "runs", "median (ms)", "min (ms)", "max (ms)",
                "longest stall (ms)");
    bool ok = true;
    // In memory: what the dictation itself does with the settings. In a file: the whole
    // program, whose every settings write also saves the file.
    for (const bool inFile : {false, true}) {
        const Run empty = dictations(model, nullptr, inFile, runs);
        const Run full = dictations(model, &large, inFile, runs);
        for (const auto& [name, run] : {std::pair{"empty", &empty}, std::pair{"large", &full}}) {
            const auto [low, high] = std::minmax_element(run->stopToPaste.begin(), run->stopToPaste.end());
            const QString label =
                QString::fromLatin1(name) + (inFile ? QStringLiteral(", in a file") : QStringLiteral(", in memory"));
            std::printf("%-26s %5zu %12.1f %9.1f %9.1f %19.1f%s\n", qPrintable(label), run->stopToPaste.size(),
                        median(run->stopToPaste) * 1000, run->stopToPaste.empty() ? 0.0 : *low * 1000,
                        run->stopToPaste.empty() ? 0.0 : *high * 1000, run->longestStall * 1000,
                        run->allPasted ? "" : "  (some dictations were not pasted)");
        }
        const double extra = (median(full.stopToPaste) - median(empty.stopToPaste)) * 1000;
        const bool within = extra <= 50 && empty.allPasted && full.allPasted;
        ok = ok && within;
        std::printf("  settings %s: large ones add %.1f ms to the median stop-to-paste (at most 50 ms): %s\n",
                    inFile ? "in a file" : "in memory", extra, within ? "ok" : "OVER");
    }
    std::printf("%s\n", ok ? "all within the target" : "OVER the target");
    return 0;
}

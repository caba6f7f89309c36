// What the microphone costs: the audio thread's work per buffer, and the 16 kHz conversion
// of a long dictation next to the sox command line doing the same job on the same input.
#include "platform/audio/AudioInput.h"
#include "platform/audio/SoxrResampler.h"
#include "session/Recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

namespace {

// An input that hands the bench's buffers straight to the recorder's tap.
class DirectInput final : public AudioInput {
public:
    AudioFormat format{48000.0, 1};
    Tap tap;
    AudioFormat inputFormat() override { return format; }
    void installTap(std::uint32_t, AudioFormat, Tap t) override { tap = std::move(t); }
    void removeTap() override { tap = nullptr; }
    Result<void> start() override { return {}; }
    void stop() override {}
};

// Speech-like test signal: a few tones and some noise.
std::vector<float> signal(std::size_t frames, std::uint32_t channels, double rate) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0F, 0.02F);
    std::vector<float> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const float s = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                           0.1 * std::sin(2 * std::numbers::pi * 1330 * t)) +
                        noise(random);
        for (std::uint32_t c = 0; c < channels; ++c)
            v[i * channels + c] = s;
    }
    return v;
}

void TapStep(benchmark::State& state) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    auto owned = std::make_unique<DirectInput>();
    DirectInput* input = owned.get();
    input->format.channels = channels;
    Recorder recorder(std::move(owned), std::make_unique<SoxrResampler>());
    recorder.onLevel = [](float level) { benchmark::DoNotOptimize(level); };
    if (!recorder.start()) {
        state.SkipWithError("start failed");
        return;
    }
    const std::vector<float> frames = signal(Recorder::bufferFrames, channels, 48000.0);
    const AudioBuffer buffer{frames.data(), Recorder::bufferFrames, channels};
    std::size_t sinceRestart = 0;
    for (auto _ : state) {
        input->tap(buffer);
        // A recording of about 40 s, then a fresh one; the queued levels are delivered
        // outside the measured time, as the main thread would.
        if (++sinceRestart == 1000) {
            state.PauseTiming();
            QCoreApplication::sendPostedEvents();
            recorder.stop();
            (void)recorder.start();
            sinceRestart = 0;
            state.ResumeTiming();
        }
    }
    QCoreApplication::sendPostedEvents();
    state.SetItemsProcessed(state.iterations() * Recorder::bufferFrames);
    state.SetLabel("per 2048-frame buffer");
}
BENCHMARK(TapStep)->Arg(1)->Arg(2);

void Resample60sAgainstSox(benchmark::State& state) {
    const std::vector<float> input = signal(60 * 48000, 1, 48000.0);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.f32"));
    const QString out = dir.filePath(QStringLiteral("out.f32"));
    {
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the input file");
            return;
        }
        file.write(reinterpret_cast<const char*>(input.data()), qint64(input.size() * sizeof(float)));
    }
    const QStringList raw = {
        QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"), QStringLiteral("floating-point"),
        QStringLiteral("-b"), QStringLiteral("32"),  QStringLiteral("-c"), QStringLiteral("1")};
    const QStringList arguments = QStringList{} << raw << QStringLiteral("-r") << QStringLiteral("48000") << in << raw
                                                << QStringLiteral("-r") << QStringLiteral("16000") << out;
    const SoxrResampler soxr;
    double oursTotal = 0.0;
    double soxTotal = 0.0;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<float> converted = Recorder::resample(soxr, input, 48000.0, 16000.0);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(converted.data());
        samples = converted.size();

        // The command line's time includes starting sox and its file reads and writes: the
        // price of converting outside the process, with the same resampler at the same quality.
        QProcess sox;
        sox.start(QStringLiteral("sox"), arguments);
        const bool ran = sox.waitForFinished(60000) && sox.exitCode() == 0;
        const auto t2 = std::chrono::steady_clock::now();
        if (!ran) {
            state.SkipWithError("sox failed");
            return;
        }
        const double ours = std::chrono::duration<double>(t1 - t0).count();
        oursTotal += ours;
        soxTotal += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(ours);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = 1000.0 * oursTotal / n;
    state.counters["sox_cli_ms"] = 1000.0 * soxTotal / n;
    state.counters["sox_cli/ours"] = soxTotal / oursTotal;
    state.counters["out_samples"] = double(samples);
    state.counters["sox_out_samples"] = double(QFileInfo(out).size() / qint64(sizeof(float)));
}
BENCHMARK(Resample60sAgainstSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the level hops need the main thread's event queue
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

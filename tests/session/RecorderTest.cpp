/*
 * Exercises Recorder against a FakeAudioInput and a scripted or real resampler. It covers starting
 * and stopping a capture, refusing unusable formats and device errors, and opening an input that
 * may wait off the main thread. It also covers per-buffer levels reported through queued events,
 * keeping only channel zero, and slicing or resampling the kept samples. The fixture gives
 * ownership of both collaborators to the recorder but keeps raw pointers, so tests can drive the
 * microphone and script the converter. Levels reach the test's vectors only once posted events are
 * sent, which is why many tests call deliverQueued before checking them.
 */
#include "session/Recorder.h"

#include "platform/audio/SoxrResampler.h"
#include "support/FakeAudioInput.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace {

// A converter that records what it is asked and answers as the test says: by default it
// hands the input back, so slices show the raw samples they were cut from.
class ScriptedResampler final : public Resampler {
public:
    // identity returns a copy of the input, failure returns nullopt and empty returns an empty
    // vector; the return after the switch only covers values outside the enum.
    enum class Answer { identity, failure, empty };
    Answer answer = Answer::identity;
    // Mutable so the const convert can count its calls; the resample table uses this count to see
    // when Recorder skips conversion altogether.
    mutable int calls = 0;

    std::optional<std::vector<float>> convert(std::span<const float> input, double, double) const override {
        ++calls;
        switch (answer) {
            case Answer::identity:
                return std::vector<float>(input.begin(), input.end());
            case Answer::failure:
                return std::nullopt;
            case Answer::empty:
                return std::vector<float>{};
        }
        return std::nullopt;
    }
};

// Sample i holds the value i, so with the identity converter a slice's first and last values name
// the positions it was cut from, e.g. slice(10, 20) runs from 10 to 19.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(i);
    return v;
}

// A sine of the given frequency sampled at rate, used where a real resampler must keep a signal
// recognisable.
std::vector<float> sine(double frequency, double rate, std::size_t n, float amplitude) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate));
    return v;
}

class RecorderTest : public ::testing::Test {
protected:
    // The input and converter move into the recorder; mic and resampler stay as borrowed pointers
    // into objects the recorder now owns, so they are usable only while recorder lives.
    RecorderTest() {
        auto input = std::make_unique<FakeAudioInput>();
        auto converter = std::make_unique<ScriptedResampler>();
        mic = input.get();
        resampler = converter.get();
        recorder = std::make_unique<Recorder>(std::move(input), std::move(converter));
        // Each level is stored with the thread it arrived on, so tests can check both the value
        // and that it came back on the main thread.
        recorder->onLevel = [this](float level) {
            levels.push_back(level);
            levelThreads.push_back(QThread::currentThread());
        };
    }

    // Starts a recording and feeds it `samples` (mono unless the format says otherwise).
    void record(const std::vector<float>& samples) {
        ASSERT_TRUE(recorder->start().ok());
        mic->deliver(samples);
    }
    // Runs the events posted to this thread; queued level reports reach onLevel only here, not
    // during deliver.
    static void deliverQueued() { QCoreApplication::sendPostedEvents(); }

    FakeAudioInput* mic = nullptr;
    ScriptedResampler* resampler = nullptr;
    std::unique_ptr<Recorder> recorder;
    std::vector<float> levels;
    std::vector<QThread*> levelThreads;
};

// A second start during a recording neither reinstalls the tap nor restarts the device, and
// samples keep accumulating: 100 + 50 = 150. The tap was installed asking for buffers of 2048
// frames.
TEST_F(RecorderTest, StartWhileRecordingChangesNothing) {
    record(ramp(100));
    ASSERT_TRUE(recorder->start().ok());
    EXPECT_EQ(mic->installs(), 1);
    EXPECT_EQ(mic->starts(), 1);
    EXPECT_TRUE(recorder->isRecording());
    mic->deliver(ramp(50));
    EXPECT_EQ(recorder->sampleCount(), 150u);
    EXPECT_EQ(mic->tapFrames(), 2048u);
}

TEST_F(RecorderTest, UnusableInputFailsWithNoMicrophoneAndDiscardsTheLastRecording) {
    // Zero rate, zero channels, a negative rate and a NaN rate are each refused. Before each one a
    // good 48 kHz recording is made and stopped, to show the failed start still discards it (count
    // 0) while sampleRate keeps the last good 48000 and no new tap is installed.
    const AudioFormat formats[] = {{0.0, 1}, {48000.0, 0}, {-44100.0, 2}, {std::nan(""), 1}};
    for (const AudioFormat& format : formats) {
        SCOPED_TRACE(format.sampleRate);
        mic->format = {48000.0, 1};
        record(ramp(300));
        recorder->stop();
        const int installs = mic->installs();

        mic->format = format;
        const Result<void> started = recorder->start();
        ASSERT_FALSE(started.ok());
        EXPECT_TRUE(started.error().isZuvo(1));
        EXPECT_EQ(started.error().description, QString::fromUtf8("Nenhum microfone disponível"));
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(recorder->sampleCount(), 0u);
        EXPECT_EQ(mic->installs(), installs);
        EXPECT_FALSE(mic->hasTap());
        EXPECT_EQ(recorder->sampleRate(), 48000.0);
    }
}

// The device's own error comes back unchanged rather than as the no-microphone error; the tap from
// the refused attempt stays, and the retry installs a second one and takes the new 44.1 kHz
// format.
TEST_F(RecorderTest, DeviceRefusingToStartPassesItsErrorOnAndTheNextStartRetries) {
    const Error refused{QStringLiteral("PulseAudio"), 6, QStringLiteral("Connection refused")};
    mic->startError = refused;
    const Result<void> first = recorder->start();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), refused);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(mic->hasTap());  // left installed; the next start replaces it

    mic->startError.reset();
    mic->format = {44100.0, 2};
    ASSERT_TRUE(recorder->start().ok());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(mic->installs(), 2);
    EXPECT_EQ(recorder->sampleRate(), 44100.0);
}

// With waits set, start returns ok and reports recording before the device runs; the device is
// started on a thread other than the test's, so the test polls until it is running.
TEST(RecorderOpenerTest, AnInputThatMayWaitIsOpenedAndClosedOffTheMainThreadInTheOrderAsked) {
    auto input = std::make_unique<FakeAudioInput>();
    input->waits = true;
    FakeAudioInput* mic = input.get();
    Recorder recorder(std::move(input), std::make_unique<ScriptedResampler>());
    std::vector<Error> failures;
    recorder.onFailure = [&](const Error& error) { failures.push_back(error); };

    ASSERT_TRUE(recorder.start().ok());
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_TRUE(QTest::qWaitFor([&] { return mic->running(); }, 5000));
    EXPECT_NE(mic->startThread(), QThread::currentThread());
    mic->deliver(ramp(100));
    EXPECT_EQ(recorder.sampleCount(), 100u);

    // Stopped before its input is: what it still delivers is not kept.
    recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    mic->deliver(ramp(10));
    EXPECT_EQ(recorder.sampleCount(), 100u);

    // In quick turns the last word counts.
    ASSERT_TRUE(recorder.start().ok());
    recorder.stop();
    ASSERT_TRUE(recorder.start().ok());
    // Trace: starts are counted 1 for the first start, then 2 and 3 for the quick turns, stops 1
    // and 2; settling at 3 and 2 with the device running shows the last start won.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mic->starts() == 3 && mic->stops() == 2; }, 5000));
    EXPECT_TRUE(mic->running());
    recorder.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mic->stops() == 3; }, 5000));
    EXPECT_FALSE(mic->running());
    EXPECT_TRUE(failures.empty());

    // A start the device refuses is told later, on the main thread, and the capture ends.
    const Error refused{QStringLiteral("PulseAudio"), 6, QStringLiteral("Connection refused")};
    mic->startError = refused;
    ASSERT_TRUE(recorder.start().ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.empty(); }, 5000));
    EXPECT_EQ(failures, std::vector<Error>{refused});
    EXPECT_FALSE(recorder.isRecording());

    // One stopped before its failure came is nobody's business any more.
    ASSERT_TRUE(recorder.start().ok());
    recorder.stop();
    // The fifth start is also refused, since startError is still set, but it is stopped first;
    // flushing posted events afterwards shows its failure is never reported.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mic->starts() == 5 && mic->stops() >= 5; }, 5000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(failures.size(), 1u);
}

// The expected levels fit min(1, 12 × RMS) of channel 0, where a constant buffer's RMS is its
// magnitude: 0.05 or -0.05 gives 0.6, 0.02 gives 0.24, 1/12 gives exactly 1.0, and 0.1 would give
// 1.2 but is capped at 1.0.
TEST_F(RecorderTest, EachBufferReportsItsLevelLaterOnTheMainThread) {
    struct Case {
        float value;  // every sample of channel 0
        float level;
    } cases[] = {{0.05F, 0.6F}, {-0.05F, 0.6F}, {0.1F, 1.0F}, {1.0F / 12.0F, 1.0F}, {0.0F, 0.0F}, {0.02F, 0.24F}};
    ASSERT_TRUE(recorder->start().ok());
    for (const Case& c : cases)
        mic->deliver(std::vector<float>(2048, c.value));
    // Nothing is seen before the queued events run, showing deliver itself does not call onLevel.
    EXPECT_TRUE(levels.empty()) << "levels must be queued, not delivered on the audio thread";
    deliverQueued();
    ASSERT_EQ(levels.size(), std::size(cases));
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_NEAR(levels[i], cases[i].level, 1e-5F) << "value " << cases[i].value;
}

// 5 × 2048 + 100 samples delivered from a separate std::thread become six buffers, each reporting
// one level; every level arrives on the application's main thread, and the identity slice equals
// the input in order.
TEST_F(RecorderTest, BuffersFromTheAudioThreadAreKeptInOrderAndLevelsComeBackToTheMainThread) {
    ASSERT_TRUE(recorder->start().ok());
    const std::vector<float> samples = ramp(5 * 2048 + 100);
    std::thread audio([&] { mic->deliver(samples); });
    audio.join();
    deliverQueued();
    EXPECT_EQ(levels.size(), 6u);  // five full buffers and one of 100 frames
    for (QThread* thread : levelThreads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(recorder->slice(0), samples);
}

// Interleaved stereo: channel 0 alternates ±0.05 (RMS 0.05, level 0.6) while channel 1 is 0.9;
// both the level and the 2048 kept samples come from channel 0 alone.
TEST_F(RecorderTest, OnlyChannelZeroIsKeptAndMeasured) {
    mic->format = {48000.0, 2};
    std::vector<float> frames;
    for (int i = 0; i < 2048; ++i) {
        frames.push_back(i % 2 == 0 ? 0.05F : -0.05F);  // channel 0
        frames.push_back(0.9F);                         // channel 1, loud
    }
    record(frames);
    deliverQueued();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(levels[0], 0.6F, 1e-5F);
    const std::vector<float> kept = recorder->slice(0);
    ASSERT_EQ(kept.size(), 2048u);
    EXPECT_EQ(kept[0], 0.05F);
    EXPECT_EQ(kept[1], -0.05F);
}

// A buffer with a null data pointer and one with zero frames are both taken by the input but add
// no samples and post no level.
TEST_F(RecorderTest, BuffersWithoutDataOrFramesAreSkipped) {
    ASSERT_TRUE(recorder->start().ok());
    const std::vector<float> some(64, 0.5F);
    EXPECT_TRUE(mic->deliverBuffer({nullptr, 2048, 1}));
    EXPECT_TRUE(mic->deliverBuffer({some.data(), 0, 1}));
    deliverQueued();
    EXPECT_EQ(recorder->sampleCount(), 0u);
    EXPECT_TRUE(levels.empty());
}

// After stop the tap is removed, deliver reaches no one (0 returned) and the 1000 samples stay
// readable; a second stop does nothing, and only the next start clears them.
TEST_F(RecorderTest, StopKeepsTheRecordingUntilTheNextStart) {
    record(ramp(1000));
    recorder->stop();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(mic->running());
    EXPECT_FALSE(mic->hasTap());
    EXPECT_EQ(mic->deliver(ramp(10)), 0u);
    EXPECT_EQ(recorder->slice(0), ramp(1000));
    recorder->stop();  // stopped already: nothing happens
    EXPECT_EQ(recorder->sampleCount(), 1000u);

    ASSERT_TRUE(recorder->start().ok());
    EXPECT_EQ(recorder->sampleCount(), 0u);
}

// The level posted by the delivered buffer is still queued when the recorder is destroyed; running
// the queue afterwards must not reach onLevel.
TEST_F(RecorderTest, PendingLevelsAreDroppedWhenTheRecorderIsGone) {
    record(std::vector<float>(2048, 0.05F));
    recorder.reset();
    deliverQueued();
    EXPECT_TRUE(levels.empty());
}

// The cases trace the clamping. From -5 starts at 0, and a missing to means the end. To 5000 stops
// at 1000, so 900..5000 gives 100 samples starting at 900. A start past the end, from after to
// (50..40) or a negative to all give nothing.
TEST_F(RecorderTest, SliceClampsItsRangeToTheRecording) {
    struct Case {
        std::int64_t from;
        std::optional<std::int64_t> to;
        std::size_t first, count;
    } cases[] = {
        {-5, std::nullopt, 0, 1000},
        {0, std::nullopt, 0, 1000},
        {10, 20, 10, 10},
        {900, 5000, 900, 100},
        {1200, std::nullopt, 0, 0},
        {50, 40, 0, 0},
        {0, 1000, 0, 1000},
        {0, -3, 0, 0},
    };
    record(ramp(1000));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << (c.to ? *c.to : -1));
        const std::vector<float> got = recorder->slice(c.from, c.to);
        ASSERT_EQ(got.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(got.front(), static_cast<float>(c.first));
            EXPECT_EQ(got.back(), static_cast<float>(c.first + c.count - 1));
        }
    }
}

// Empty input, equal rates and rates 0.5 or 0.8 Hz apart never call the converter and return the
// input. A 48 kHz to 16 kHz conversion calls it once, falls back to the input on failure, and
// passes an empty answer on as an empty result.
TEST_F(RecorderTest, ResampleHandsBackTheInputWhenThereIsNothingToConvertOrConversionFails) {
    using Answer = ScriptedResampler::Answer;
    const std::vector<float> input = ramp(480);
    struct Case {
        std::vector<float> samples;
        double from, to;
        Answer answer;
        std::size_t expectedSize;  // of the result
        bool unchanged;            // result equals the input
        int calls;
    } cases[] = {
        {{}, 48000.0, 16000.0, Answer::identity, 0, true, 0},
        {input, 16000.0, 16000.0, Answer::identity, 480, true, 0},
        {input, 16000.5, 16000.0, Answer::identity, 480, true, 0},
        {input, 15999.2, 16000.0, Answer::failure, 480, true, 0},
        {input, 48000.0, 16000.0, Answer::failure, 480, true, 1},
        {input, 48000.0, 16000.0, Answer::empty, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        ScriptedResampler converter;
        converter.answer = c.answer;
        const std::vector<float> got = Recorder::resample(converter, c.samples, c.from, c.to);
        EXPECT_EQ(got.size(), c.expectedSize);
        if (c.unchanged) {
            EXPECT_EQ(got, c.samples);
        }
        EXPECT_EQ(converter.calls, c.calls);
    }
}

// Each output length is close to length × 16000 / rate, e.g. 11025 samples at 22050 Hz become
// 8000. Skipping 200 samples at each end, the result stays within 0.01 of an ideal 440 Hz tone at
// 16 kHz.
TEST(RecorderResampleTest, ConvertsToSixteenKilohertzKeepingTheSignal) {
    const SoxrResampler soxr;
    struct Case {
        double rate;
        std::size_t length;
    } cases[] = {{48000.0, 48000}, {44100.0, 44100}, {22050.0, 11025}, {8000.0, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::vector<float> tone = sine(440.0, c.rate, c.length, 0.5F);
        const std::vector<float> got = Recorder::resample(soxr, tone, c.rate, 16000.0);
        const double expected = double(c.length) * 16000.0 / c.rate;
        EXPECT_NEAR(double(got.size()), expected, 2.0);
        // Away from the edges the tone is the same tone: compare with the ideal 16 kHz one.
        const std::vector<float> ideal = sine(440.0, 16000.0, got.size(), 0.5F);
        double worst = 0.0;
        for (std::size_t i = 200; i + 200 < got.size(); ++i)
            worst = std::max(worst, double(std::abs(got[i] - ideal[i])));
        EXPECT_LT(worst, 0.01);
    }
}

// One second at 48 kHz slices to about 16000 samples with RMS amplitude / √2 ≈ 0.212. Slice
// indices count captured samples, so 24000..36000 (12000 at 48 kHz) comes out as about 4000.
TEST(RecorderResampleTest, OneSecondCapturedAtFortyEightKilohertzSlicesToSixteenThousandSamples) {
    auto input = std::make_unique<FakeAudioInput>();
    FakeAudioInput* mic = input.get();
    Recorder recorder(std::move(input), std::make_unique<SoxrResampler>());
    ASSERT_TRUE(recorder.start().ok());
    mic->deliver(sine(300.0, 48000.0, 48000, 0.3F));
    const std::vector<float> whole = recorder.slice(0);
    EXPECT_NEAR(double(whole.size()), 16000.0, 2.0);
    EXPECT_NEAR(Recorder::rms(whole), 0.3F / std::numbers::sqrt2_v<float>, 0.01F);
    EXPECT_NEAR(double(recorder.slice(24000, 36000).size()), 4000.0, 2.0);
}

}  // namespace

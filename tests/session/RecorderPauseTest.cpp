#include "session/Recorder.h"

#include "platform/audio/SoxrResampler.h"
#include "support/FakeAudioInput.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Window arithmetic at 48 kHz: 0.3 s windows, hop 0.15 s, first window 8 s in.
constexpr std::int64_t w48 = 14400, h48 = 7200, m48 = 384000, g48 = 72000;

class PauseTest : public ::testing::Test {
protected:
    PauseTest() {
        auto input = std::make_unique<FakeAudioInput>();
        mic = input.get();
        recorder = std::make_unique<Recorder>(std::move(input), std::make_unique<SoxrResampler>());
    }

    void record(const std::vector<float>& samples, double rate = 48000.0) {
        mic->format = {rate, 1};
        ASSERT_TRUE(recorder->start().ok());
        mic->deliver(samples);
    }

    // Speech-like noise of RMS about 0.3, the same for every run.
    static std::vector<float> loud(std::size_t n) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> spread(-0.5F, 0.5F);
        std::vector<float> v(n);
        for (float& s : v)
            s = spread(random);
        return v;
    }
    // Overwrites window k (start m + k·h) with `value`.
    static void quietWindow(std::vector<float>& v, std::int64_t k, float value, std::int64_t offset = 0) {
        const std::int64_t start = offset + m48 + k * h48;
        std::fill(v.begin() + start, v.begin() + start + w48, value);
    }

    FakeAudioInput* mic = nullptr;
    std::unique_ptr<Recorder> recorder;
};

TEST_F(PauseTest, TailMustBeLongerThanNinePointEightSeconds) {
    struct Case {
        double rate;
        std::size_t length;
        std::optional<std::int64_t> pause;
    } cases[] = {
        {48000.0, 470400, std::nullopt},  // exactly 9.8 s
        {48000.0, 470401, m48 + h48},     // one window fits
        {44100.0, 432180, std::nullopt},  // 352800 + 66150 + 13230
        {44100.0, 432181, 352800 + 6615}, {48000.0, 10, std::nullopt},
        {5.0, 100, std::nullopt},  // windows of one sample are never searched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.length);
        recorder->stop();
        record(std::vector<float>(c.length, 0.0F), c.rate);
        EXPECT_EQ(recorder->findPause(0, false), c.pause);
        EXPECT_EQ(recorder->findPause(0, true), c.pause);
    }
}

TEST_F(PauseTest, DigitalSilencePicksTheFirstWindowForcedOrNot) {
    const std::int64_t committed = 123456;
    std::vector<float> samples = loud(committed);
    samples.resize(committed + 20 * 48000, 0.0F);
    record(samples);
    for (bool force : {false, true}) {
        EXPECT_EQ(recorder->findPause(committed, force), committed + 391200);
        EXPECT_EQ(recorder->findPause(committed + 1000, force), committed + 1000 + 391200);
    }
    EXPECT_EQ(recorder->findPause(std::int64_t(samples.size()) + 5, true), std::nullopt);

    // A start before the recording searches from its beginning, and the index comes back
    // relative to the start that was asked for.
    recorder->stop();
    record(std::vector<float>(20 * 48000, 0.0F));
    EXPECT_EQ(recorder->findPause(-5, false), -5 + 391200);
}

TEST_F(PauseTest, PicksTheMiddleOfTheQuietestWindowAndTheEarliestOfEqualOnes) {
    const std::int64_t offset = 48000;  // already committed audio before the tail
    struct Case {
        std::vector<std::pair<std::int64_t, float>> windows;  // window index, sample value
        bool force;
        std::optional<std::int64_t> window;  // expected window index
    } cases[] = {
        {{{5, 0.0F}}, false, 5},
        {{{3, 0.0F}, {9, 0.0F}}, false, 3},      // tie: the earlier one
        {{{3, 0.005F}, {9, 0.001F}}, false, 9},  // the quieter one
        {{{4, 0.02F}}, false, std::nullopt},     // quietest is not quiet enough
        {{{4, 0.02F}, {12, 0.03F}}, true, 4},    // forced takes it anyway
        {{}, true, std::nullopt},                // checked below: some window of noise
        {{{20, 0.0F}}, false, std::nullopt},     // too close to the end to be searched
    };
    const std::size_t tail = 12 * 48000;  // last start bound: 576000 - 72000 - 14400
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case with " << c.windows.size() << " quiet windows");
        std::vector<float> samples = loud(offset + tail);
        for (auto [k, value] : c.windows)
            quietWindow(samples, k, value, offset);
        recorder->stop();
        record(samples);
        const std::optional<std::int64_t> got = recorder->findPause(offset, c.force);
        if (c.windows.empty()) {
            ASSERT_TRUE(got.has_value());  // forced: always some window
            EXPECT_EQ((*got - offset - m48 - h48) % h48, 0);
            continue;
        }
        if (!c.window) {
            EXPECT_EQ(got, std::nullopt);
            continue;
        }
        EXPECT_EQ(got, offset + m48 + *c.window * h48 + h48);
    }
}

TEST_F(PauseTest, QuietMeansBelowOneHundredth) {
    // A silent window with one click of 1.2: its RMS is sqrt(1.44 / 14400), which comes out
    // at exactly 0.01 in single precision.
    const auto window = [](float click) {
        std::vector<float> v(w48, 0.0F);
        v[w48 / 4] = click;
        return v;
    };
    ASSERT_EQ(Recorder::rms(window(1.2F)), 0.01F);
    ASSERT_LT(Recorder::rms(window(1.19F)), 0.01F);

    struct Case {
        float click;
        bool force;
        bool found;
    } cases[] = {
        {1.2F, false, false},
        {1.2F, true, true},
        {1.19F, false, true},
        {1.21F, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.click << (c.force ? " forced" : ""));
        std::vector<float> samples = loud(11 * 48000);
        const std::vector<float> quiet = window(c.click);
        std::copy(quiet.begin(), quiet.end(), samples.begin() + m48 + 2 * h48);
        recorder->stop();
        record(samples);
        const std::optional<std::int64_t> got = recorder->findPause(0, c.force);
        if (c.found) {
            EXPECT_EQ(got, m48 + 2 * h48 + h48);
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
}

TEST(RecorderRmsTest, LevelIsTwelveTimesTheRmsCappedAtOne) {
    struct Case {
        std::vector<float> samples;
        float rms, level;
    } cases[] = {
        {{0.05F, -0.05F, 0.05F, -0.05F}, 0.05F, 0.6F},
        {{0.1F, 0.1F}, 0.1F, 1.0F},
        {{0.3F, 0.4F}, 0.35355339F, 1.0F},
        {{0.0F, 0.0F, 0.0F}, 0.0F, 0.0F},
        {{0.02F}, 0.02F, 0.24F},
        {{}, 0.0F, 0.0F},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Recorder::rms(c.samples), c.rms);
        EXPECT_FLOAT_EQ(Recorder::level(Recorder::rms(c.samples)), c.level);
    }
}

}  // namespace

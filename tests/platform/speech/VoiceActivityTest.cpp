/*
 * Tests two stages of speech recognition: splitting audio into pieces at its pauses, and planning
 * a whisper pass from decoding options. Synthetic audio built by audio() feeds
 * VoiceActivity::split and WhisperPass::plan, and expectCovering checks that the pieces tile the
 * samples with no gap or overlap. The WhisperPass tests also cover the language check, how the
 * encoder's audio context is sized to the audio, and how many threads are chosen given how busy
 * the machine's cores are.
 */
#include "platform/speech/VoiceActivity.h"
#include "platform/speech/WhisperPass.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr std::size_t rate = 16000;

// Audio built from (seconds, loud) stretches: loud is a tone, quiet is near silence.
std::vector<float> audio(std::initializer_list<std::pair<double, bool>> stretches) {
    // The tone's phase comes from out.size(), so it carries on smoothly across stretches. Quiet
    // stretches are a constant 0.0005 rather than zero. Each stretch gets seconds * rate samples,
    // truncated.
    std::vector<float> out;
    for (auto [seconds, loud] : stretches)
        for (std::size_t i = 0; i < std::size_t(seconds * rate); ++i)
            out.push_back(loud ? 0.4F * float(std::sin(double(out.size()) * 0.05)) : 0.0005F);
    return out;
}

// Pieces must start at 0, end at total, be non-empty and touch end to begin.
void expectCovering(const std::vector<VoiceActivity::Piece>& pieces, std::size_t total) {
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().begin, 0U);
    EXPECT_EQ(pieces.back().end, total);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LT(pieces[i].begin, pieces[i].end);
        // The 30-second window is 480000 samples at 16 kHz.
        EXPECT_LE(pieces[i].end - pieces[i].begin, 30 * rate);
        if (i > 0) {
            EXPECT_EQ(pieces[i].begin, pieces[i - 1].end);
        }
    }
}

// Each case's cuts are the ends of every piece but the last, one per expected pause.
TEST(VoiceActivityTest, CutsLongAudioInsideItsPauses) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        // Each cut must fall inside one of these [from, to) seconds.
        std::vector<std::pair<double, double>> pauses;
    };
    const Case cases[] = {
        {"fits in one window", audio({{29.9, true}}), {}},
        {"one pause", audio({{20, true}, {1, false}, {20, true}}), {{20, 21}}},
        // The pause nearest the window's end wins over an earlier one of the same depth.
        {"two pauses", audio({{12, true}, {1, false}, {12, true}, {1, false}, {14, true}}), {{25, 26}}},
        // Of two pauses, the longer (quieter once smoothed) one wins.
        {"short and long pause", audio({{15, true}, {2, false}, {8, true}, {0.2, false}, {10, true}}), {{15, 17}}},
        {"three windows", audio({{25, true}, {1, false}, {25, true}, {1, false}, {25, true}}), {{25, 26}, {51, 52}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<VoiceActivity::Piece> pieces = VoiceActivity::split(c.samples);
        expectCovering(pieces, c.samples.size());
        ASSERT_EQ(pieces.size(), c.pauses.size() + 1);
        for (std::size_t i = 0; i < c.pauses.size(); ++i) {
            // A cut is converted from samples to seconds. For example, a cut at sample 320000 is
            // 20.0 s, which falls inside [20, 21).
            const double cut = double(pieces[i].end) / rate;
            EXPECT_GE(cut, c.pauses[i].first);
            EXPECT_LT(cut, c.pauses[i].second);
        }
    }
}

TEST(VoiceActivityTest, AudioWithoutPausesIsStillCutToFit) {
    for (double seconds : {30.5, 61.0, 95.0, 300.0}) {
        SCOPED_TRACE(seconds);
        const std::vector<float> samples = audio({{seconds, true}});
        const std::vector<VoiceActivity::Piece> pieces = VoiceActivity::split(samples);
        expectCovering(pieces, samples.size());
        // With no pause to cut at, the piece count must still be enough for 30-second windows. For
        // example, 95 s needs at least 4 pieces.
        EXPECT_GE(pieces.size(), std::size_t(std::ceil(seconds / 30)));
    }
    // Empty input still yields one empty piece, so the caller always has at least one piece to
    // decode.
    EXPECT_EQ(VoiceActivity::split({}), (std::vector<VoiceActivity::Piece>{{0, 0}}));
    const std::vector<float> silence(40 * rate, 0.0F);
    expectCovering(VoiceActivity::split(silence), silence.size());
}

TEST(WhisperPassTest, OptionsMapOntoWhisper) {
    DecodingOptions final;
    final.promptTokens = std::vector<int>{11, 12};
    DecodingOptions preview = final;
    preview.temperatureFallbackCount = 0;
    preview.chunking = DecodingOptions::Chunking::none;
    DecodingOptions detect = final;
    detect.language.reset();
    detect.detectLanguage = true;
    DecodingOptions translate = final;
    translate.task = DecodingOptions::Task::translate;
    translate.language = QStringLiteral("en");
    // The audio is 51 s long with one pause at 25–26 s, so a chunked pass plans two pieces.
    const std::vector<float> long_ = audio({{25, true}, {1, false}, {25, true}});

    const WhisperPass f = WhisperPass::plan(final, long_, {});
    EXPECT_EQ(f.language, "pt");
    EXPECT_FALSE(f.translate);
    EXPECT_EQ(f.temperature, 0.0F);
    EXPECT_FLOAT_EQ(f.temperatureIncrement, 0.2F);
    EXPECT_EQ(f.bestOf, 5);
    EXPECT_EQ(f.maxTokens, 224);
    EXPECT_TRUE(f.noTimestamps);
    EXPECT_FLOAT_EQ(f.entropyThreshold, 2.4F);
    EXPECT_FLOAT_EQ(f.logProbThreshold, -1.0F);
    EXPECT_FLOAT_EQ(f.noSpeechThreshold, 0.6F);
    EXPECT_EQ(f.promptTokens, (std::vector<int>{11, 12}));
    EXPECT_FALSE(f.suppressBlank);
    EXPECT_EQ(f.pieces.size(), 2U);
    EXPECT_TRUE(f.sizeAudioContext);
    // Passing {false} as the third argument turns off sizing of the audio context for a final
    // pass.
    EXPECT_FALSE(WhisperPass::plan(final, long_, {false}).sizeAudioContext);

    const WhisperPass p = WhisperPass::plan(preview, long_, {false});
    EXPECT_EQ(p.temperatureIncrement, 0.0F) << "no fallback";
    // Without chunking, the whole 51 s is one piece, even though it is longer than a window.
    EXPECT_EQ(p.pieces, (std::vector<VoiceActivity::Piece>{{0, long_.size()}}));
    EXPECT_TRUE(p.sizeAudioContext) << "previews are always sized";

    EXPECT_EQ(WhisperPass::plan(detect, long_, {}).language, "auto");
    const WhisperPass t = WhisperPass::plan(translate, long_, {});
    EXPECT_TRUE(t.translate);
    EXPECT_EQ(t.language, "en");
}

// Only a language code whisper knows reaches it; anything else is detected.
TEST(WhisperPassTest, LanguageIsAKnownCodeOrDetection) {
    struct Case {
        const char* name;
        std::optional<QString> language;
        std::string planned;
    };
    // "xx" has the form of a code but still falls back to "auto", so a code counts only if whisper
    // knows it.
    const Case cases[] = {
        {"portuguese", QStringLiteral("pt"), "pt"},
        {"english", QStringLiteral("en"), "en"},
        {"three letters", QStringLiteral("haw"), "haw"},
        {"none given", std::nullopt, "auto"},
        {"unknown code", QStringLiteral("xx"), "auto"},
        {"upper case", QStringLiteral("PT"), "auto"},
        {"full name", QStringLiteral("portuguese"), "auto"},
        {"region", QStringLiteral("pt-BR"), "auto"},
        {"one letter", QStringLiteral("p"), "auto"},
        {"empty", QString(), "auto"},
        {"padded", QStringLiteral(" pt"), "auto"},
        {"embedded NUL", QString::fromLatin1("pt\0x", 4), "auto"},
        {"non-ASCII letters", QString::fromUtf8("pé"), "auto"},
        {"megabytes", QString(4 << 20, QLatin1Char('a')), "auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodingOptions o;
        o.language = c.language;
        const std::string planned = WhisperPass::plan(o, {}, {}).language;
        // The output on failure is cut to 20 characters, so the megabyte case does not flood the
        // log.
        EXPECT_TRUE(planned == c.planned) << planned.substr(0, 20) << " instead of " << c.planned;
    }
}

// Each expected frame count is at least 50 frames per second of audio, up to a cap of 1500. For
// example, 20 s needs 1000 frames and expects 1088. From 29.5 s upward the count stays at 1500.
TEST(WhisperPassTest, EncoderIsSizedToTheAudio) {
    struct Case {
        double seconds;
        int frames;
    } cases[] = {
        {0.0, 128},   {1.0, 128},   {3.0, 256},   {6.0, 384},   {20.0, 1088},
        {28.0, 1472}, {29.5, 1500}, {30.0, 1500}, {60.0, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const int frames = WhisperPass::audioContextFor(std::size_t(c.seconds * rate));
        EXPECT_EQ(frames, c.frames);
        // Never less than the audio needs (50 frames a second).
        EXPECT_GE(frames, std::min(1500, int(c.seconds * 50)));
    }
}

TEST(WhisperPassTest, ThreadsLeaveTheCoresOthersKeepBusy) {
    struct Case {
        int cores, others, threads;
    } cases[] = {
        {8, 0, 8}, {8, 4, 4}, {8, 7, 1}, {8, 12, 1}, {2, 1, 1}, {1, 0, 1}, {8, -1, 8}, {0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.others << " others");
        EXPECT_EQ(WhisperPass::threadsFor(c.cores, c.others), c.threads);
    }
}

// Programs that spin on the machine take their cores out of the count.
TEST(WhisperPassTest, ThreadsNowSeesOtherProgramsRunning) {
    const int cores = QThread::idealThreadCount();
    // Half the cores, but at least one, are kept busy, so the measurement has something to see
    // even on a single core.
    const int busy = std::max(1, cores / 2);
    std::vector<std::unique_ptr<QProcess>> spinners;
    for (int i = 0; i < busy; ++i) {
        spinners.push_back(std::make_unique<QProcess>());
        // Each shell runs an endless empty loop, which keeps about one core busy.
        spinners.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        ASSERT_TRUE(spinners.back()->waitForStarted());
    }
    // Each spinner is ready to run once its shell has started.
    QThread::msleep(200);
    // The measurement is taken before the spinners are killed, while their load is still present.
    const int threads = WhisperPass::threadsNow();
    for (auto& p : spinners) {
        p->kill();
        p->waitForFinished();
    }
    EXPECT_GE(threads, 1);
    // This is only an upper bound, because other programs on the machine may take more cores than
    // the spinners do.
    EXPECT_LE(threads, std::max(1, cores - busy));
}

}  // namespace

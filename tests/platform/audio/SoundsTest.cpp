/*
 * Tests a player that synthesises named sounds as float samples and plays them through a
 * PulseAudio server. Each known sound must be short, moderately loud and silent at both ends, and
 * an unknown name yields no samples. `play` must return at once whether or not the server is
 * reachable, while `finished` counts completed playbacks.
 */
#include "platform/audio/PulseAudioSounds.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(Sounds, BothAreShortAudibleAndStartAndEndInSilence) {
    for (const QString& name : {QStringLiteral("Tink"), QStringLiteral("Pop")}) {
        SCOPED_TRACE(name.toStdString());
        const std::vector<float> s = PulseAudioSounds::synthesise(name);
        // Duration is sample count divided by the sample rate; the test expects between 0.03 and
        // 0.3 seconds.
        const double seconds = static_cast<double>(s.size()) / PulseAudioSounds::sampleRate;
        EXPECT_GT(seconds, 0.03);
        EXPECT_LT(seconds, 0.3);  // never long enough to get in the way
        float peak = 0.0F;
        // Peak is the largest absolute sample, expected between 0.1 and 0.5.
        for (const float v : s)
            peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.1F);
        EXPECT_LE(peak, 0.5F);  // headroom: no clipping, not startling
        // No click at either end.
        EXPECT_LT(std::abs(s.front()), 0.01F);
        EXPECT_LT(std::abs(s.back()), 0.01F);
    }
    EXPECT_NE(PulseAudioSounds::synthesise(QStringLiteral("Tink")),
              PulseAudioSounds::synthesise(QStringLiteral("Pop")));
    EXPECT_TRUE(PulseAudioSounds::synthesise(QStringLiteral("Basso")).empty());
}

// Run where the test environment's sound server is reachable.
TEST(Sounds, PlaysThroughTheSoundServerWithoutWaitingForIt) {
    // Runs only when PULSE_SERVER names a server.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "no test sound server";
    PulseAudioSounds sounds;
    QElapsedTimer timer;
    timer.start();
    sounds.play(QStringLiteral("Tink"));  // the first one connects in the background
    sounds.play(QStringLiteral("Pop"));
    sounds.play(QStringLiteral("Basso"));  // unknown: nothing
    // All three calls together must return within 50 ms, so connecting cannot happen on the
    // calling thread.
    EXPECT_LT(timer.elapsed(), 50);
    // Polls for up to ten seconds from the timer's start; the unknown "Basso" is expected not to
    // count.
    while (sounds.finished() < 2 && timer.elapsed() < 10000)
        QThread::msleep(10);
    EXPECT_EQ(sounds.finished(), 2);
    // A later play, made once the connection exists, must also complete.
    sounds.play(QStringLiteral("Pop"));
    while (sounds.finished() < 3 && timer.elapsed() < 10000)
        QThread::msleep(10);
    EXPECT_EQ(sounds.finished(), 3);
}

TEST(Sounds, WithoutASoundServerNothingIsHeardAndNothingFails) {
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // Points at a socket path that does not exist, so every connection attempt fails.
    qputenv("PULSE_SERVER", "unix:/nonexistent/zuvo-test/native");
    {
        PulseAudioSounds sounds;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 10; ++i)
            sounds.play(QStringLiteral("Tink"));
        EXPECT_LT(timer.elapsed(), 100);
        // Gives background attempts time to fail; no playback may count as finished.
        QThread::msleep(200);
        EXPECT_EQ(sounds.finished(), 0);
    }
    // An empty saved value is treated as unset when the variable is restored.
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

}  // namespace

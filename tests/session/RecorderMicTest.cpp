// The recorder on the real sound server of the test environment, fed through its pipe
// microphone.
#include "session/Recorder.h"

#include "platform/audio/PulseAudioInput.h"
#include "platform/audio/SoxrResampler.h"
#include "support/TempDir.h"
#include "support/TestMicrophone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using namespace std::chrono_literals;

std::unique_ptr<Recorder> makeRecorder(std::chrono::milliseconds timeout = 3000ms) {
    return std::make_unique<Recorder>(std::make_unique<PulseAudioInput>(timeout), std::make_unique<SoxrResampler>());
}

// The error of a start that fails: the sound server's input is opened in the background,
// so it comes after start() has returned. Absent when none came within 15 s.
std::optional<Error> failureOf(Recorder& recorder) {
    std::optional<Error> failure;
    recorder.onFailure = [&](const Error& error) { failure = error; };
    const Result<void> started = recorder.start();
    if (!started)
        ADD_FAILURE() << "failed at once, waiting on the sound server";
    (void)QTest::qWaitFor([&] { return failure.has_value(); }, 15000);
    recorder.onFailure = nullptr;
    return failure;
}

// Points the sound client at another server for one scope.
class ServerOverride {
public:
    explicit ServerOverride(const QByteArray& server) : saved_(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", server);
    }
    ~ServerOverride() { qputenv("PULSE_SERVER", saved_); }

private:
    QByteArray saved_;
};

class RecorderMicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qgetenv("ZUVO_TEST_MIC").isEmpty()) << "run inside scripts/test-env.sh";
        recorder = makeRecorder();
        recorder->onLevel = [this](float level) {
            levels.push_back(level);
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }

    std::vector<std::int16_t> say(const char* text) {
        std::vector<std::int16_t> samples = TestMicrophone::speech(QString::fromUtf8(text), dir.path());
        EXPECT_GT(samples.size(), 24000u) << "espeak-ng or sox failed";
        return samples;
    }
    // Plays `samples` into the microphone and waits until the recorder holds `expected`.
    // The input opens in the background: the pipe is fed once the recorder's stream is there.
    void play(std::vector<std::int16_t> samples, std::size_t expected) {
        EXPECT_TRUE(QTest::qWaitFor(TestMicrophone::inUse, 15000));
        TestMicrophone::Feed feed(std::move(samples));
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->sampleCount() >= expected; }, 15000));
        EXPECT_TRUE(feed.finish());
    }

    TempDir dir;
    std::unique_ptr<Recorder> recorder;
    std::vector<float> levels;
    bool onMainThread = true;
};

TEST_F(RecorderMicTest, CapturesAnUtteranceSampleForSample) {
    const std::vector<std::int16_t> spoken = say("Bom dia, isto é um teste do microfone.");
    ASSERT_TRUE(recorder->start().ok());
    ASSERT_TRUE(recorder->start().ok());  // a second start changes nothing
    EXPECT_TRUE(recorder->isRecording());

    play(spoken, spoken.size());
    EXPECT_EQ(recorder->sampleRate(), TestMicrophone::rate);
    recorder->stop();
    EXPECT_FALSE(recorder->isRecording());
    QCoreApplication::sendPostedEvents();

    // Everything written arrives, and as written: converting the 16-bit samples the same
    // way gives the same 16 kHz slice.
    ASSERT_EQ(recorder->sampleCount(), spoken.size());
    EXPECT_DOUBLE_EQ(double(recorder->sampleCount()) / recorder->sampleRate(), double(spoken.size()) / 48000.0);
    const std::vector<float> whole = recorder->slice(0);
    const std::vector<float> expected =
        Recorder::resample(SoxrResampler(), TestMicrophone::asFloat(spoken), 48000.0, 16000.0);
    ASSERT_EQ(whole.size(), expected.size());
    float worst = 0.0F;
    for (std::size_t i = 0; i < whole.size(); ++i)
        worst = std::max(worst, std::abs(whole[i] - expected[i]));
    EXPECT_LT(worst, 1e-5F);
    EXPECT_NEAR(double(whole.size()), double(spoken.size()) / 3.0, 2.0);
    EXPECT_GT(Recorder::rms(whole), 0.01F);

    // One level per delivered buffer of at most 2048 frames, all on the main thread.
    EXPECT_GE(levels.size(), (spoken.size() + 2047) / 2048);
    EXPECT_TRUE(onMainThread);
    ASSERT_FALSE(levels.empty());
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.1F);
    for (float level : levels) {
        EXPECT_GE(level, 0.0F);
        EXPECT_LE(level, 1.0F);
    }
}

TEST_F(RecorderMicTest, NextRecordingReplacesTheLastOne) {
    const std::vector<std::int16_t> first = say("primeira frase");
    const std::vector<std::int16_t> second = say("e agora a segunda frase, um pouco mais longa");
    ASSERT_NE(first.size(), second.size());

    ASSERT_TRUE(recorder->start().ok());
    play(first, first.size());
    recorder->stop();
    EXPECT_EQ(recorder->sampleCount(), first.size());
    // Stopped: the source is no longer drained, and the recording stays as it was.
    EXPECT_EQ(recorder->slice(0).size(),
              Recorder::resample(SoxrResampler(), TestMicrophone::asFloat(first), 48000.0, 16000.0).size());
    // The first capture's stream closes in the background; until it has, it would drain
    // (and drop) the start of the next utterance.
    EXPECT_TRUE(QTest::qWaitFor([] { return !TestMicrophone::inUse(); }, 15000));

    ASSERT_TRUE(recorder->start().ok());
    EXPECT_EQ(recorder->sampleCount(), 0u);
    play(second, second.size());
    recorder->stop();
    EXPECT_EQ(recorder->sampleCount(), second.size());
}

// Without a usable sound server the start fails as "no microphone", and soon; start()
// itself never waits for the server's answer.
TEST(RecorderServerTest, NoServerMeansNoMicrophoneWithinBoundedTime) {
    TempDir dir;
    // A socket that takes the connection and never answers, like a server that is stuck.
    QLocalServer silent;
    silent.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(silent.listen(dir.file(QStringLiteral("silent"))));

    struct Case {
        QByteArray server;
        const char* what;
    } cases[] = {
        {"unix:" + dir.file(QStringLiteral("nothing-here")).toUtf8(), "no socket"},
        {"unix:" + silent.fullServerName().toUtf8(), "silent server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerOverride server(c.server);
        std::unique_ptr<Recorder> recorder = makeRecorder(3000ms);
        std::optional<Error> failure;
        recorder->onFailure = [&](const Error& error) { failure = error; };
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(recorder->start().ok());
        // Well before the silent server's time-out could have run out.
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_TRUE(recorder->isRecording());
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, 15000));
        EXPECT_TRUE(failure->isZuvo(1));
        EXPECT_EQ(failure->description, QString::fromUtf8("Nenhum microfone disponível"));
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_LT(clock.elapsed(), 8000);
        // Gone again without waiting on anything.
        recorder.reset();
        EXPECT_LT(clock.elapsed(), 8000);
    }
}

// A sound server of the test's own, with a pipe source (or no source at all), that the test
// can take away.
class PrivateServer {
public:
    explicit PrivateServer(const QString& dir, bool withSource = true)
        : socket_(dir + QStringLiteral("/native")), pipe_(dir + QStringLiteral("/mic.fifo")), withSource_(withSource) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        env.remove(QStringLiteral("PULSE_SERVER"));
        // Off the session bus, where the environment's own server holds the sound server's name.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        process_.setProcessEnvironment(env);
        QStringList arguments = {
            QStringLiteral("-n"),
            QStringLiteral("--daemonize=no"),
            QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--disallow-exit"),
            QStringLiteral("--use-pid-file=no"),
            QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket_};
        if (withSource)
            arguments << QStringLiteral(
                             "--load=module-pipe-source source_name=private_mic format=s16le rate=48000 "
                             "channels=1 file=") +
                             pipe_;
        process_.start(QStringLiteral("pulseaudio"), arguments);
    }
    ~PrivateServer() { stop(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Waits until the server takes connections and has made its default source the pipe.
    bool ready() {
        return QTest::qWaitFor(
            [this] {
                QProcess pactl;
                pactl.start(QStringLiteral("pactl"),
                            withSource_
                                ? QStringList{QStringLiteral("-s"), address(), QStringLiteral("set-default-source"),
                                              QStringLiteral("private_mic")}
                                : QStringList{QStringLiteral("-s"), address(), QStringLiteral("info")});
                return pactl.waitForFinished(2000) && pactl.exitCode() == 0;
            },
            10000);
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    QString address() const { return QStringLiteral("unix:") + socket_; }
    const QString& pipe() const { return pipe_; }
    QString log() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

private:
    QString socket_, pipe_;
    bool withSource_;
    QProcess process_;
};

TEST_F(RecorderMicTest, ServerGoingAwayMidRecordingKeepsTheAudioSoFar) {
    const std::vector<std::int16_t> spoken = say("o servidor de som vai embora");
    TempDir serverDir;
    PrivateServer server(serverDir.path());
    ASSERT_TRUE(server.ready()) << server.log().toStdString();
    ServerOverride use(server.address().toUtf8());
    std::unique_ptr<Recorder> own = makeRecorder(1000ms);

    ASSERT_TRUE(own->start().ok());
    {
        TestMicrophone::Feed feed(spoken, server.pipe());
        EXPECT_TRUE(QTest::qWaitFor([&] { return own->sampleCount() >= spoken.size(); }, 15000));
        EXPECT_TRUE(feed.finish());
    }
    server.stop();

    QElapsedTimer clock;
    clock.start();
    own->stop();
    EXPECT_FALSE(own->isRecording());
    EXPECT_EQ(own->sampleCount(), spoken.size());
    EXPECT_NEAR(double(own->slice(0).size()), double(spoken.size()) / 3.0, 2.0);

    // With the server gone the next dictation finds no microphone, and says so quickly.
    const std::optional<Error> again = failureOf(*own);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isZuvo(1));
    EXPECT_EQ(own->sampleCount(), 0u);
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(RecorderServerTest, ServerWithoutAnySourceMeansNoMicrophone) {
    TempDir serverDir;
    PrivateServer server(serverDir.path(), false);
    ASSERT_TRUE(server.ready()) << server.log().toStdString();
    ServerOverride use(server.address().toUtf8());
    std::unique_ptr<Recorder> recorder = makeRecorder(5000ms);
    QElapsedTimer clock;
    clock.start();
    const std::optional<Error> failure = failureOf(*recorder);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isZuvo(1));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_LT(clock.elapsed(), 4000) << "the server answered; no time-out should be needed";
}

}  // namespace

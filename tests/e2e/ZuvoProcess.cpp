/*
 * Runs the real zuvo program as a child process for end-to-end tests, with its config, cache, data
 * and runtime folders confined to one home directory. A test seeds settings and a model file
 * before start(), then starts, stops, kills or waits for the program. Its standard error is
 * gathered into errors_ at each stop or exit. Free helpers probe the test desktop: the sound
 * server through TestMicrophone, the null sink's monitor through parec, the program's windows
 * through xdotool, and the floating button's text through an import capture read by tesseract.
 */
#include "ZuvoProcess.h"

#include "WhisperModelWriter.h"
#include "support/TestMicrophone.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QList>
#include <QSaveFile>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

// The environment is copied from this process once, here; start() applies env_ as it then stands,
// so changes made through environment() take effect only if made before start().
ZuvoProcess::ZuvoProcess(QString home) : home_(std::move(home)), env_(QProcessEnvironment::systemEnvironment()) {
    for (const char* dir : {"config", "cache", "data"})
        QDir().mkpath(home_ + QLatin1Char('/') + QLatin1String(dir));
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/config"));
    env_.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/cache"));
    env_.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/data"));
    QDir().mkpath(home_ + QStringLiteral("/run"));
    // The XDG base directory rules call for a runtime folder that only its owner can read, write
    // and enter, hence the owner-only permissions.
    QFile::setPermissions(home_ + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_ + QStringLiteral("/run"));
    // Removed so the child does not inherit the test runner's platform plugin choice and picks its
    // own default.
    env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
}

ZuvoProcess::~ZuvoProcess() {
    // Stopping here ends the child even when a failed assertion returns from a test early.
    stop();
}

QString ZuvoProcess::settingsPath() const {
    return home_ + QStringLiteral("/config/zuvo/settings.json");
}

void ZuvoProcess::writeSettings(const QJsonObject& values) const {
    // The constructor creates only the XDG roots, so the program's own subfolder is made here.
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so the
    // program never reads a half-written file. ASSERT_TRUE returns from this void method on
    // failure.
    QDir().mkpath(home_ + QStringLiteral("/config/zuvo"));
    QSaveFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(values).toJson());
    ASSERT_TRUE(file.commit());
}

QJsonObject ZuvoProcess::settings() const {
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Invalid JSON yields a null document, whose object() is empty, so a corrupt file reads like a
    // missing one.
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool ZuvoProcess::cacheParrotModel(const char* sentence) const {
    const QString dir = home_ + QStringLiteral("/cache/zuvo/models");
    QDir().mkpath(dir);
    WhisperModelWriter::Model model;
    model.kind = WhisperModelWriter::Kind::parrot;
    model.sentence = sentence;
    const std::string error =
        WhisperModelWriter::write((dir + QStringLiteral("/ggml-large-v3-turbo-q5_0.bin")).toStdString(), model);
    // EXPECT_EQ records a failure without returning, so the result is also returned and the caller
    // can give up.
    EXPECT_EQ(error, "");
    return error.empty();
}

bool ZuvoProcess::start() {
    process_.setProcessEnvironment(env_);
    // Only the launch is awaited, for up to 10 s; the program may still be loading its model
    // afterwards.
    process_.start(qEnvironmentVariable("ZUVO_BINARY_DIR") + QStringLiteral("/src/app/zuvo"), {});
    return process_.waitForStarted(10000);
}

bool ZuvoProcess::stop() {
    if (process_.state() == QProcess::NotRunning)
        return false;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        // After 10 s without exiting on SIGTERM the process is killed, with 5 s more to reap it.
        process_.waitForFinished(5000);
    }
    // Reading standard error now keeps the program's last output, which would otherwise be lost
    // when process_ is started again or destroyed.
    errors();
    return true;
}

void ZuvoProcess::kill() {
    process_.kill();
    process_.waitForFinished(5000);
    errors();
}

int ZuvoProcess::waitForExit(int ms) {
    // Returns -1 both when the program is still running after `ms` and when it died by a signal,
    // which QProcess reports as CrashExit.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(ms))
        return -1;
    errors();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString ZuvoProcess::errors() {
    // readAllStandardError drains QProcess's buffer, so each call appends to errors_ and returns
    // the whole history, not just the new part.
    errors_ += QString::fromUtf8(process_.readAllStandardError());
    return errors_;
}

bool ZuvoProcess::startRecording(const std::function<void()>& press, const std::function<void()>& undo) {
    // At most 60 presses, each followed by up to 1 s of polling, so the model gets about a minute
    // to load. undo() releases the press, so the next press begins fresh. The loop gives up early
    // if the program has died.
    for (int attempt = 0; attempt < 60; ++attempt) {
        press();
        if (QTest::qWaitFor(microphoneInUse, 1000))
            return true;
        undo();
        if (!running())
            return false;
    }
    return false;
}

bool microphoneInUse() {
    return TestMicrophone::inUse();
}

bool speakersSilent() {
    return TestMicrophone::pactlRows(QStringLiteral("sink-inputs")).isEmpty();
}

SpeakerMonitor::SpeakerMonitor() {
    // Mono signed 16-bit little-endian at 48 kHz: each sample is two bytes, which is what
    // recordFor() decodes.
    recorder_.start(QStringLiteral("parec"), {QStringLiteral("--device=spk.monitor"), QStringLiteral("--format=s16le"),
                                              QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                                              QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")});
    // The null sink's monitor gives samples, silent or not, as time goes by.
    ok_ = recorder_.waitForStarted(5000) && recordFor(4800);
}

SpeakerMonitor::~SpeakerMonitor() {
    recorder_.kill();
    recorder_.waitForFinished(5000);
}

bool SpeakerMonitor::recordFor(std::size_t samples) {
    // The target is absolute. With 4800 samples already recorded, recordFor(9600) waits until
    // recorded_ reaches 14400, which takes 0.2 s of audio at 48 kHz, within a 30 s limit.
    const std::size_t until = recorded_ + samples;
    return QTest::qWaitFor(
        [&] {
            recorder_.waitForReadyRead(50);
            pending_ += recorder_.readAllStandardOutput();
            // Only whole samples are decoded; an odd trailing byte stays in pending_ for the next
            // pass. For example, 7 bytes pending give 3 samples, and 1 byte is kept.
            const qsizetype whole = pending_.size() / 2 * 2;
            const auto* values = reinterpret_cast<const std::int16_t*>(pending_.constData());
            for (qsizetype i = 0; i < whole / 2; ++i) {
                // Taking the absolute value in int makes -32768 become 32768, the full-scale value
                // peak() documents.
                const int size = std::abs(int(values[i]));
                peak_ = std::max(peak_, size);
                // A sound begins after a tenth of a second below a low mark.
                if (size < 1000) {
                    ++quiet_;
                } else {
                    // quiet_ starts at 4800, so the very first loud sample counts as a sound. Any
                    // loud sample resets the count, so one continuous sound is counted once.
                    if (quiet_ >= 4800)
                        ++sounds_;
                    quiet_ = 0;
                }
            }
            recorded_ += static_cast<std::size_t>(whole / 2);
            pending_.remove(0, whole);
            return recorded_ >= until;
        },
        30000);
}

namespace {

// Standard error and the exit code are discarded. After 20 s it returns whatever output has
// arrived so far.
QString output(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The process's visible top-level windows: id and size ("WIDTHxHEIGHT"), without its tray
// icon (any window of at most 32 × 32).
QList<std::pair<QString, QString>> visibleWindows(qint64 pid, const QProcessEnvironment& env) {
    QList<std::pair<QString, QString>> windows;
    const QString ids = output(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
        env);
    // xdotool prints one window id per line, and empty parts from the trailing line feed are
    // skipped.
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString shell = output(QStringLiteral("xdotool"),
                                     {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, env);
        // Reads the NAME=value lines of --shell output: with "WIDTH=560\nHEIGHT=190",
        // field("WIDTH") gives 560. A missing name gives 0 through toInt().
        const auto field = [&](const char* name) {
            return shell.section(QLatin1String(name) + QLatin1Char('='), 1).section(QLatin1Char('\n'), 0, 0).toInt();
        };
        const int width = field("WIDTH"), height = field("HEIGHT");
        if (width > 32 || height > 32)
            windows.append({id, QStringLiteral("%1x%2").arg(width).arg(height)});
    }
    return windows;
}

}  // namespace

QStringList visibleWindowSizes(qint64 pid, const QProcessEnvironment& env) {
    // The window ids are dropped and only the sizes are kept, in the order xdotool lists them.
    QStringList sizes;
    for (const auto& window : visibleWindows(pid, env))
        sizes << window.second;
    return sizes;
}

namespace {

// A picture of the floating button made for reading, in `image`: light text on a dark pill,
// enlarged and inverted, reads as print. False when the button is not visible.
bool capturePanel(qint64 pid, const QString& image, const QProcessEnvironment& env) {
    for (const auto& [id, size] : visibleWindows(pid, env)) {
        // The first visible window exactly 560×190 is taken as the button. The picture is enlarged
        // to 300%, turned to grey and inverted for the recogniser.
        if (size != panelSize)
            continue;
        output(QStringLiteral("import"),
               {QStringLiteral("-window"), id, QStringLiteral("-resize"), QStringLiteral("300%"),
                QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-negate"), image},
               env);
        return true;
    }
    return false;
}

QString readText(const QString& image, const QProcessEnvironment& env) {
    // One thread: on a busy machine its thread team waits for cores far longer than it
    // works, and a short notice is gone before the reading ends.
    QProcessEnvironment ocr = env;
    ocr.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    // "por" asks tesseract for Portuguese. simplified() folds its line breaks and runs of spaces
    // into single spaces.
    return output(QStringLiteral("tesseract"),
                  {image, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("por")}, ocr)
        .simplified();
}

}  // namespace

QString panelText(qint64 pid, const QString& dir, const QProcessEnvironment& env) {
    // One fixed file name, overwritten by each call.
    const QString image = dir + QStringLiteral("/panel.png");
    return capturePanel(pid, image, env) ? readText(image, env) : QString();
}

QStringList panelTexts(qint64 pid, const QString& dir, std::chrono::milliseconds span, const QProcessEnvironment& env) {
    QStringList images;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < span.count()) {
        // Pictures are numbered by the count of captures so far, so frames taken while the button
        // is hidden leave no gaps. OCR runs only after `span`, so a slow read cannot delay the
        // next 250 ms capture; a 2 s span gives about eight tries.
        const QString image = dir + QStringLiteral("/panel-%1.png").arg(images.size());
        if (capturePanel(pid, image, env))
            images << image;
        QTest::qWait(250);
    }
    QStringList texts;
    for (const QString& image : images)
        texts << readText(image, env);
    return texts;
}

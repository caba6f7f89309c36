#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

// The real zuvo program, run with XDG folders of its own under `home` so that its settings,
// model cache, data and runtime folder belong to one test (two processes over one home are
// two launches in one session). The destructor ends it.
class ZuvoProcess {
public:
    explicit ZuvoProcess(QString home);
    ~ZuvoProcess();
    ZuvoProcess(const ZuvoProcess&) = delete;
    ZuvoProcess& operator=(const ZuvoProcess&) = delete;

    // Settings written before the start, as the settings file holds them.
    void writeSettings(const QJsonObject& values) const;
    // The settings file as the program left it (empty when absent or unreadable).
    QJsonObject settings() const;
    // Places the project's parrot model, which always decodes `sentence`, where the program
    // looks for the cached fast model, so no download is tried.
    bool cacheParrotModel(const char* sentence) const;

    // Variables the run changes or removes, on top of this process's environment.
    QProcessEnvironment& environment() { return env_; }
    bool start();
    // Ends the program (SIGTERM, then SIGKILL); false when it had already died.
    bool stop();
    // Kills the program at once, as a crash would, leaving whatever it had on disk.
    void kill();
    // The program's exit status once it has ended by itself within `ms`; -1 otherwise.
    int waitForExit(int ms);
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    // Everything the program wrote to its standard error so far.
    QString errors();
    // Starts a dictation with `press` and waits until the program records. Until the
    // speech model is loaded a press does nothing, so it is repeated (after `undo`).
    bool startRecording(const std::function<void()>& press, const std::function<void()>& undo);

    // The settings file of this run.
    QString settingsPath() const;

private:
    QString home_;
    QProcessEnvironment env_;
    QProcess process_;
    QString errors_;
};

// The keysym of the default hold key, right Alt.
inline constexpr std::uint32_t altR = 0xffea;

// The sizes ("WIDTHxHEIGHT") of a process's visible top-level windows on the display of
// `env`, leaving out its tray icon (any window of at most 32 × 32).
QStringList visibleWindowSizes(qint64 pid, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// What the floating button shows, read off the screen by optical character recognition
// into `dir`; empty when the button is not visible.
QString panelText(qint64 pid,
                  const QString& dir,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// What the floating button shows over `span`: pictures taken four times a second, read once
// the time is up. Reading is slow on a busy machine and a notice lasts a few seconds only.
QStringList panelTexts(qint64 pid,
                       const QString& dir,
                       std::chrono::milliseconds span,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// The floating button's window.
inline const QString panelSize = QStringLiteral("560x190");

// The sound server's view of the microphone: whether any program records from it now.
bool microphoneInUse();

// Whether no program plays anything to the sound server now (its sounds have played out).
bool speakersSilent();

// What the test desktop's speakers (the null sink "spk") play while this lives, recorded
// from the sink's monitor.
class SpeakerMonitor {
public:
    SpeakerMonitor();
    ~SpeakerMonitor();
    SpeakerMonitor(const SpeakerMonitor&) = delete;
    SpeakerMonitor& operator=(const SpeakerMonitor&) = delete;

    // Recording, with its first samples in.
    bool ok() const { return ok_; }
    // Waits until `samples` more samples (48 kHz) have come, as time passes whatever plays.
    bool recordFor(std::size_t samples);
    // The loudest sample so far (0: silence; a full-scale one is 32768).
    int peak() const { return peak_; }
    // The sounds heard so far: stretches loud enough, apart by a tenth of a second at least.
    int sounds() const { return sounds_; }

private:
    QProcess recorder_;
    QByteArray pending_;
    std::size_t recorded_ = 0;
    int peak_ = 0;
    int sounds_ = 0;
    std::size_t quiet_ = 4800;
    bool ok_ = false;
};

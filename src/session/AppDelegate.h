#pragma once

#include "platform/audio/AudioInput.h"
#include "platform/audio/Resampler.h"
#include "platform/base/BundleInfo.h"
#include "platform/base/Scheduler.h"
#include "platform/speech/SpeechEngineBuilder.h"
#include "session/AppState.h"
#include "session/Cancellation.h"
#include "session/Hotkey.h"
#include "session/PasteSeam.h"
#include "session/Paster.h"
#include "session/Recorder.h"
#include "session/Transcriber.h"
#include "session/Updater.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class Accessibility;
class ClickMonitor;
class DefaultsStore;
class FloatingPanel;
class LoginItem;
class QAction;
class QMenu;
class Welcome;
class GlobalHotKeys;
class KeySynth;
class MicrophoneAccess;
class ModifierMonitor;
class Screens;
class WindowHints;
class Sounds;
class Workspace;

// Owns an object whose type this layer only declares (the interface layer's windows): the
// deleter comes from the code that made it, where the type is complete. Make one with
// own(new T(...)).
template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

template <typename T>
Owned<T> own(T* object) {
    return Owned<T>(object, [](T* p) { delete p; });
}

// The desktop services the controller and its parts work through. The composition root
// passes the real ones; tests pass fakes. The references must outlive the controller.
struct AppServices {
    Scheduler& scheduler;
    SpeechEngineBuilder& speechEngines;
    GlobalHotKeys& hotKeys;
    ModifierMonitor& modifierMonitor;
    Accessibility& accessibility;
    // Handed to the recorder at construction (null afterwards).
    std::unique_ptr<AudioInput> audioInput;
    std::unique_ptr<Resampler> resampler;
    // Build information; null means none at all (no updater, "?" in the version line).
    const BundleInfo* bundle = &BundleInfo::compiled();
    // Makes the updater when the build names a feed and a key.
    Updater::ControllerFactory makeUpdateController;
    // The settings window's login switch; null: the desktop's autostart entry.
    LoginItem* loginItem = nullptr;
    // Whether the on-device language model runs here, for the settings window; empty: no.
    std::function<QCoro::Task<bool>()> localModelAvailable = {};

    // The screens and window-manager hints the floating panel uses; null: the desktop's own.
    Screens* screens = nullptr;
    WindowHints* windowHints = nullptr;
    // Microphone permission; null: always granted, as on a Linux desktop.
    MicrophoneAccess* microphone = nullptr;
    // The application in front when a dictation starts; null: none known.
    Workspace* workspace = nullptr;
    // The start and end sounds; null: silence.
    Sounds* sounds = nullptr;
    // Keys for the window in front while the hold key is held; null: none.
    KeySynth* keySynth = nullptr;
    // This copy could not make sure that no other copy runs for the user on this display.
    // It then never starts the recorder (two would paste every dictation twice) and says so
    // on the button.
    bool aloneUnsure = false;
    // The keys and clicks that tell whether the user has touched the window of the last
    // paste since (then the next dictation into it is not joined to that one with a space);
    // null: unknown, and no dictation is ever joined.
    ModifierMonitor* typing = nullptr;
    ClickMonitor* clicks = nullptr;
};

// A short message for the button and how long it shows, in seconds.
struct Notice {
    QString text;
    double seconds = 0;
};

// The live-preview loop of one dictation: its task and the request that ends it.
struct PreviewTask {
    QCoro::Task<> task;
    Cancellation cancellation;
};

// The application controller: one for the run, created by the program entry. It owns the
// shared state and the long-lived session objects and holds the windows of the interface.
// Its operations live in one file per concern (state and notices, start and preview, stop
// pipeline, toggle, launch, menus). Main thread only; nothing runs until launch.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    AppServices services;

    AppState state;
    Recorder recorder;
    Transcriber transcriber;
    Hotkey hotkey;
    PasteSeam seam;                                // joins a paste to the one before it in the same window
    Owned<FloatingPanel> panel{nullptr, nullptr};  // set at launch
    std::unique_ptr<QSystemTrayIcon> statusItem;   // set at launch
    QPointer<QWidget> settingsWindow;              // made on first opening, reused
    QPointer<QWidget> correctionWindow;            // the latest one
    std::optional<QString> targetApp;              // front application when the dictation started
    bool loading = false;                          // a speech-model load is running
    std::optional<PreviewTask> previewTask;        // the running live-preview loop
    QString lastPreviewText;
    std::int64_t lastPreviewCount = 0;  // 16 kHz samples the last preview covered
    std::int64_t lastPreviewRaw = 0;    // committedRaw when the last preview ran
    QString committedText;
    std::int64_t committedRaw = 0;        // raw index up to which the recording is committed
    std::optional<QString> commandText;   // the selection while a command dictation runs
    std::unique_ptr<QTimer> followTimer;  // the 0.3 s follow-cursor timer, set at launch
    Updater updater;
    QPointer<QWidget> welcomeWindow;  // while it is shown
    QPointer<QWidget> historyWindow;  // the latest one

    // State and notices (AppDelegateState.cpp).

    // Shows `text` in the button now and ends it after `seconds`, unless another notice
    // (or another phase) has taken its place by then. Refused while a dictation is under
    // way: the session shows its own notices once the recording or the pipeline has ended.
    void notice(const QString& text, double seconds);
    // The microphone runs, or the processing task of an accepted stop has not ended.
    bool dictationUnderWay() const;
    // Starts loading the configured speech model unless it is loaded, a load is running or
    // a dictation is under way.
    void loadModelIfNeeded();
    // The loaded engine is the one the "model" setting names now.
    bool modelReady() const;
    // Tells the user on the button when the settings file could not be read at the start
    // (left alone, or kept aside when it could not be parsed), and once per run of failed
    // saves, as soon as the button is idle; the store's log line has the details. The
    // composition root calls it once, right before the launch.
    void watchSettingsFile(DefaultsStore& store);

    // Menus, menu actions and window openers. They use the interface's windows, so the
    // interface library defines them (src/interface/AppDelegate*.cpp); nothing in this
    // library calls them.

    Owned<QMenu> statusMenu{nullptr, nullptr};  // the status item's menu, built once
    Owned<QMenu> editMenu{nullptr, nullptr};    // "Editar"; its actions go to every window opened
    Owned<Welcome> welcome{nullptr, nullptr};   // opens and closes the welcome card

    // Menu-item titles and their tooltips, applied by title to every menu the program shows.
    static const QHash<QString, QString>& tips();
    // Sets the tooltip of every item, submenus included, whose title the table knows.
    static void applyTips(QMenu* menu);
    // The "Editar" commands (cut, copy, paste, select all) for the focused text field.
    void buildMainMenu();
    // The tray icon and its menu; the update item only when the build has an updater.
    void buildStatusItem();
    // What every window of the program answers to: the "Editar" commands and the status
    // item's commands that show keys (settings, quit), once those menus are built.
    QList<QAction*> windowCommands() const;
    // The gear's menu from the settings as they are now; the caller owns it.
    QMenu* buildQuickMenu();
    // Builds the gear's menu and pops it up at the pointer; it deletes itself once closed.
    void showQuickMenu();
    // The status item's menu at the pointer, when no tray host shows the icon that holds it.
    void showStatusMenuWithoutTray();

    // The menu actions.
    void setPreference(const QAction* item);  // stores the item's [key, value]
    void toggleSounds();
    void toggleFollow();
    void resetButton();  // the button back to the bottom centre
    void openHistory();
    void correctLast();
    void showWelcome();
    void checkUpdates();
    void copyLast();
    void openSettings();
    void askAccessibility();
    void quit();
    // Start, live preview and cancel (AppDelegateStart.cpp).

    // Starts a dictation when idle; `command` is the selection a command-mode dictation
    // will edit (absent for a plain one).
    void startRecording(std::optional<QString> command = std::nullopt);
    // What the button says when this copy may not be the only one (AppServices::aloneUnsure).
    static QString aloneUnsureNotice();
    // Replaces the preview loop with a new one.
    void startPreview();
    // Esc: discards the dictation in progress.
    void cancelRecording();
    // The hold key's press. The microphone opens at once, but nothing shows or sounds until
    // the key has been down alone for holdQuiet: a chord typed within that moment leaves no
    // trace. Then it is a dictation like any other, with everything heard since the press,
    // remembered as the hold key's. A press that cannot start one says why while it is held.
    void startHoldRecording();
    // The hold key's release: within the quiet moment it ends the capture unseen (too short
    // to have said anything); after it, it stops the dictation.
    void stopHoldRecording();
    // The hold key was pressed with another key: it was typing, not dictating. The
    // dictation its press started ends as if it had never been (no notice, sound, text or
    // history); any other is left alone.
    void dropRecording();
    // The dictation shortcut's press and release from the keyboard: the toggle, and while
    // it cannot start a dictation, the reason on the button as long as the keys are held.
    void shortcutPressed();
    void shortcutReleased();
    // The moment the hold key must be down alone before a dictation shows.
    static constexpr std::chrono::milliseconds holdQuiet{300};
    // What stop and cancel share: the preview loop is told to end (and handed back), the
    // microphone stops, Esc is released and the level falls to zero.
    std::optional<PreviewTask> endCapture();
    // Every 0.1 s window of these 16 kHz samples has an RMS of at most 0.012.
    static bool isQuiet(std::span<const float> samples);
    // The non-empty ones of the two texts, joined by one space.
    static QString join(const QString& first, const QString& second);

    // Stop pipeline and delivery (AppDelegateStop.cpp).

    // Ends the dictation in progress and, when something was said, turns it into text.
    void stopRecording();
    // The last preview, when it can stand for the transcription of `tail` (the 16 kHz
    // audio after the commit point): taken there and followed only by under 5 s of quiet.
    std::optional<QString> reusablePreview(std::span<const float> tail) const;
    // The line kept under "lastTiming", from the durations in seconds.
    static QString timingLine(double transcription, bool reused, double cleanup, double total);

    // Toggle and command mode (AppDelegateToggle.cpp).

    // The button's tap and the dictation shortcut: stops while recording, else starts.
    void toggleRecording();
    // The command-mode shortcut: copies the selection and dictates what to do with it.
    void startCommand();

    // Counts the dictations that got the recorder running; a preview result belongs to
    // the dictation whose number it carries and is dropped once another has started.
    std::uint64_t session = 0;
    // The number of the last dictation the hold key started (0: none).
    std::uint64_t holdSession = 0;
    // The hold under way while it is still in its quiet moment (0: none), and presses of
    // the hold key so far.
    std::uint64_t quietHold = 0;
    std::uint64_t holdPresses = 0;
    // The microphone of the quiet hold could not be opened; said once the moment is over.
    bool quietHoldFailed = false;

    // Launch. It builds the interface's panel and menus, so the interface library defines
    // it (src/interface/AppDelegateLaunch.cpp).

    // Wires the components together, once, from within the running event loop: defaults,
    // menus, panel, welcome, callbacks, shortcuts, permission prompts, the settings and
    // screen observers, the follow-cursor timer and the first model load.
    void applicationDidFinishLaunching();

private:
    QCoro::Task<> runLoad();
    // Shows `text` for 4 s the next time the button is idle (now, when it is).
    void noticeWhenIdle(const QString& text);
    static QCoro::Task<> previewLoop(QPointer<AppDelegate> self, Cancellation cancellation, std::uint64_t dictation);
    // Plays a sound by name when the "sounds" setting is on.
    void playSound(const QString& name);
    // The end of a hold's quiet moment: the dictation shows, unless the hold has ended.
    static QCoro::Task<> afterQuietMoment(QPointer<AppDelegate> self, std::uint64_t hold);
    // Ends a quiet hold's capture without a trace.
    void endQuietHold();
    // The microphone failed after its start had returned.
    void captureFailed();
    // Why a press cannot start a dictation now; empty when it can, or one runs already.
    QString busyNote() const;

    // The processing task of one accepted dictation: runs the pipeline, then ends it with
    // the closing notice it gave, or idle.
    QCoro::Task<> process(std::optional<PreviewTask> previous, std::optional<QString> appName, Scheduler::TimePoint t0);
    // The pipeline and its roads; each gives the notice it closes with (none: idle).
    QCoro::Task<std::optional<Notice>> route(std::optional<PreviewTask> previous,
                                             std::optional<QString> appName,
                                             Scheduler::TimePoint t0);
    QCoro::Task<std::optional<Notice>> commandRoad(QString text);
    QCoro::Task<std::optional<Notice>> cleanupRoad(QString text,
                                                   std::optional<QString> appName,
                                                   std::optional<QString> fallbackNote,
                                                   Scheduler::TimePoint t0,
                                                   Scheduler::TimePoint t1,
                                                   bool reused);
    QCoro::Task<std::optional<Notice>> translationRoad(QString text,
                                                       QString language,
                                                       std::optional<QString> appName,
                                                       Scheduler::TimePoint t0,
                                                       Scheduler::TimePoint t1,
                                                       bool reused);
    // Pastes the text, plays the end sound and puts the text as pasted first in the history;
    // where it landed. `continues`: the text may follow the previous paste with a space (not
    // for a result that replaces a selection).
    QCoro::Task<Paster::Landing> deliver(QString text, bool continues = true);
    // The closing notice (none: idle), by where the text landed and the note.
    static std::optional<Notice> finish(Paster::Landing landing, const std::optional<QString>& note);
    // From an accepted stop until the processing task has ended.
    bool processing_ = false;

    static QCoro::Task<> commandAfterCopy(QPointer<AppDelegate> self);
};

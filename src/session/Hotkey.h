#pragma once

#include "platform/base/Scheduler.h"
#include "platform/desktop/GlobalHotKeys.h"
#include "platform/desktop/ModifierMonitor.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Accessibility;
class KeySynth;

// Keyboard input from anywhere on the desktop turned into the session's commands: the
// dictation shortcut (tap toggles, a hold longer than 0.6 s ends the dictation at release),
// the command-mode shortcut, Esc while a dictation records, and the hold key (right Alt, or
// right Ctrl for the "fn" choice, by the "hotkey" setting). The hold key counts only alone:
// another key pressed while it is down makes a chord (AltGr with a letter, say), which ends
// the hold without a release; the shortcuts pressed meanwhile are such keys too, and do
// nothing else. The hold goes up and down with its own key's edges, whatever other key holds
// the same modifier and whatever the layout is by then. It only calls the callbacks; the
// controller gives them meaning. Main thread only.
class Hotkey final : public QObject {
    Q_OBJECT
public:
    // Hot-key numbers under which the three global keys are registered.
    static constexpr std::uint32_t comboId = 1;
    static constexpr std::uint32_t escapeId = 2;
    static constexpr std::uint32_t commandId = 3;
    // The number of a combination grabbed only to see whether the desktop gives it.
    static constexpr std::uint32_t trialId = 4;
    // The registration key while a shortcut is being recorded.
    static constexpr const char* paused = "pausado";

    // `keys`: where the mask key of a held hold key goes (see onPress); null: nowhere.
    Hotkey(GlobalHotKeys& hotKeys,
           ModifierMonitor& monitor,
           Accessibility& accessibility,
           Scheduler& scheduler,
           KeySynth* keys = nullptr,
           QObject* parent = nullptr);
    ~Hotkey() override;

    // Hold key pressed. Just before, a key that no program acts on is pressed and released
    // for the window in front, so that for it the hold key was never alone either (a lone
    // Alt gives the menu bar the keyboard in some toolkits).
    std::function<void()> onPress;
    std::function<void()> onRelease;       // hold key released, alone
    std::function<void()> onChord;         // another key pressed while the hold key is down; once per hold
    std::function<void()> onComboPress;    // dictation shortcut pressed
    std::function<void()> onComboHoldEnd;  // dictation shortcut released after more than 0.6 s
    std::function<void()> onComboRelease;  // dictation shortcut released (after onComboHoldEnd)
    std::function<void()> onEscape;        // Esc pressed while registered
    std::function<void()> onCommandPress;  // command-mode shortcut pressed
    // After a registration in which the desktop refused shortcuts (another program holds
    // their combination), with their numbers (comboId, commandId); not called otherwise.
    std::function<void(const std::vector<std::uint32_t>& refused)> onRefused;

    // Installs the hot-key event handler, once.
    void startCombo();
    // (Re)registers both shortcuts from the settings, or none while one is being recorded.
    void registerCombos();
    // (Re)installs the two hold-key monitors.
    void start();
    // Removes the hold-key monitors; the hold key's state is kept.
    void stop();
    // Starts the 2-second poll that reinstalls the monitors when trust is newly granted.
    void watchPermission();
    // Handles now the hold key's events that the desktop has already sent, so a chord typed
    // before this moment is known by its end.
    void catchUp();
    // Esc as hot key 2, while a dictation records.
    void registerEscape();
    void unregisterEscape();
    // Whether the desktop would give the program this combination now: grabbed and let go
    // at once. A combination one of the shortcuts holds is the program's own and counts as
    // free. Blocks for a round trip to the display.
    bool isAvailable(qint64 keyCode, qint64 modifiers);

    // What is registered now (for the controller's tests and the logs).
    const QString& registeredCombo() const { return registeredCombo_; }
    bool isDown() const { return isDown_; }
    bool escapeRegistered() const { return escRef_.has_value(); }
    bool comboRegistered() const { return comboRef_.has_value(); }
    bool commandRegistered() const { return commandRef_.has_value(); }

private:
    void handle(const FlagsEvent& event);
    void pressed();
    void route(std::uint32_t id, bool pressed);
    void comboEvent(bool pressed);
    void dropMonitors();
    // Absent when the values do not fit the key service or the desktop refused them.
    std::optional<GlobalHotKeys::Ref> registerKey(std::uint32_t id, qint64 keyCode, qint64 modifiers);

    GlobalHotKeys& hotKeys_;
    ModifierMonitor& monitor_;
    Accessibility& accessibility_;
    Scheduler& scheduler_;
    KeySynth* keys_;

    std::optional<ModifierMonitor::Token> globalMonitor_;
    std::optional<ModifierMonitor::Token> localMonitor_;
    bool isDown_ = false;
    bool chord_ = false;  // the hold under way has become a chord
    // Events that come while the mask key goes out wait for the press to be handled.
    bool masking_ = false;
    std::vector<FlagsEvent> waiting_;
    int trustPoll_ = 0;  // generation of the running poll; a new one ends the old
    bool wasTrusted_ = false;
    std::optional<GlobalHotKeys::Ref> comboRef_;
    bool comboHandler_ = false;
    std::optional<Scheduler::TimePoint> comboDownAt_;
    // Shortcuts pressed while the hold key was down, whose releases mean nothing either.
    std::vector<std::uint32_t> ignored_;
    std::optional<GlobalHotKeys::Ref> commandRef_;
    // The combinations (key code, modifiers) that comboRef_ and commandRef_ hold.
    std::optional<std::pair<qint64, qint64>> comboHeld_;
    std::optional<std::pair<qint64, qint64>> commandHeld_;
    QString registeredCombo_;
    std::optional<GlobalHotKeys::Ref> escRef_;
};

#include "session/Hotkey.h"

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/KeySynth.h"
#include "text/Settings.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr auto holdThreshold = 600ms;
constexpr auto trustInterval = 2s;

QString key(const char* name) {
    return QString::fromLatin1(name);
}

// The hold key's codes, by the "hotkey" setting.
struct HoldKey {
    std::array<int, 2> codes;

    bool is(int keyCode) const { return keyCode == codes[0] || keyCode == codes[1]; }
};

HoldKey holdKey() {
    const QString choice = Settings::d().string(key("hotkey")).value_or(key("ropt"));
    // "fn" names a key the X server does not see on PC keyboards; here it is the right
    // Ctrl key, for whoever types with AltGr all day.
    if (choice == QLatin1String("fn"))
        return {{KeyCodes::rightControl, KeyCodes::rightControl}};
    return {{KeyCodes::rightOption, KeyCodes::rightOption}};
}

void call(const std::function<void()>& callback) {
    if (callback)
        callback();
}

// One tick of the trust poll per interval, until the generation changes or the object goes.
QCoro::Task<> pollTrust(QPointer<QObject> owner,
                        Scheduler& scheduler,
                        const int& generation,
                        int mine,
                        std::function<void()> tick) {
    while (true) {
        co_await scheduler.sleep(trustInterval);
        if (owner.isNull() || generation != mine)
            co_return;
        tick();
    }
}

}  // namespace

Hotkey::Hotkey(GlobalHotKeys& hotKeys,
               ModifierMonitor& monitor,
               Accessibility& accessibility,
               Scheduler& scheduler,
               KeySynth* keys,
               QObject* parent)
    : QObject(parent),
      hotKeys_(hotKeys),
      monitor_(monitor),
      accessibility_(accessibility),
      scheduler_(scheduler),
      keys_(keys) {}

Hotkey::~Hotkey() {
    dropMonitors();
    for (auto* ref : {&comboRef_, &commandRef_, &escRef_}) {
        if (ref->has_value())
            hotKeys_.unregisterHotKey(**ref);
    }
    if (comboHandler_)
        hotKeys_.setHandler({});
}

void Hotkey::startCombo() {
    if (comboHandler_)
        return;
    comboHandler_ = true;
    // The route runs later on the main thread's queue, never inside the key service.
    QPointer<Hotkey> self(this);
    hotKeys_.setHandler([self](std::uint32_t id, bool pressed) {
        if (self.isNull())
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, pressed] {
                if (!self.isNull())
                    self->route(id, pressed);
            },
            Qt::QueuedConnection);
    });
}

void Hotkey::route(std::uint32_t id, bool pressed) {
    if (id == trialId)
        return;  // never a shortcut of the user's
    // With the hold key down a shortcut is one more key of a chord, pressed and let go.
    if (id != escapeId) {
        const auto it = std::find(ignored_.begin(), ignored_.end(), id);
        if (pressed && isDown_) {
            if (it == ignored_.end())
                ignored_.push_back(id);
            return;
        }
        if (it != ignored_.end()) {
            if (!pressed)
                ignored_.erase(it);
            return;
        }
    }
    if (id == commandId) {
        if (pressed)
            call(onCommandPress);
    } else if (id == escapeId) {
        if (pressed)
            call(onEscape);
    } else {
        comboEvent(pressed);
    }
}

void Hotkey::comboEvent(bool pressed) {
    const auto now = scheduler_.now();
    if (pressed) {
        comboDownAt_ = now;
        call(onComboPress);
        return;
    }
    if (!comboDownAt_)
        return;
    const auto held = now - *comboDownAt_;
    comboDownAt_.reset();
    if (held > holdThreshold)
        call(onComboHoldEnd);
    call(onComboRelease);
}

namespace {

// The key service takes 32-bit unsigned values; anything else is never offered to it.
bool fits(qint64 keyCode, qint64 modifiers) {
    constexpr qint64 top = std::numeric_limits<std::uint32_t>::max();
    return keyCode >= 0 && keyCode <= top && modifiers >= 0 && modifiers <= top;
}

}  // namespace

std::optional<GlobalHotKeys::Ref> Hotkey::registerKey(std::uint32_t id, qint64 keyCode, qint64 modifiers) {
    if (!fits(keyCode, modifiers))
        return std::nullopt;
    // Without Ctrl, Alt or Super the shortcut would take a plain key (Shift and a key at most)
    // from every application; the recorder never stores one, a hand-edited file may.
    if ((modifiers & (KeyCodes::control | KeyCodes::option | KeyCodes::command)) == 0)
        return std::nullopt;
    return hotKeys_.registerHotKey(id, static_cast<std::uint32_t>(keyCode), static_cast<std::uint32_t>(modifiers));
}

bool Hotkey::isAvailable(qint64 keyCode, qint64 modifiers) {
    // Grabbing a combination this program already holds would succeed, and letting the
    // trial go would then take the shortcut's own grab with it.
    const std::pair combination{keyCode, modifiers};
    if (comboHeld_ == combination || commandHeld_ == combination)
        return true;
    const std::optional<GlobalHotKeys::Ref> trial = registerKey(trialId, keyCode, modifiers);
    if (!trial)
        return false;
    hotKeys_.unregisterHotKey(*trial);
    return true;
}

void Hotkey::registerCombos() {
    DefaultsStore& store = Settings::d();
    QString combo = key(paused);
    if (!store.boolean(key("recordingShortcut"))) {
        combo =
            QStringList{QString::number(store.integer(key("mainKey"))), QString::number(store.integer(key("mainMods"))),
                        QString::number(store.integer(key("cmdKey"))), QString::number(store.integer(key("cmdMods")))}
                .join(QLatin1Char('-'));
    }
    if (combo == registeredCombo_)
        return;
    for (auto* ref : {&comboRef_, &commandRef_}) {
        if (ref->has_value())
            hotKeys_.unregisterHotKey(**ref);
        ref->reset();
    }
    comboHeld_.reset();
    commandHeld_.reset();
    // Noted before registering: a combination that is refused is not tried again until the
    // settings change.
    registeredCombo_ = combo;
    if (combo == QLatin1String(paused))
        return;
    std::vector<std::uint32_t> refused;
    const auto take = [&](std::uint32_t id, const char* keyName, const char* modsName,
                          std::optional<GlobalHotKeys::Ref>& ref, std::optional<std::pair<qint64, qint64>>& held) {
        const qint64 keyCode = store.integer(key(keyName));
        const qint64 modifiers = store.integer(key(modsName));
        ref = registerKey(id, keyCode, modifiers);
        if (ref)
            held.emplace(keyCode, modifiers);
        else if (fits(keyCode, modifiers))
            refused.push_back(id);
    };
    take(comboId, "mainKey", "mainMods", comboRef_, comboHeld_);
    take(commandId, "cmdKey", "cmdMods", commandRef_, commandHeld_);
    if (!refused.empty() && onRefused)
        onRefused(refused);
}

void Hotkey::registerEscape() {
    if (!escRef_)
        escRef_ = hotKeys_.registerHotKey(escapeId, KeyCodes::escape, 0);
}

void Hotkey::unregisterEscape() {
    if (escRef_)
        hotKeys_.unregisterHotKey(*escRef_);
    escRef_.reset();
}

void Hotkey::start() {
    stop();
    QPointer<Hotkey> self(this);
    const auto forward = [self](const FlagsEvent& event) {
        if (!self.isNull())
            self->handle(event);
    };
    globalMonitor_ = monitor_.addMonitor(ModifierMonitor::Scope::global, forward);
    localMonitor_ = monitor_.addMonitor(ModifierMonitor::Scope::local, forward);
}

void Hotkey::stop() {
    dropMonitors();
}

void Hotkey::dropMonitors() {
    for (auto* token : {&globalMonitor_, &localMonitor_}) {
        if (token->has_value())
            monitor_.removeMonitor(**token);
        token->reset();
    }
}

void Hotkey::handle(const FlagsEvent& event) {
    if (masking_) {
        waiting_.push_back(event);
        return;
    }
    const HoldKey hold = holdKey();
    if (!hold.is(event.keyCode)) {
        if (event.down && isDown_ && !chord_) {
            chord_ = true;
            call(onChord);
        }
        return;
    }
    // The key's own edge: the flags may still hold its modifier (the left Alt key sets the
    // same one) or may name another by now (the layout changed while it was down).
    if (event.down) {
        if (isDown_)
            return;
        isDown_ = true;
        chord_ = false;
        pressed();
    } else {
        if (!isDown_)
            return;
        isDown_ = false;
        if (!chord_)
            call(onRelease);
    }
}

void Hotkey::pressed() {
    // The mask goes out before anything else so that it reaches the window in front while
    // the key is still down, however short the press. Sending it may hand over events that
    // came meanwhile; they belong after the press.
    if (keys_ != nullptr) {
        masking_ = true;
        keys_->postMask();
        masking_ = false;
    }
    call(onPress);
    for (const FlagsEvent& event : std::exchange(waiting_, {}))
        handle(event);
}

void Hotkey::catchUp() {
    monitor_.catchUp();
}

void Hotkey::watchPermission() {
    wasTrusted_ = accessibility_.isTrusted();
    const int mine = ++trustPoll_;
    QPointer<Hotkey> self(this);
    pollTrust(QPointer<QObject>(this), scheduler_, trustPoll_, mine, [self] {
        const bool trusted = self->accessibility_.isTrusted();
        if (trusted && !self->wasTrusted_)
            self->start();
        self->wasTrusted_ = trusted;
    });
}

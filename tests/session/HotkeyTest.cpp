/*
 * Exercises Hotkey against fakes for the global key service, the modifier monitor, accessibility
 * trust and a virtual clock, with shortcut settings read from a DefaultsStore installed into
 * Settings. Shortcut events enter through FakeGlobalHotKeys::sendRaw and reach callbacks only
 * after QCoreApplication::processEvents. Hold-key events from FakeModifierMonitor::send reach
 * callbacks at once. Each test wires callbacks that append names to a log and compares the
 * resulting sequence. Tests call registerCombos again after each change to the shortcut settings.
 * A change to the hold-key choice in the store takes effect on the next monitor event.
 */
#include "session/Hotkey.h"

#include "support/FakeAccessibility.h"
#include "support/FakeGlobalHotKeys.h"
#include "support/FakeKeySynth.h"
#include "support/FakeModifierMonitor.h"
#include "support/VirtualScheduler.h"
#include "text/Settings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Key = FakeGlobalHotKeys::Key;
using Log = std::vector<std::string>;

namespace {

class HotkeyTest : public ::testing::Test {
protected:
    // Settings points at this store before registerDefaults runs and before the Hotkey is built,
    // so the defaults the tests expect are written into this test's own store.
    HotkeyTest() {
        Settings::useStore(&store);
        Settings::registerDefaults();
        hotkey = std::make_unique<Hotkey>(keys, monitor, accessibility, clock);
        hotkey->onPress = [this] { log.push_back("press"); };
        hotkey->onRelease = [this] { log.push_back("release"); };
        hotkey->onComboPress = [this] { log.push_back("combo"); };
        hotkey->onComboHoldEnd = [this] { log.push_back("holdEnd"); };
        hotkey->onEscape = [this] { log.push_back("escape"); };
        hotkey->onCommandPress = [this] { log.push_back("command"); };
    }
    // The Hotkey is destroyed before the store is detached, so it never outlives the settings
    // source it was built against.
    ~HotkeyTest() override {
        hotkey.reset();
        Settings::useStore(nullptr);
    }

    // A key event from the desktop, then the main loop's turn in which the route runs.
    void send(std::uint32_t id, bool pressed) {
        keys.sendRaw(id, pressed);
        // The callbacks run only in this turn. EventsRouteByNumberOnTheMainLoop checks that the
        // log is still empty right after sendRaw.
        QCoreApplication::processEvents();
    }
    // What a hold key made afresh calls back for `events`; it stays in `hotkey` for a look.
    Log holdKeyCalls(const std::vector<FlagsEvent>& events) {
        // This replaces the fixture's Hotkey, so the callbacks set in the constructor no longer
        // apply and only press, release and chord are recorded.
        hotkey = std::make_unique<Hotkey>(keys, monitor, accessibility, clock);
        // The log is shared so the callbacks keep it alive after this returns. The Hotkey stays in
        // the fixture and could still call them.
        auto seen = std::make_shared<Log>();
        hotkey->onPress = [seen] { seen->push_back("press"); };
        hotkey->onRelease = [seen] { seen->push_back("release"); };
        hotkey->onChord = [seen] { seen->push_back("chord"); };
        hotkey->start();
        for (const FlagsEvent& event : events)
            monitor.send(event);
        return *seen;
    }
    bool has(const Key& key) const {
        // Membership check for cases where only one grab matters, not the whole registered list.
        const auto all = keys.registered();
        return std::find(all.begin(), all.end(), key) != all.end();
    }

    // The constructor installs this as the store behind Settings. Tests write shortcut values into
    // it directly.
    DefaultsStore store;
    FakeGlobalHotKeys keys;
    FakeModifierMonitor monitor;
    // Starts trusted. The permission tests set trusted to false before they start the monitors.
    FakeAccessibility accessibility{true};
    // Drives the hold threshold and the permission poll. Time moves only when advance is called.
    VirtualScheduler clock;
    std::unique_ptr<Hotkey> hotkey;
    Log log;
};

TEST_F(HotkeyTest, DefaultsRegisterShiftSuperDAndCtrlSuperD) {
    hotkey->registerCombos();
    // The string joins the main key, main mask, command key and command mask with dashes. Setting
    // mainKey to 49 below changes only its first field. Id 1 is the dictation shortcut and id 3 is
    // the command.
    EXPECT_EQ(hotkey->registeredCombo(), QStringLiteral("2-768-2-4352"));
    EXPECT_EQ(keys.registered(), (std::vector<Key>{{1, 2, 768}, {3, 2, 4352}}));
}

TEST_F(HotkeyTest, RecordingAShortcutPausesBothAndResumesThem) {
    hotkey->registerCombos();
    store.setBool(QStringLiteral("recordingShortcut"), true);
    hotkey->registerCombos();
    // While a shortcut is being recorded, the registered combo reads "pausado" and neither grab is
    // held.
    EXPECT_EQ(hotkey->registeredCombo(), QStringLiteral("pausado"));
    EXPECT_TRUE(keys.registered().empty());

    store.setBool(QStringLiteral("recordingShortcut"), false);
    hotkey->registerCombos();
    EXPECT_EQ(hotkey->registeredCombo(), QStringLiteral("2-768-2-4352"));
    EXPECT_EQ(keys.registered(), (std::vector<Key>{{1, 2, 768}, {3, 2, 4352}}));
}

TEST_F(HotkeyTest, OnlyAChangeOfTheShortcutsRegistersAgain) {
    hotkey->registerCombos();
    // The register-call count shows that an unrelated setting (sounds) leaves the grabs untouched.
    const int calls = keys.registerCalls;
    store.setBool(QStringLiteral("sounds"), false);
    hotkey->registerCombos();
    EXPECT_EQ(keys.registerCalls, calls);

    store.setInteger(QStringLiteral("mainKey"), 49);
    hotkey->registerCombos();
    EXPECT_EQ(hotkey->registeredCombo(), QStringLiteral("49-768-2-4352"));
    EXPECT_EQ(keys.registered(), (std::vector<Key>{{1, 49, 768}, {3, 2, 4352}}));
}

TEST_F(HotkeyTest, ACombinationTakenElsewhereIsToldOnceAndNotRetriedUntilTheSettingsChange) {
    std::vector<std::vector<std::uint32_t>> told;
    hotkey->onRefused = [&](const std::vector<std::uint32_t>& ids) { told.push_back(ids); };
    // Key 2 with mask 768 counts as held by another program, so only the command grab succeeds.
    keys.taken.insert({2, 768});
    hotkey->registerCombos();
    EXPECT_EQ(keys.registered(), (std::vector<Key>{{3, 2, 4352}}));
    EXPECT_FALSE(hotkey->comboRegistered());
    EXPECT_TRUE(hotkey->commandRegistered());
    EXPECT_EQ(told, (std::vector<std::vector<std::uint32_t>>{{Hotkey::comboId}}));
    // Clearing taken does not cause a retry. Without a change to the shortcut settings, neither
    // the call count nor told moves.
    const int calls = keys.registerCalls;
    keys.taken.clear();
    hotkey->registerCombos();
    EXPECT_EQ(keys.registerCalls, calls);
    EXPECT_EQ(told.size(), 1U);

    // A recording pauses both; nothing is refused meanwhile, and both come back.
    store.setBool(QStringLiteral("recordingShortcut"), true);
    hotkey->registerCombos();
    store.setBool(QStringLiteral("recordingShortcut"), false);
    hotkey->registerCombos();
    EXPECT_EQ(told.size(), 1U);
    EXPECT_TRUE(hotkey->comboRegistered());

    // Both taken: one call names both.
    keys.taken = {{2, 4096}, {2, 4352}};
    // A mask change is a settings change, so registration is tried again. Both grabs fail, and one
    // onRefused call lists comboId and then commandId.
    store.setInteger(QStringLiteral("mainMods"), 4096);
    hotkey->registerCombos();
    EXPECT_TRUE(keys.registered().empty());
    ASSERT_EQ(told.size(), 2U);
    EXPECT_EQ(told[1], (std::vector<std::uint32_t>{Hotkey::comboId, Hotkey::commandId}));

    // A value the key service cannot take is not offered to it, so no program refused it.
    keys.taken.clear();
    told.clear();
    // A key of -1 is never offered to the key service, so nothing is refused and told stays empty.
    store.setInteger(QStringLiteral("mainKey"), -1);
    hotkey->registerCombos();
    EXPECT_TRUE(told.empty());
}

TEST_F(HotkeyTest, AvailabilityIsAskedOfTheDesktopWithoutKeepingAGrab) {
    // startCombo installs the event handler. isAvailable then probes the desktop, and the
    // comparison with before shows that no new grab is left.
    hotkey->startCombo();
    hotkey->registerCombos();
    keys.taken.insert({38, 6144});  // Ctrl + Alt + J, held by another program
    const std::vector<Key> before = keys.registered();
    EXPECT_FALSE(hotkey->isAvailable(38, 6144));
    EXPECT_TRUE(hotkey->isAvailable(38, 2048));
    EXPECT_EQ(keys.registered(), before);
    // The shortcuts' own combinations are the program's: free, and left registered.
    const int calls = keys.registerCalls;
    // The program's own pairs report free without a register call, because they are already held.
    EXPECT_TRUE(hotkey->isAvailable(2, 768));
    EXPECT_TRUE(hotkey->isAvailable(2, 4352));
    EXPECT_EQ(keys.registerCalls, calls);
    EXPECT_EQ(keys.registered(), before);
    EXPECT_FALSE(hotkey->isAvailable(-1, 2048));

    // A key event under the trial's number is no shortcut.
    send(Hotkey::trialId, true);
    send(Hotkey::trialId, false);
    // Events under trialId reach no callback.
    EXPECT_TRUE(log.empty());
}

TEST_F(HotkeyTest, ValuesOutsideThe32BitRangeAreNotRegistered) {
    struct Case {
        const char* key;
        qint64 value;
    };
    // Each case makes one main value unreadable as an unsigned 32-bit number, either below 0 or at
    // 2^32. Only the command grab (id 3) remains.
    const Case cases[] = {{"mainKey", -1}, {"mainMods", 4294967296LL}, {"mainKey", 4294967296LL}, {"mainMods", -2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Both main values are cleared first, so each case tests a single bad value against the
        // defaults.
        store.remove(QStringLiteral("mainKey"));
        store.remove(QStringLiteral("mainMods"));
        store.setInteger(QString::fromLatin1(c.key), c.value);
        hotkey->registerCombos();
        EXPECT_EQ(keys.registered(), (std::vector<Key>{{3, 2, 4352}}));
    }
    // The largest value still goes through to the key service.
    store.setInteger(QStringLiteral("mainMods"), 4294967295LL);
    hotkey->registerCombos();
    // 4294967295 is 2^32 − 1, the top of the range, and it is registered unchanged.
    EXPECT_TRUE(has({1, 2, 4294967295U}));
}

// A hand-edited settings file can hold anything under the shortcut keys. A value of another
// type reads as the registered shortcut; a mask without Control, Alt or Super would take a
// plain key (or Shift and a key) from every application, so that shortcut is not registered.
TEST_F(HotkeyTest, StoredShortcutsOfAnotherTypeOrWithoutAModifierTakeNoPlainKey) {
    struct Case {
        const char* name;
        const char* key;
        QJsonValue value;
        std::vector<Key> expected;
    };
    const Case cases[] = {
        {"key as text", "mainKey", QStringLiteral("2"), {{1, 2, 768}, {3, 2, 4352}}},
        {"key as null", "mainKey", QJsonValue(QJsonValue::Null), {{1, 2, 768}, {3, 2, 4352}}},
        {"mask as list", "mainMods", QJsonArray{2}, {{1, 2, 768}, {3, 2, 4352}}},
        {"mask as object", "cmdMods", QJsonObject{{QStringLiteral("a"), 1}}, {{1, 2, 768}, {3, 2, 4352}}},
        {"no modifier", "mainMods", 0, {{3, 2, 4352}}},
        {"Shift alone", "mainMods", 512, {{3, 2, 4352}}},
        {"command without modifier", "cmdMods", 0, {{1, 2, 768}}},
        {"Control and Shift", "mainMods", 4096 + 512, {{1, 2, 4608}, {3, 2, 4352}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four shortcut values are reset between cases, so only c.key differs from the
        // defaults.
        for (const char* k : {"mainKey", "mainMods", "cmdKey", "cmdMods"})
            store.remove(QString::fromLatin1(k));
        // set takes a QJsonValue, so text, null, lists and objects reach the store under an
        // integer key.
        store.set(QString::fromLatin1(c.key), c.value);
        hotkey->registerCombos();
        EXPECT_EQ(keys.registered(), c.expected);
    }
}

TEST_F(HotkeyTest, TapTogglesAtThePressAndAHoldOverSixTenthsEndsAtTheRelease) {
    struct Case {
        std::chrono::milliseconds held;
        Log expected;
    };
    const Case cases[] = {
        {300ms, {"combo"}},
        {600ms, {"combo"}},
        {601ms, {"combo", "holdEnd"}},
        {1000ms, {"combo", "holdEnd"}},
    };
    // Each press fires combo at once. holdEnd follows the release only when the hold lasts longer
    // than 600 ms, so exactly 600 ms still counts as a tap.
    hotkey->startCombo();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held.count());
        log.clear();
        send(1, true);
        EXPECT_EQ(log, Log{"combo"});
        // Virtual time between press and release; the test does no real waiting.
        clock.advance(c.held);
        send(1, false);
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(HotkeyTest, EventsRouteByNumberOnTheMainLoop) {
    struct Case {
        std::uint32_t id;
        bool pressed;
        Log expected;
    };
    const Case cases[] = {
        {3, true, {"command"}}, {3, false, {}},       {2, true, {"escape"}},
        {2, false, {}},         {0, true, {"combo"}},  // an identifier that could not be read counts as the shortcut
        {1, false, {}},                                // a release without a press calls nothing
    };
    // A second startCombo installs no second handler in the key service.
    hotkey->startCombo();
    hotkey->startCombo();
    EXPECT_EQ(keys.handlerInstalls, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        log.clear();
        // sendRaw alone must not reach the callbacks. They run only in the processEvents that
        // follows.
        keys.sendRaw(c.id, c.pressed);
        EXPECT_TRUE(log.empty()) << "ran inside the key service";
        QCoreApplication::processEvents();
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(HotkeyTest, MissingCallbacksAndAGoneHotkeyAreHarmless) {
    hotkey->startCombo();
    // Null callbacks are skipped, so the press and the escape log nothing.
    hotkey->onComboPress = nullptr;
    hotkey->onEscape = nullptr;
    send(1, true);
    send(2, true);
    EXPECT_TRUE(log.empty());

    keys.sendRaw(3, true);  // queued, then the object goes
    // The Hotkey is destroyed while its event is still queued, and the command callback never
    // fires.
    hotkey.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.empty());
}

TEST_F(HotkeyTest, EscapeIsRegisteredOnceAndOnlyWhileAsked) {
    hotkey->startCombo();
    // Unregistering when nothing is registered leaves no grab.
    hotkey->unregisterEscape();
    EXPECT_TRUE(keys.registered().empty());
    hotkey->registerEscape();
    // A second registerEscape adds no duplicate, so the list holds a single {2, 53, 0}.
    hotkey->registerEscape();
    EXPECT_EQ(keys.registered(), (std::vector<Key>{{2, 53, 0}}));
    // keys.send reports whether a grab took the event. After unregisterEscape it returns false.
    EXPECT_TRUE(keys.send(2, true));
    QCoreApplication::processEvents();
    EXPECT_EQ(log, Log{"escape"});

    hotkey->unregisterEscape();
    EXPECT_FALSE(hotkey->escapeRegistered());
    EXPECT_FALSE(keys.send(2, true));
    hotkey->registerEscape();
    EXPECT_EQ(keys.registered(), (std::vector<Key>{{2, 53, 0}}));
}

TEST_F(HotkeyTest, HoldKeyFollowsTheChosenKeysEdges) {
    using F = FlagsEvent;
    constexpr auto opt = ModifierFlags::option;
    constexpr auto fn = ModifierFlags::function;
    constexpr auto ctl = ModifierFlags::control;
    struct Step {
        const char* hotkeySetting;  // null: unchanged
        FlagsEvent event;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Log expected;
        bool downAfter;
    };
    // A repeated down event for a key that is already down calls nothing again, so each case sees
    // at most one press per hold.
    const Case cases[] = {
        {"right option",
         {{"ropt", F{61, opt, true}}, {nullptr, F{61, opt, true}}, {nullptr, F{61, 0}}},
         {"press", "release"},
         false},
        {"left option and others ignored",
         {{"ropt", F{58, opt, true}},
          {nullptr, F{58, 0}},
          {nullptr, F{56, ModifierFlags::shift, true}},
          {nullptr, F{63, fn, true}}},
         {},
         false},
        {"unknown choice means right option", {{"qualquer", F{61, opt, true}}}, {"press"}, true},
        // "fn" is the right Ctrl key: the X server sees no Fn key on PC keyboards.
        {"right control",
         {{"fn", F{62, ctl, true}}, {nullptr, F{62, ctl, true}}, {nullptr, F{62, 0}}},
         {"press", "release"},
         false},
        {"fn key, globe key and left control ignored",
         {{"fn", F{63, fn, true}}, {nullptr, F{179, fn, true}}, {nullptr, F{59, ctl, true}}, {nullptr, F{59, 0}}},
         {},
         false},
        {"right control, right option ignored",
         {{"fn", F{62, ctl, true}}, {nullptr, F{61, opt | ctl, true}}},
         {"press"},
         true},
    };
    // A fresh Hotkey per case makes isDown start false. A step's setting is written before its
    // event is sent and stays in the store for later cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hotkey = std::make_unique<Hotkey>(keys, monitor, accessibility, clock);
        Log seen;
        hotkey->onPress = [&] { seen.push_back("press"); };
        hotkey->onRelease = [&] { seen.push_back("release"); };
        hotkey->start();
        for (const Step& step : c.steps) {
            if (step.hotkeySetting != nullptr)
                store.setString(QStringLiteral("hotkey"), QString::fromLatin1(step.hotkeySetting));
            monitor.send(step.event);
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(hotkey->isDown(), c.downAfter);
        hotkey.reset();
    }
}

TEST_F(HotkeyTest, SwitchingTheHoldKeyWhileHeldKeepsItDown) {
    hotkey->start();
    monitor.send({61, ModifierFlags::option, true});
    // Switching to fn while right option is held: the release of key 61 no longer matches the
    // chosen key, so isDown stays true.
    store.setString(QStringLiteral("hotkey"), QStringLiteral("fn"));
    monitor.send({61, 0});
    EXPECT_TRUE(hotkey->isDown());
    monitor.send({62, ModifierFlags::control, true});  // same state: ignored
    EXPECT_EQ(log, Log{"press"});
    // Only the new key's release event ends the hold left over from the old choice.
    monitor.send({62, 0});
    EXPECT_EQ(log, (Log{"press", "release"}));
}

TEST_F(HotkeyTest, AnotherKeyPressedWhileTheHoldKeyIsDownMakesAChordWithoutRelease) {
    using F = FlagsEvent;
    constexpr auto opt = ModifierFlags::option;
    constexpr auto shift = ModifierFlags::shift;
    constexpr int keyQ = 12, keyW = 13, shiftKey = 56;
    struct Case {
        const char* name;
        std::vector<FlagsEvent> events;
        Log expected;
    };
    // Once any other key or modifier goes down during a hold, the hold ends in a single chord
    // instead of release. Keys that are down before the press, or let go during the hold, do not
    // count.
    const Case cases[] = {
        {"a key while held", {F{61, opt, true}, F{keyQ, opt, true}, F{61, 0}}, {"press", "chord"}},
        {"several keys, one chord",
         {F{61, opt, true}, F{keyQ, opt, true}, F{keyW, opt, true}, F{keyQ, opt, true}, F{61, 0}},
         {"press", "chord"}},
        {"a modifier pressed while held",
         {F{61, opt, true}, F{shiftKey, opt | shift, true}, F{61, shift}},
         {"press", "chord"}},
        {"a key without a stored code", {F{61, opt, true}, F{0, opt, true}, F{61, 0}}, {"press", "chord"}},
        {"a modifier from before let go while held",
         {F{shiftKey, shift, true}, F{61, opt | shift, true}, F{shiftKey, opt}, F{61, 0}},
         {"press", "release"}},
        {"keys before the press and after the release",
         {F{keyQ, 0, true}, F{61, opt, true}, F{61, 0}, F{keyQ, 0, true}},
         {"press", "release"}},
        {"the left Alt key while held", {F{61, opt, true}, F{58, opt, true}, F{61, opt}}, {"press", "chord"}},
        {"a chord, then a hold alone",
         {F{61, opt, true}, F{keyQ, opt, true}, F{61, 0}, F{61, opt, true}, F{61, 0}},
         {"press", "chord", "press", "release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holdKeyCalls(c.events), c.expected);
        hotkey.reset();
    }
}

TEST_F(HotkeyTest, TheHoldKeysOwnEdgesMoveItWhateverTheFlagsSay) {
    using F = FlagsEvent;
    constexpr auto opt = ModifierFlags::option;
    struct Case {
        const char* hotkeySetting;
        std::vector<FlagsEvent> events;
        Log expected;
    };
    const Case cases[] = {
        // The left Alt key, down from before, keeps the Option flag on at the release.
        {"ropt", {F{58, opt, true}, F{61, opt, true}, F{61, opt}, F{58, 0}}, {"press", "release"}},
        {"ropt",
         {F{58, opt, true}, F{61, opt, true}, F{61, opt}, F{61, opt, true}, F{61, opt}},
         {"press", "release", "press", "release"}},
        // Another layout by the release: the key's modifier is another one, or none.
        {"ropt", {F{61, opt, true}, F{61, ModifierFlags::control}}, {"press", "release"}},
        {"ropt", {F{61, 0, true}, F{61, 0}}, {"press", "release"}},
        {"fn", {F{62, ModifierFlags::control, true}, F{62, ModifierFlags::shift}}, {"press", "release"}},
    };
    // The chosen key's own down and up edges decide the hold, even when its flags still show a
    // modifier or show none.
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        store.setString(QStringLiteral("hotkey"), QString::fromLatin1(c.hotkeySetting));
        EXPECT_EQ(holdKeyCalls(c.events), c.expected);
        EXPECT_FALSE(hotkey->isDown());
        hotkey.reset();
    }
}

TEST_F(HotkeyTest, AShortcutPressedWhileTheHoldKeyIsDownIsOnlyPartOfTheChord) {
    constexpr auto opt = ModifierFlags::option;
    constexpr int keyD = 2;
    hotkey->onChord = [this] { log.push_back("chord"); };
    hotkey->onComboRelease = [this] { log.push_back("comboRelease"); };
    // Both the shortcut handler and the hold-key monitor run, so shortcut and hold events
    // interleave.
    hotkey->startCombo();
    hotkey->start();
    struct Step {
        bool holdKey;  // else the shortcut (id), with the key D seen by the monitor
        std::uint32_t id;
        bool down;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Log expected;
    };
    // While the hold key is down, the shortcut's press and release log nothing of their own, and
    // the hold ends in chord. A shortcut pressed before the hold still toggles as usual.
    const Case cases[] = {
        {"dictation shortcut tapped during a hold",
         {{true, 0, true}, {false, 1, true}, {false, 1, false}, {true, 0, false}},
         {"press", "chord"}},
        {"shortcut let go after the hold key",
         {{true, 0, true}, {false, 1, true}, {true, 0, false}, {false, 1, false}},
         {"press", "chord"}},
        {"command shortcut during a hold",
         {{true, 0, true}, {false, 3, true}, {false, 3, false}, {true, 0, false}},
         {"press", "chord"}},
        // The shortcut from before the hold key keeps its meaning.
        {"hold key pressed during the shortcut",
         {{false, 1, true}, {true, 0, true}, {true, 0, false}, {false, 1, false}},
         {"combo", "press", "release", "comboRelease"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        for (const Step& step : c.steps) {
            if (step.holdKey) {
                // Hold-key edges: the down event carries the Option flag and the up event carries
                // none.
                monitor.send({61, step.down ? opt : 0, step.down});
            } else {
                if (step.down)
                    monitor.send({keyD, opt, true});
                send(step.id, step.down);
            }
        }
        EXPECT_EQ(log, c.expected);
        EXPECT_FALSE(hotkey->isDown());
    }
    // Alone again, the shortcut toggles as ever.
    log.clear();
    send(1, true);
    send(1, false);
    EXPECT_EQ(log, (Log{"combo", "comboRelease"}));
}

TEST_F(HotkeyTest, EachPressOfTheHoldKeyMasksItBeforeThePressIsHandled) {
    FakeKeySynth synth;
    // With a FakeKeySynth passed in, each new hold-key press sends one mask, and synth.masks
    // counts them.
    hotkey = std::make_unique<Hotkey>(keys, monitor, accessibility, clock, &synth);
    // Logging synth.masks inside onPress shows that the mask was sent before the press callback
    // ran.
    hotkey->onPress = [&] { log.push_back("press " + std::to_string(synth.masks)); };
    hotkey->onRelease = [&] { log.push_back("release"); };
    hotkey->onChord = [&] { log.push_back("chord"); };
    hotkey->start();
    monitor.send({61, ModifierFlags::option, true});
    monitor.send({61, ModifierFlags::option, true});  // still down: no second mask
    monitor.send({58, ModifierFlags::option, true});
    monitor.send({61, 0});
    EXPECT_EQ(log, (Log{"press 1", "chord"}));
    EXPECT_EQ(synth.masks, 1);

    // What the sending of the mask brings along happened after the press.
    log.clear();
    // A key and then the release are fed from inside the mask send. The log still shows press
    // before chord, and the key ends up.
    synth.onMask = [&] {
        monitor.send({12, ModifierFlags::option, true});
        monitor.send({61, 0});
    };
    monitor.send({61, ModifierFlags::option, true});
    EXPECT_EQ(log, (Log{"press 2", "chord"}));
    EXPECT_FALSE(hotkey->isDown());
    synth.onMask = {};
    monitor.send({61, ModifierFlags::option, true});
    monitor.send({61, 0});
    EXPECT_EQ(log, (Log{"press 2", "chord", "press 3", "release"}));
}

TEST_F(HotkeyTest, StartReplacesTheMonitorsAndBothScopesAreHeard) {
    hotkey->start();
    hotkey->start();
    // Each start adds one monitor per scope, and a second start replaces them, so the count stays
    // at 2.
    EXPECT_EQ(monitor.count(), 2U);
    // An event from the local scope alone is enough to press.
    monitor.send({61, ModifierFlags::option, true}, ModifierMonitor::Scope::local);
    EXPECT_EQ(log, Log{"press"});
    hotkey->stop();
    EXPECT_EQ(monitor.count(), 0U);
    EXPECT_TRUE(hotkey->isDown());  // stop keeps the state
    // With the monitors removed, this release is never heard, so no release is logged.
    monitor.send({61, 0});
    EXPECT_EQ(log, Log{"press"});
}

TEST_F(HotkeyTest, TrustGrantedWhileRunningRestartsTheMonitorsOnce) {
    accessibility.trusted = false;
    hotkey->start();
    hotkey->watchPermission();
    hotkey->watchPermission();  // replaces the first poll
    const int before = monitor.added;
    // While trust is missing, the poll adds no monitors.
    clock.advance(2s);
    EXPECT_EQ(monitor.added, before);

    accessibility.trusted = true;
    // Trust granted at 2 s is first seen by the poll at 4 s. Nothing happens 1999 ms later; 1 ms
    // more and both scopes are added again (+2).
    clock.advance(1999ms);
    EXPECT_EQ(monitor.added, before);
    clock.advance(1ms);
    EXPECT_EQ(monitor.added, before + 2);
    // Later polls with trust unchanged do not restart the monitors.
    clock.advance(10s);
    EXPECT_EQ(monitor.added, before + 2);

    // Withdrawn, then granted again: one more restart.
    accessibility.trusted = false;
    clock.advance(2s);
    accessibility.trusted = true;
    clock.advance(2s);
    // Revoking trust and then granting it again triggers one more restart. The count of live
    // monitors stays at two.
    EXPECT_EQ(monitor.added, before + 4);
    EXPECT_EQ(monitor.count(), 2U);
}

TEST_F(HotkeyTest, ThePollEndsWithTheHotkey) {
    accessibility.trusted = false;
    hotkey->watchPermission();
    hotkey.reset();
    accessibility.trusted = true;
    const int checks = accessibility.checks;
    // Once the Hotkey is destroyed, no accessibility check runs, even across three 2 s poll
    // periods.
    clock.advance(6s);
    EXPECT_EQ(accessibility.checks, checks);
}

}  // namespace

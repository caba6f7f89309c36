// The shortcuts and the hold key on a real X server, driven by xdotool.
#include "session/Hotkey.h"

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/GlobalHotKeys.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/ModifierMonitor.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SyntheticKeyWatcher.h"
#include "session/Paster.h"
#include "support/DesktopDriver.h"
#include "text/Settings.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace DesktopDriver;
using Log = std::vector<std::string>;

namespace {

// Keysyms of the keys pressed here.
constexpr std::uint32_t altL = 0xffe9, altR = 0xffea, shiftL = 0xffe1, ctrlL = 0xffe3, ctrlR = 0xffe4, superL = 0xffeb,
                        keyC = 0x63, keyD = 0x64, keyF = 0x66, keyV = 0x76, keyQ = 0x71, keyX = 0x78, end = 0xff57,
                        escape = 0xff1b, numLock = 0xff7f;
// The modifiers of the default shortcuts: Shift + Super + D to dictate, Ctrl + Super + D for
// command mode.
const std::vector<std::uint32_t> mainMods{superL, shiftL};
const std::vector<std::uint32_t> commandMods{ctrlL, superL};

class HotkeyDesktop : public ::testing::Test {
protected:
    HotkeyDesktop() {
        Settings::useStore(&store);
        Settings::registerDefaults();
        hotkey.onPress = [this] { log.push_back("press"); };
        hotkey.onRelease = [this] { log.push_back("release"); };
        hotkey.onChord = [this] { log.push_back("chord"); };
        hotkey.onComboPress = [this] { log.push_back("combo"); };
        hotkey.onComboHoldEnd = [this] { log.push_back("holdEnd"); };
        hotkey.onEscape = [this] { log.push_back("escape"); };
        hotkey.onCommandPress = [this] { log.push_back("command"); };
        hotkey.onRefused = [this](const std::vector<std::uint32_t>& ids) {
            for (const std::uint32_t id : ids)
                log.push_back("refused " + std::to_string(id));
        };
        hotkey.startCombo();
        hotkey.registerCombos();
        hotkey.start();
    }
    ~HotkeyDesktop() override { Settings::useStore(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(target.window().ok());
        ASSERT_TRUE(target.window().hasFocus());
    }

    // Keys by key code, so that one exact key goes down (xdotool's Alt_R also presses
    // Alt_L); xdotool reads a one-digit number as a keysym name, hence the names below 10.
    static QString name(std::uint32_t sym) {
        if (sym == escape)
            return QStringLiteral("Escape");
        return keycode(sym);
    }
    static void down(std::uint32_t sym) { xdotool({QStringLiteral("keydown"), name(sym)}); }
    static void up(std::uint32_t sym) { xdotool({QStringLiteral("keyup"), name(sym)}); }
    static void down(const QString& keycode) { xdotool({QStringLiteral("keydown"), keycode}); }
    static void up(const QString& keycode) { xdotool({QStringLiteral("keyup"), keycode}); }
    static void tap(std::uint32_t sym) { xdotool({QStringLiteral("key"), name(sym)}); }
    // Modifiers pressed in order, let go in the reverse order.
    static void hold(const std::vector<std::uint32_t>& mods) {
        for (const std::uint32_t sym : mods)
            down(sym);
    }
    static void letGo(const std::vector<std::uint32_t>& mods) {
        for (auto sym = mods.rbegin(); sym != mods.rend(); ++sym)
            up(*sym);
    }
    static void tapWith(const std::vector<std::uint32_t>& mods, std::uint32_t sym) {
        hold(mods);
        tap(sym);
        letGo(mods);
    }

    // Waits until the callbacks have logged `expected` (and checks nothing else came).
    bool logged(const Log& expected) {
        (void)QTest::qWaitFor([&] { return log.size() >= expected.size(); }, 5000);
        return log == expected;
    }
    // Esc as a marker: its event comes after every earlier one of the same connection, so
    // once it is logged, anything an earlier key was going to cause has been logged too.
    void settle() {
        hotkey.registerEscape();
        tap(escape);
        (void)QTest::qWaitFor([&] { return !log.empty() && log.back() == "escape"; }, 5000);
        ASSERT_EQ(log.back(), "escape");
        log.pop_back();
        hotkey.unregisterEscape();
    }

    DefaultsStore store;
    X11GlobalHotKeys keys;
    X11ModifierMonitor monitor;
    X11Accessibility accessibility;
    SystemScheduler clock;
    X11KeySynth synth;
    Hotkey hotkey{keys, monitor, accessibility, clock, &synth};
    TextTarget target{QStringLiteral("alvo dos atalhos")};
    Log log;
};

TEST_F(HotkeyDesktop, ATapOfTheShortcutTogglesOnceAndTypesNothing) {
    hold(mainMods);
    down(keyD);
    up(keyD);
    letGo(mainMods);
    EXPECT_TRUE(logged({"combo"}));
    settle();
    EXPECT_EQ(log, Log{"combo"});
    EXPECT_EQ(target.text(), QString());
}

TEST_F(HotkeyDesktop, AHeldShortcutEndsAtTheReleaseAndTheTargetKeepsTheKeyboard) {
    hold(mainMods);
    down(keyD);
    ASSERT_TRUE(logged({"combo"}));
    // Held well past the moment a held grab would have moved the focus, and past the
    // key's auto-repeat delay.
    QTest::qWait(900);
    EXPECT_TRUE(target.window().hasFocus());
    EXPECT_EQ(target.events(), QString());
    up(keyD);
    letGo(mainMods);
    EXPECT_TRUE(logged({"combo", "holdEnd"}));
    EXPECT_EQ(target.text(), QString()) << "the held key reached the target";
    EXPECT_TRUE(target.window().hasFocus());
}

TEST_F(HotkeyDesktop, TheCommandShortcutCallsOnlyItsCallback) {
    hold(commandMods);
    down(keyD);
    up(keyD);
    letGo(commandMods);
    EXPECT_TRUE(logged({"command"}));
    settle();
    EXPECT_EQ(log, Log{"command"});
}

TEST_F(HotkeyDesktop, EscapeReachesTheSessionOnlyWhileRegistered) {
    hotkey.registerEscape();
    tap(escape);
    EXPECT_TRUE(logged({"escape"}));
    hotkey.unregisterEscape();
    tap(escape);
    // The shortcut as a marker for the Esc that must go unheard.
    tapWith(mainMods, keyD);
    EXPECT_TRUE(logged({"escape", "combo"}));
}

TEST_F(HotkeyDesktop, WhileAShortcutIsRecordedItReachesTheFocusedWindow) {
    store.setBool(QStringLiteral("recordingShortcut"), true);
    hotkey.registerCombos();
    tapWith({shiftL}, keyD);
    tapWith(mainMods, keyD);
    settle();
    EXPECT_EQ(log, Log{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.text().startsWith(QLatin1Char('D')); }, 5000))
        << target.text().toStdString();

    store.setBool(QStringLiteral("recordingShortcut"), false);
    hotkey.registerCombos();
    tapWith(mainMods, keyD);
    EXPECT_TRUE(logged({"combo"}));
}

TEST_F(HotkeyDesktop, TheShortcutWorksWithNumLockOn) {
    tap(numLock);
    tapWith(mainMods, keyD);
    const bool ok = logged({"combo"});
    tap(numLock);
    EXPECT_TRUE(ok);
}

TEST_F(HotkeyDesktop, TheRightAltKeyIsTheHoldKeyAndTheLeftOneIsNot) {
    down(altL);
    up(altL);
    down(altR);
    ASSERT_TRUE(logged({"press"}));
    EXPECT_TRUE(hotkey.isDown());
    up(altR);
    EXPECT_TRUE(logged({"press", "release"}));
    EXPECT_TRUE(target.window().hasFocus());
}

TEST_F(HotkeyDesktop, ACombinationHeldByAnotherProgramIsToldAndStaysTheirs) {
    X11GlobalHotKeys other;
    std::vector<std::uint32_t> otherSaw;
    other.setHandler([&](std::uint32_t id, bool pressed) {
        if (pressed)
            otherSaw.push_back(id);
    });
    keys.unregisterHotKey(0);  // unknown references are ignored
    // Alt + F: free for the other program to take.
    ASSERT_TRUE(other.registerHotKey(7, 3, 2048));
    EXPECT_FALSE(keys.registerHotKey(1, 3, 2048));
    EXPECT_FALSE(hotkey.isAvailable(3, 2048));
    store.setInteger(QStringLiteral("mainKey"), 3);
    store.setInteger(QStringLiteral("mainMods"), 2048);
    hotkey.registerCombos();
    EXPECT_EQ(hotkey.registeredCombo(), QStringLiteral("3-2048-2-4352"));
    EXPECT_EQ(log, Log{"refused 1"});
    log.clear();

    tapWith({altL}, keyF);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !otherSaw.empty(); }, 5000));
    settle();
    EXPECT_EQ(log, Log{});
    EXPECT_EQ(otherSaw, std::vector<std::uint32_t>{7});
}

TEST_F(HotkeyDesktop, AskingForACombinationKeepsNoGrabAndLeavesTheShortcutsTheirs) {
    // A free combination, asked for and let go: another program can still take it.
    EXPECT_TRUE(hotkey.isAvailable(3, 6144));  // Ctrl + Alt + F
    X11GlobalHotKeys other;
    EXPECT_TRUE(other.registerHotKey(7, 3, 6144));
    // The dictation shortcut's own combination, asked for while registered, still works.
    EXPECT_TRUE(hotkey.isAvailable(2, 768));
    tapWith(mainMods, keyD);
    EXPECT_TRUE(logged({"combo"}));
}

TEST_F(HotkeyDesktop, TheFnChoiceHoldsTheRightCtrlKeyAndCtrlWithALetterIsAChord) {
    store.setString(QStringLiteral("hotkey"), QStringLiteral("fn"));
    const QString rightCtrl = keycode(ctrlR);
    tap(ctrlL);
    tap(altR);
    down(rightCtrl);
    ASSERT_TRUE(logged({"press"}));
    up(rightCtrl);
    ASSERT_TRUE(logged({"press", "release"}));
    // Copying with the right hand is typing, not dictating.
    down(rightCtrl);
    tap(keyC);
    up(rightCtrl);
    settle();
    EXPECT_EQ(log, (Log{"press", "release", "press", "chord"}));
    EXPECT_FALSE(hotkey.isDown());
    EXPECT_TRUE(target.window().hasFocus());
}

TEST_F(HotkeyDesktop, AltGrWithAnotherKeyIsAChordThatStillTypesItsCharacter) {
    const QString rightAlt = keycode(altR);
    const KeyboardLayout abnt2(QStringLiteral("abnt2"), QStringLiteral("br"));
    down(rightAlt);
    ASSERT_TRUE(logged({"press"}));
    tap(keyQ);
    EXPECT_TRUE(logged({"press", "chord"}));
    up(rightAlt);
    settle();
    EXPECT_EQ(log, (Log{"press", "chord"}));
    EXPECT_FALSE(hotkey.isDown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.text() == QStringLiteral("/"); }, 5000))
        << target.text().toStdString();

    // Alone, it is the hold key again.
    log.clear();
    down(rightAlt);
    up(rightAlt);
    EXPECT_TRUE(logged({"press", "release"}));
}

TEST_F(HotkeyDesktop, TheHoldKeysMaskIsNoChordAndKeepsAMenuBarFromTakingTheKeyboard) {
    TextTarget editor(QStringLiteral("alvo com menus"), {}, TextTarget::Chrome::menuBar);
    ASSERT_TRUE(editor.window().ok());
    const std::string focusBefore = editor.events().toStdString();
    // A tap, then a hold: after each the editor still takes the letters.
    QString typed;
    for (const int heldMs : {100, 700}) {
        SCOPED_TRACE(heldMs);
        log.clear();
        down(altR);
        QTest::qWait(heldMs);
        up(altR);
        EXPECT_TRUE(logged({"press", "release"}));
        tap(keyX);
        typed += QLatin1Char('x');
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor.text() == typed; }, 5000)) << editor.text().toStdString();
        EXPECT_EQ(editor.events().toStdString(), focusBefore);
    }
    settle();
    EXPECT_EQ(log, (Log{"press", "release"}));
}

TEST_F(HotkeyDesktop, TheHoldKeysOwnReleaseEndsTheHoldWhateverElseChanged) {
    const QString rightAlt = keycode(altR);
    const QString leftAlt = keycode(altL);
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> whileHeld;
        std::function<void()> after;
    };
    std::unique_ptr<KeyboardLayout> layout;
    const auto br = [&] { layout = std::make_unique<KeyboardLayout>(QStringLiteral("abnt2"), QStringLiteral("br")); };
    // Switched within a layout's lifetime, which brings back the one from before.
    const auto us = [] {
        run(QStringLiteral("setxkbmap"),
            {QStringLiteral("-model"), QStringLiteral("pc105"), QStringLiteral("-layout"), QStringLiteral("us")});
    };
    const auto back = [&] { layout.reset(); };
    const auto nothing = [] {};
    const Case cases[] = {
        // The left Alt key sets the same modifier as the right one.
        {"left Alt held from before and after", [&] { down(leftAlt); }, nothing, [&] { up(leftAlt); }},
        {"layout switched from us to br", nothing, br, back},
        {"layout switched from br to us", br, us, back},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.before();
        down(rightAlt);
        ASSERT_TRUE(logged({"press"}));
        c.whileHeld();
        up(rightAlt);
        EXPECT_TRUE(logged({"press", "release"}));
        c.after();
        EXPECT_FALSE(hotkey.isDown());
        // And the next press is a hold again.
        down(rightAlt);
        up(rightAlt);
        EXPECT_TRUE(logged({"press", "release", "press", "release"}));
    }
}

// Another program of the desktop that tries to take the dictation shortcut at the very
// moment the hold key's press sends the mask key.
class GrabberAtTheMask final : public SyntheticKeyWatcher {
public:
    X11GlobalHotKeys other;
    bool tried = false;
    bool got = false;

protected:
    void beforeSyntheticKeys(const std::vector<std::uint8_t>&) override {
        if (tried)
            return;
        tried = true;
        got = other.registerHotKey(7, 2, 768).has_value();  // the default Shift + Super + D
    }
    void afterSyntheticKeys() override {}
};

TEST_F(HotkeyDesktop, APressOfTheHoldKeyKeepsTheShortcutsGrabbed) {
    GrabberAtTheMask grabber;
    down(altR);
    ASSERT_TRUE(logged({"press"}));
    up(altR);
    ASSERT_TRUE(logged({"press", "release"}));
    ASSERT_TRUE(grabber.tried);
    EXPECT_FALSE(grabber.got);
    tapWith(mainMods, keyD);
    EXPECT_TRUE(logged({"press", "release", "combo"}));
}

TEST_F(HotkeyDesktop, NoKeyOfAShortcutReachesAProgramWhoseMenusAltReaches) {
    // Shortcuts with Alt, as a user who recorded them (or kept the earlier defaults) has.
    store.set(QStringLiteral("mainMods"), 2048);
    store.set(QStringLiteral("cmdMods"), 2560);
    hotkey.registerCombos();
    TextTarget editor(QStringLiteral("alvo com menus"), {}, TextTarget::Chrome::menuBar);
    ASSERT_TRUE(editor.window().ok());
    const std::string focusBefore = editor.events().toStdString();
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, bool>> keys;  // key, down
        int heldMs;                                        // between the last press and the first release
        Log expected;
    };
    const Case cases[] = {
        {"tap", {{altL, true}, {keyD, true}, {keyD, false}, {altL, false}}, 0, {"combo"}},
        {"held, D let go first", {{altL, true}, {keyD, true}, {keyD, false}, {altL, false}}, 900, {"combo", "holdEnd"}},
        {"held, Alt let go first while D repeats",
         {{altL, true}, {keyD, true}, {altL, false}, {keyD, false}},
         1500,
         {"combo", "holdEnd"}},
        {"command, let go in the order pressed",
         {{altL, true}, {shiftL, true}, {keyD, true}, {altL, false}, {shiftL, false}, {keyD, false}},
         900,
         {"command"}},
    };
    QString typed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        bool pressing = true;
        for (const auto& [key, isDown] : c.keys) {
            if (pressing && !isDown) {
                pressing = false;
                QTest::qWait(c.heldMs);
            }
            if (isDown)
                down(key);
            else
                up(key);
            // The repeats of a key held alone come once its modifier is gone.
            if (!isDown && key == altL && c.heldMs > 1000)
                QTest::qWait(c.heldMs);
        }
        EXPECT_TRUE(logged(c.expected));
        tap(keyX);
        typed += QLatin1Char('x');
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor.text() == typed; }, 5000)) << editor.text().toStdString();
        EXPECT_EQ(editor.events().toStdString(), focusBefore);
        EXPECT_TRUE(editor.window().hasFocus());
    }
}

// The program's own paste and copy, sent while it watches the keyboard.
class OwnKeysDesktop : public HotkeyDesktop {
protected:
    OwnKeysDesktop() { Paster::use({&pasteboard, &synth, &accessibility, &clock}); }
    // A paste brings the clipboard back later; that restore must not outlive the test.
    void TearDown() override { QTest::qWait(2500); }
    ~OwnKeysDesktop() override { Paster::use({}); }

    QtPasteboard pasteboard;
};

TEST_F(OwnKeysDesktop, WithCtrlVAndCtrlCAsShortcutsThePasteAndCopyStillLandAndStartNothing) {
    // Settings from before such combinations were refused.
    store.setInteger(QStringLiteral("mainKey"), 9);  // V
    store.setInteger(QStringLiteral("mainMods"), 4096);
    store.setInteger(QStringLiteral("cmdKey"), 8);  // C
    store.setInteger(QStringLiteral("cmdMods"), 4096);
    hotkey.registerCombos();
    ASSERT_EQ(hotkey.registeredCombo(), QStringLiteral("9-4096-8-4096"));

    const QString dictated = QStringLiteral("colado pelo Zuvo");
    QCoro::waitFor(Paster::paste(dictated));
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.text() == dictated; }, 5000)) << target.text().toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    EXPECT_EQ(QCoro::waitFor(Paster::copySelection()), dictated);
    settle();
    EXPECT_EQ(log, Log{});

    // The user's own Ctrl+V is still the shortcut, and stays away from the editor.
    down(ctrlL);
    tap(keyV);
    up(ctrlL);
    EXPECT_TRUE(logged({"combo"}));
    tap(end);
    QCoro::waitFor(Paster::paste(QStringLiteral(" de novo")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.text() == dictated + QStringLiteral(" de novo"); }, 5000))
        << target.text().toStdString();
    settle();
    EXPECT_EQ(log, Log{"combo"});
}

TEST_F(OwnKeysDesktop, TheHoldKeyLetGoAndPressedAgainByTheProgramStaysDown) {
    down(altR);
    ASSERT_TRUE(logged({"press"}));
    // The paste lets go of the held right Alt around its Ctrl+V and presses it again.
    QCoro::waitFor(Paster::paste(QStringLiteral("segurando")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.text() == QStringLiteral("segurando"); }, 5000))
        << target.text().toStdString();
    EXPECT_TRUE(hotkey.isDown());
    up(altR);
    ASSERT_TRUE(logged({"press", "release"}));
    settle();
    EXPECT_EQ(log, (Log{"press", "release"}));
}

}  // namespace

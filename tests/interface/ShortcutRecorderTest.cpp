/*
 * Tests the shortcut recorder inside a small window next to a focused text field, driving it with
 * real key and mouse events. Each test clicks the record button to start a capture, presses a
 * combination and then reads the recorder's state, its problem text and the values it wrote to the
 * defaults store. The store is shared between recorder and test: the recorder writes a key code, a
 * modifier mask and a label under the names given to its constructor, and raises the
 * "recordingShortcut" flag for as long as a capture runs. A second click on the button ends a
 * capture, so a refused capture must be stopped before the next one starts.
 */
#include "Screenshot.h"
#include "interface/ShortcutRecorder.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

// Short names for the modifiers, so each row of the combination table fits on one line.
constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers alt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers super = Qt::MetaModifier;

// A settings window in miniature: the dictation recorder and a text field that has the focus.
class ShortcutRecorderTest : public ::testing::Test {
protected:
    // Registers defaults rather than setting values, so a removed key reads back as its default:
    // dictation Alt + D (mask 2048) and command mode Alt + Shift + D (mask 2560 = 2048 + 512).
    ShortcutRecorderTest() {
        store.registerDefaults({{QStringLiteral("mainKey"), 2},
                                {QStringLiteral("mainMods"), 2048},
                                {QStringLiteral("mainLabel"), QStringLiteral("Alt + D")},
                                {QStringLiteral("cmdKey"), 2},
                                {QStringLiteral("cmdMods"), 2560},
                                {QStringLiteral("cmdLabel"), QStringLiteral("Alt + Shift + D")},
                                {QStringLiteral("recordingShortcut"), false}});
        // The layout belongs to the window, and the recorder and field are its children, so all
        // three are destroyed with the window member.
        auto* layout = new QVBoxLayout(&window);
        recorder =
            new ShortcutRecorder(store, QStringLiteral("Atalho para ditar"), QStringLiteral("mainKey"),
                                 QStringLiteral("mainMods"), QStringLiteral("mainLabel"), QStringLiteral("cmdKey"),
                                 QStringLiteral("cmdMods"), QStringLiteral("Atalho do modo comando"), &window);
        // Another program on the desktop holds Ctrl + Alt + J.
        recorder->setAvailability(
            [](int keyCode, std::uint32_t modifiers) { return !(keyCode == 38 && modifiers == 6144); });
        // The field holds the focus before any capture, so a key the recorder fails to swallow
        // would show up as typed text.
        field = new QLineEdit(&window);
        layout->addWidget(recorder);
        layout->addWidget(field);
        window.show();
        // Without an active window QApplication::focusWidget() stays null and key clicks would not
        // reach the widget that really has the focus.
        QApplication::setActiveWindow(&window);
        field->setFocus();
    }

    // Sends the key to whatever holds the focus, as a real keyboard would, and falls back to the
    // field when nothing does.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : field, key, mods);
    }
    // The same button starts a capture and, while one runs, cancels it.
    void clickRecord() { QTest::mouseClick(recorder->button(), Qt::LeftButton); }
    // Reads through the store, so a removed key yields its registered default.
    qint64 integer(const char* key) const { return store.integer(QString::fromLatin1(key)); }

    DefaultsStore store;
    QWidget window;
    ShortcutRecorder* recorder = nullptr;
    QLineEdit* field = nullptr;
};

}  // namespace

// Each row is one capture: an accepted combination must end the capture and store its code, mask
// and label; a refused one must leave the capture running, show its message and keep the defaults.
// In the table Ctrl is 4096, Alt 2048, Shift 512 and Super 256.
TEST_F(ShortcutRecorderTest, AcceptsOrRefusesEachCombination) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int code;  // stored on acceptance
        int mask;
        const char* label;  // empty: refused
        const char* problem;
    };
    const char* reserved = "Esse atalho já é usado pelo sistema. Escolha outro.";
    const char* noModifier = "Inclua Ctrl, Alt ou Super no atalho.";
    const char* taken = "Esse atalho já está em uso no campo “Atalho do modo comando”.";
    const char* elsewhere = "Outro programa já usa Ctrl + Alt + J. Escolha outro atalho.";
    const Case cases[] = {
        {Qt::Key_D, alt, 2, 2048, "Alt + D", ""},
        // 4096 + 2048 + 512 + 256
        {Qt::Key_F5, ctrl | alt | shift | super, 96, 6912, "Ctrl + Alt + Shift + Super + F5", ""},
        {Qt::Key_C, super, 0, 0, "", reserved},
        {Qt::Key_Space, super, 0, 0, "", reserved},
        {Qt::Key_Tab, super, 0, 0, "", reserved},
        {Qt::Key_C, super | shift, 8, 768, "Shift + Super + C", ""},
        // Applications here copy, paste, undo, save and quit with Ctrl alone.
        {Qt::Key_C, ctrl, 0, 0, "", reserved},
        {Qt::Key_V, ctrl, 0, 0, "", reserved},
        {Qt::Key_Z, ctrl, 0, 0, "", reserved},
        {Qt::Key_Q, ctrl, 0, 0, "", reserved},
        {Qt::Key_Space, ctrl, 0, 0, "", reserved},
        {Qt::Key_V, super, 0, 0, "", reserved},
        {Qt::Key_C, ctrl | shift, 8, 4608, "Ctrl + Shift + C", ""},
        {Qt::Key_V, ctrl | alt, 9, 6144, "Ctrl + Alt + V", ""},
        {Qt::Key_C, ctrl | super, 8, 4352, "Ctrl + Super + C", ""},
        {Qt::Key_G, ctrl, 5, 4096, "Ctrl + G", ""},
        {Qt::Key_Space, alt, 49, 2048, "Alt + Espaço", ""},
        {Qt::Key_A, shift, 0, 0, "", noModifier},
        {Qt::Key_A, Qt::NoModifier, 0, 0, "", noModifier},
        {Qt::Key_D, alt | shift, 0, 0, "", taken},  // the command-mode shortcut
        {Qt::Key_J, ctrl | alt, 0, 0, "", elsewhere},
        {Qt::Key_J, ctrl | alt | shift, 38, 6656, "Ctrl + Alt + Shift + J", ""},
        {Qt::Key_D, ctrl | shift, 2, 4608, "Ctrl + Shift + D", ""},
        {Qt::Key_K, alt | shift, 40, 2560, "Alt + Shift + K", ""},
        {Qt::Key_K, alt, 40, 2048, "Alt + K", ""},  // a letter reads the same without Shift
        {Qt::Key_Left, ctrl | alt, 123, 6144, "Ctrl + Alt + ←", ""},
        {Qt::Key_Home, alt, 115, 2048, "Alt + Tecla 115", ""},
    };
    // Rows run in sequence on the same recorder, so each must leave it idle and the stored values
    // reset.
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.mods).toString().toStdString());
        // Removing the three keys brings back the registered defaults, so a combination stored by
        // an earlier row cannot be mistaken for one left untouched.
        store.remove(QStringLiteral("mainKey"));
        store.remove(QStringLiteral("mainMods"));
        store.remove(QStringLiteral("mainLabel"));
        // Starts a fresh capture; the row before has always ended its own, either by acceptance or
        // by stop().
        clickRecord();
        ASSERT_TRUE(recorder->recording());
        press(c.key, c.mods);
        const QString label = QString::fromUtf8(c.label);
        if (label.isEmpty()) {
            EXPECT_EQ(recorder->problem(), QString::fromUtf8(c.problem));
            EXPECT_TRUE(recorder->recording());
            EXPECT_TRUE(store.boolean(QStringLiteral("recordingShortcut")));
            EXPECT_EQ(integer("mainKey"), 2);  // the registered default, untouched
            EXPECT_EQ(integer("mainMods"), 2048);
            // A refused capture keeps running, and a click on the button now would cancel it
            // instead of starting the next row's capture.
            recorder->stop();
        } else {
            EXPECT_EQ(recorder->problem(), QString());
            EXPECT_FALSE(recorder->recording());
            EXPECT_FALSE(store.boolean(QStringLiteral("recordingShortcut")));
            EXPECT_EQ(integer("mainKey"), c.code);
            EXPECT_EQ(integer("mainMods"), c.mask);
            EXPECT_EQ(store.string(QStringLiteral("mainLabel")), label);
            EXPECT_EQ(recorder->keyCapText(), label);
        }
        // Holds for refusals too: the recorder swallows every key of a capture, accepted or not.
        EXPECT_TRUE(field->text().isEmpty()) << "the key reached the text field";
    }
}

// The flag goes up before the three values are written and comes down only after the label, so
// whatever watches it sees the new shortcut complete. Taking Alt + D again is accepted: the
// recorder's own current combination does not count as taken.
TEST_F(ShortcutRecorderTest, WritesKeyMaskLabelThenClearsTheFlag) {
    QStringList writes;
    QObject::connect(&store, &DefaultsStore::changed, &window, [&](const QString& key) {
        writes << key + QLatin1Char('=') + store.value(key).toVariant().toString();
    });
    clickRecord();
    press(Qt::Key_D, alt);  // this recorder's own current combination is taken again
    EXPECT_EQ(writes, (QStringList{QStringLiteral("recordingShortcut=true"), QStringLiteral("mainKey=2"),
                                   QStringLiteral("mainMods=2048"), QStringLiteral("mainLabel=Alt + D"),
                                   QStringLiteral("recordingShortcut=false")}));
}

// Ctrl + Alt + Esc shows that Esc ends a capture even with modifiers held.
TEST_F(ShortcutRecorderTest, EscOrCancelEndsTheCaptureAndItsMessage) {
    // A refusal belongs to the capture it answered: whichever way that capture ends, the
    // message goes with it and nothing is written but the flag.
    const std::function<void()> ends[] = {[&] { press(Qt::Key_Escape, ctrl | alt); }, [&] { clickRecord(); }};
    for (const auto& end : ends) {
        clickRecord();
        EXPECT_EQ(recorder->keyCapText(), QStringLiteral("Aperte as teclas…"));
        EXPECT_EQ(recorder->button()->text(), QStringLiteral("Cancelar"));
        press(Qt::Key_D, alt | shift);
        ASSERT_FALSE(recorder->problem().isEmpty());

        // Created after the refusal, so only the writes made by ending the capture are counted.
        QSignalSpy writes(&store, &DefaultsStore::changed);
        end();
        EXPECT_FALSE(recorder->recording());
        EXPECT_FALSE(store.boolean(QStringLiteral("recordingShortcut")));
        ASSERT_EQ(writes.count(), 1);
        EXPECT_EQ(writes.at(0).at(0).toString(), QStringLiteral("recordingShortcut"));
        EXPECT_EQ(recorder->problem(), QString());
        EXPECT_TRUE(recorder->findChild<QLabel*>(QStringLiteral("problem"))->isHidden());
        EXPECT_EQ(recorder->keyCapText(), QStringLiteral("Alt + D"));
        EXPECT_EQ(recorder->button()->text(), QStringLiteral("Gravar"));
    }

    // Keys reach the window again now.
    field->setFocus();
    press(Qt::Key_X);
    EXPECT_EQ(field->text(), QStringLiteral("x"));
}

// The shortcut is proven live first, so the unchanged count afterwards means the capture took the
// key, not that the shortcut never worked.
TEST_F(ShortcutRecorderTest, CaptureSwallowsTheApplicationsShortcuts) {
    QAction action(&window);
    action.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    window.addAction(&action);
    QSignalSpy triggered(&action, &QAction::triggered);
    press(Qt::Key_K, ctrl);
    ASSERT_EQ(triggered.count(), 1);

    clickRecord();
    press(Qt::Key_K, ctrl);
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(store.string(QStringLiteral("mainLabel")), QStringLiteral("Ctrl + K"));
}

// The second half checks that hiding the window ends a capture just as the button does, and writes
// no mask.
TEST_F(ShortcutRecorderTest, CancelOrLeavingTheScreenEndsTheCapture) {
    clickRecord();
    ASSERT_TRUE(store.boolean(QStringLiteral("recordingShortcut")));
    clickRecord();  // "Cancelar"
    EXPECT_FALSE(recorder->recording());
    EXPECT_FALSE(store.boolean(QStringLiteral("recordingShortcut")));

    clickRecord();
    window.hide();
    EXPECT_FALSE(recorder->recording());
    EXPECT_FALSE(store.boolean(QStringLiteral("recordingShortcut")));
    EXPECT_EQ(integer("mainMods"), 2048);
}

// A label written to the store while the window is hidden is what the recorder shows once the
// window is shown again.
TEST_F(ShortcutRecorderTest, ShowsTheStoredLabel) {
    EXPECT_EQ(recorder->keyCapText(), QStringLiteral("Alt + D"));
    window.hide();
    store.setString(QStringLiteral("mainLabel"), QStringLiteral("Ctrl + Alt + Espaço"));
    window.show();
    EXPECT_EQ(recorder->keyCapText(), QStringLiteral("Ctrl + Alt + Espaço"));
}

// A fixed width of 480 keeps the pictures comparable; the second one holds the refusal message for
// Super + C.
TEST_F(ShortcutRecorderTest, Screenshots) {
    window.resize(480, window.sizeHint().height());
    saveScreenshot(window, QStringLiteral("shortcut-recorder"));
    clickRecord();
    press(Qt::Key_C, super);
    saveScreenshot(window, QStringLiteral("shortcut-recorder-refused"));
}

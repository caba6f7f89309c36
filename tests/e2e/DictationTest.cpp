// The whole program on the test desktop: a focused editor, the pipe microphone fed with
// espeak-ng speech, the parrot speech model in the cache, and the keys pressed by xdotool.
#include "ZuvoProcess.h"
#include "support/DesktopDriver.h"
#include "support/TempDir.h"
#include "support/TestMicrophone.h"

#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace DesktopDriver;

namespace {

// What the parrot model hears, whatever is said: a hesitation, and a space before a comma
// and a full stop, which the rule cleanup removes.
constexpr const char* transcript = "Hum, olá , este é um teste de ditado .";
const QString cleaned = QStringLiteral("Olá, este é um teste de ditado.");
const QString spoken = QStringLiteral("Olá, este é um teste de ditado.");

class Dictation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zuvo.cacheParrotModel(transcript));
        speech = TestMicrophone::speech(spoken, dir.path());
        ASSERT_FALSE(speech.empty());
    }

    void launch(QJsonObject settings) {
        settings.insert(QStringLiteral("cleanup"), QStringLiteral("regras"));
        if (!settings.contains(QStringLiteral("welcomed")))
            settings.insert(QStringLiteral("welcomed"), true);
        zuvo.writeSettings(settings);
        ASSERT_TRUE(zuvo.start());
        // The shortcuts are grabbed in the same launch step that shows the button; before
        // that, a key would reach the editor.
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindowSizes(zuvo.pid()).contains(panelSize); }, 20000));
        QTest::qWait(500);
        ASSERT_TRUE(target.window().focus());
    }

    bool holdDown() {
        return zuvo.startRecording(
            [] {
                xdotool({QStringLiteral("keydown"), keycode(altR)});
            },
            [] {
                xdotool({QStringLiteral("keyup"), keycode(altR)});
            });
    }
    bool tapDown() {
        // A tap while nothing records starts; a tap while the model still loads does nothing.
        return zuvo.startRecording(tap, [] {});
    }
    static void tap() { xdotool({QStringLiteral("key"), QStringLiteral("alt+d")}); }
    void speak() {
        TestMicrophone::Feed feed(speech);
        ASSERT_TRUE(feed.finish());
        // The pipe still holds up to its buffer's worth of samples: let the source read them.
        QTest::qWait(1000);
    }
    // Waits for the editor to hold `expected`; its text otherwise.
    QString editorText(const QString& expected) {
        (void)QTest::qWaitFor([&] { return target.text() == expected; }, 30000);
        return target.text();
    }
    // The history in the settings file once it holds a text (as it is after 10 s otherwise).
    // The program saves the file on a thread of its own after the paste, so the file can lag
    // behind the text already in the editor.
    QJsonArray history() const {
        const auto saved = [&] { return zuvo.settings().value(QStringLiteral("history")).toArray(); };
        (void)QTest::qWaitFor([&] { return !saved().isEmpty(); }, 10000);
        return saved();
    }
    QString newestHistoryEntry() const { return history().at(0).toString(); }

    TempDir dir;
    ZuvoProcess zuvo{dir.path()};
    TextTarget target{QStringLiteral("editor do ditado")};
    std::vector<std::int16_t> speech;
};

TEST_F(Dictation, HoldKeyDictatesTheRuleCleanedSentenceIntoTheFocusedEditor) {
    launch({});
    ASSERT_TRUE(holdDown());
    speak();
    xdotool({QStringLiteral("keyup"), keycode(altR)});

    EXPECT_EQ(editorText(cleaned), cleaned);
    EXPECT_EQ(newestHistoryEntry(), cleaned);
    EXPECT_FALSE(zuvo.settings().value(QStringLiteral("lastTiming")).toString().isEmpty());
    EXPECT_TRUE(target.window().hasFocus());  // the floating button never took it
    EXPECT_TRUE(zuvo.stop());
}

TEST_F(Dictation, ShortcutTappedTwiceStartsAndEndsADictation) {
    launch({});
    ASSERT_TRUE(tapDown());
    speak();
    tap();

    EXPECT_EQ(editorText(cleaned), cleaned);
    EXPECT_EQ(newestHistoryEntry(), cleaned);
}

TEST_F(Dictation, WithCtrlVAsTheShortcutTheProgramsOwnPasteLandsAndStartsNothing) {
    // A shortcut stored before Ctrl alone with V was refused.
    launch({{QStringLiteral("mainKey"), 9},
            {QStringLiteral("mainMods"), 4096},
            {QStringLiteral("mainLabel"), QStringLiteral("Ctrl + V")}});
    ASSERT_TRUE(holdDown());
    speak();
    xdotool({QStringLiteral("keyup"), keycode(altR)});

    EXPECT_EQ(editorText(cleaned), cleaned);
    // Had the program's own Ctrl+V reached its shortcut, a new dictation would be recording.
    QTest::qWait(1500);
    EXPECT_FALSE(microphoneInUse());
    EXPECT_EQ(target.text(), cleaned);
    EXPECT_EQ(history().size(), 1);
}

TEST_F(Dictation, SpokenSnippetTriggerPastesItsExpansion) {
    const QString expansion = QStringLiteral("Atenciosamente, Ana Souza");
    // The trigger is what was said, written differently: case, accents and punctuation
    // do not count.
    launch({{QStringLiteral("snippets"), QStringLiteral("HUM OLA ESTE E UM TESTE DE DITADO => ") + expansion}});
    ASSERT_TRUE(holdDown());
    speak();
    xdotool({QStringLiteral("keyup"), keycode(altR)});

    EXPECT_EQ(editorText(expansion), expansion);
    EXPECT_EQ(newestHistoryEntry(), expansion);
}

TEST_F(Dictation, EnglishOutputWithoutAnyLanguageModelPastesTheSpokenLanguage) {
    // No API key in the keyring and no local model file: the translation falls back to the
    // cleaned sentence, which also records a timing line.
    launch({{QStringLiteral("output"), QStringLiteral("en")}});
    ASSERT_TRUE(holdDown());
    speak();
    xdotool({QStringLiteral("keyup"), keycode(altR)});

    EXPECT_EQ(editorText(cleaned), cleaned);
    // The button says why the text is not in English.
    const QString note = QStringLiteral("Sem IA para traduzir: colei no idioma falado");
    const QStringList shown = panelTexts(zuvo.pid(), dir.path(), std::chrono::seconds(4));
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString& text) { return text.contains(note); }))
        << shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(newestHistoryEntry(), cleaned);
    EXPECT_FALSE(zuvo.settings().value(QStringLiteral("lastTiming")).toString().isEmpty());
}

TEST_F(Dictation, EscapeDuringARecordingPastesNothing) {
    // Esc is grabbed without modifiers, so it is pressed in a dictation started by the
    // shortcut (a held Alt would make it Alt+Esc).
    launch({});
    ASSERT_TRUE(tapDown());
    speak();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(QTest::qWaitFor([] { return !microphoneInUse(); }, 5000));
    QTest::qWait(2000);
    EXPECT_EQ(target.text(), QString());
    EXPECT_TRUE(zuvo.settings().value(QStringLiteral("history")).toArray().isEmpty());

    // A later dictation still works, and only its text arrives.
    ASSERT_TRUE(holdDown());
    speak();
    xdotool({QStringLiteral("keyup"), keycode(altR)});
    EXPECT_EQ(editorText(cleaned), cleaned);
    EXPECT_EQ(history().size(), 1);
}

}  // namespace

// The whole program on the test desktop: a focused editor, the pipe microphone fed with
// espeak-ng speech, the parrot speech model in the cache, and the keys pressed by xdotool.
#include "ZuvoProcess.h"
#include "support/DesktopDriver.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/TestMicrophone.h"
#include "support/TinyLanguageModels.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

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
        if (!settings.contains(QStringLiteral("cleanup")))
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
    // The default dictation shortcut, Shift + Super + D.
    static void tap() { xdotool({QStringLiteral("key"), QStringLiteral("shift+super+d")}); }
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

    // Whether the button showed `note` within a few seconds (a notice lasts only a few).
    bool noteShown(const QString& note) {
        const QStringList shown = panelTexts(zuvo.pid(), dir.path(), std::chrono::seconds(4));
        const bool found =
            std::any_of(shown.begin(), shown.end(), [&](const QString& text) { return text.contains(note); });
        if (!found)
            ADD_FAILURE() << "shown: " << shown.join(QStringLiteral(" | ")).toStdString();
        return found;
    }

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

TEST_F(Dictation, DictationsInARowReadAsSentencesOfTheirOwnUntilTheUserTypesBetween) {
    launch({});
    const QString twice = cleaned + QLatin1Char(' ') + cleaned;
    for (const QString& expected : {cleaned, twice}) {
        ASSERT_TRUE(holdDown());
        speak();
        xdotool({QStringLiteral("keyup"), keycode(altR)});
        ASSERT_EQ(editorText(expected), expected);
    }
    // A key pressed in the editor (it moves nothing: the caret is at the end already).
    xdotool({QStringLiteral("key"), QStringLiteral("End")});
    ASSERT_TRUE(holdDown());
    speak();
    xdotool({QStringLiteral("keyup"), keycode(altR)});
    EXPECT_EQ(editorText(twice + cleaned), twice + cleaned);
    EXPECT_EQ(newestHistoryEntry(), cleaned);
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
    EXPECT_TRUE(noteShown(QStringLiteral("Sem IA para traduzir: colei no idioma falado")));
    EXPECT_EQ(newestHistoryEntry(), cleaned);
    EXPECT_FALSE(zuvo.settings().value(QStringLiteral("lastTiming")).toString().isEmpty());
}

// The cleanup on the local model, with a model file in its place in the data folder.
struct LocalModelCase {
    const char* name;
    const char* fixture;
    bool noLayers;        // the library aborts on the file as it loads
    const char* refusal;  // what the log says is wrong with the file; none: it is used
    const char* note;
};

void PrintTo(const LocalModelCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalCleanup : public Dictation, public ::testing::WithParamInterface<LocalModelCase> {};

// The tiny model answers far shorter than what was said, so the rules clean the text and
// the note says why; a file the program cannot use is unavailable, the log names it and
// the program goes on. Twice: the second dictation meets the file as the first left it.
TEST_P(LocalCleanup, ModelAnswersOrTheRulesCleanWithANote) {
    QByteArray model = TestFiles::read(TinyLanguageModels::fixture(GetParam().fixture));
    ASSERT_FALSE(model.isEmpty());
    if (GetParam().noLayers)
        model = TinyLanguageModels::withField(model, TinyLanguageModels::Field::keyValue, "llama.block_count", 0);
    const QString path = dir.file(QStringLiteral("data/zuvo/local-model.gguf"));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("data/zuvo"))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(model), model.size());
    file.close();

    launch({{QStringLiteral("cleanup"), QStringLiteral("apple")}});
    for (int dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        ASSERT_TRUE(holdDown());
        speak();
        xdotool({QStringLiteral("keyup"), keycode(altR)});

        // Nothing was typed in between: the second sentence goes in after a space.
        const QString expected = dictation == 1 ? cleaned : cleaned + QLatin1Char(' ') + cleaned;
        EXPECT_EQ(editorText(expected), expected);
        EXPECT_TRUE(noteShown(QString::fromUtf8(GetParam().note)));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return zuvo.settings().value(QStringLiteral("history")).toArray().size() == dictation; }, 10000));
        ASSERT_TRUE(zuvo.running()) << zuvo.errors().toStdString();
    }
    const QString refused = QStringLiteral("o modelo local ") + path + QStringLiteral(" não pode ser usado: ");
    if (GetParam().refusal) {
        EXPECT_TRUE(zuvo.errors().contains(refused + QString::fromUtf8(GetParam().refusal)))
            << zuvo.errors().toStdString();
    } else {
        EXPECT_FALSE(zuvo.errors().contains(refused)) << zuvo.errors().toStdString();
    }
    EXPECT_EQ(zuvo.errors().count(refused), GetParam().refusal ? 1 : 0) << "the file is tried once";
    EXPECT_TRUE(zuvo.stop());
}

const char* const unavailable = "IA local indisponível: usei regras simples";

INSTANTIATE_TEST_SUITE_P(Files,
                         LocalCleanup,
                         ::testing::Values(LocalModelCase{"tiny", "tiny-llm.gguf", false, nullptr,
                                                          "A IA mudou demais o texto: usei regras simples"},
                                           LocalModelCase{"no_layers", "tiny-llm.gguf", true, "llama.block_count é 0",
                                                          unavailable},
                                           LocalModelCase{"no_tokenizer", "tiny-llm-tokenizer-none.gguf", false,
                                                          "o modelo não tem tokenizador", unavailable},
                                           LocalModelCase{"no_vocab_tokenizer", "tiny-llm-tokenizer-no_vocab.gguf",
                                                          false, "o modelo não tem tokenizador", unavailable},
                                           LocalModelCase{"sentencepiece_tokenizer", "tiny-llm-tokenizer-llama.gguf",
                                                          false, "exceção", unavailable}),
                         [](const ::testing::TestParamInfo<LocalModelCase>& c) { return std::string(c.param.name); });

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

// Keysyms of the keys pressed with AltGr on a Brazilian keyboard.
constexpr std::uint32_t keyQ = 0x71, keyW = 0x77, keyE = 0x65, bracketLeft = 0x5b, bracketRight = 0x5d;

TEST_F(Dictation, ChordsWithAltGrTypeTheirCharacterAndDictateNothing) {
    // The key that gives Alt_R on a US keyboard is AltGr on the Brazilian ABNT2 one.
    const QString rightAlt = keycode(altR);
    const KeyboardLayout abnt2(QStringLiteral("abnt2"), QStringLiteral("br"));
    launch({});
    const auto down = [](const QString& key) { xdotool({QStringLiteral("keydown"), key}); };
    const auto up = [](const QString& key) { xdotool({QStringLiteral("keyup"), key}); };
    const auto tapKey = [](std::uint32_t sym) { xdotool({QStringLiteral("key"), keycode(sym)}); };
    // A piece of the speech small enough for the microphone's pipe to take at once: it is
    // there for the recording that AltGr starts whenever that one reads it, and a dropped
    // recording leaves it to the next.
    const std::vector<std::int16_t> words(speech.begin() + 14400, speech.begin() + 14400 + 28800);
    std::vector<std::unique_ptr<TestMicrophone::Feed>> feeds;
    const auto say = [&] { feeds.push_back(std::make_unique<TestMicrophone::Feed>(words)); };

    struct Case {
        const char* name;
        std::function<void()> whileHeld;
        QString typed;
    };
    const Case cases[] = {
        {"a short tap",
         [&] {
             say();
             tapKey(bracketRight);
         },
         QStringLiteral("º")},
        {"held for 2 s after the key",
         [&] {
             tapKey(bracketRight);
             say();
             QTest::qWait(2000);
         },
         QStringLiteral("º")},
        {"the key after 1.2 s of speech",
         [&] {
             say();
             QTest::qWait(1200);
             tapKey(bracketLeft);
         },
         QStringLiteral("ª")},
        {"several characters while held",
         [&] {
             say();
             for (const std::uint32_t key : {keyQ, keyW, keyE}) {
                 QTest::qWait(500);
                 tapKey(key);
             }
         },
         QStringLiteral("/?°")},
    };
    QString typed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zuvo.startRecording([&] { down(rightAlt); }, [&] { up(rightAlt); }));
        c.whileHeld();
        up(rightAlt);
        typed += c.typed;
        EXPECT_TRUE(QTest::qWaitFor([] { return !microphoneInUse(); }, 5000));
        // Time for a dictation that was not dropped to arrive.
        QTest::qWait(3000);
        EXPECT_EQ(target.text().toStdString(), typed.toStdString());
    }
    EXPECT_FALSE(zuvo.settings().contains(QStringLiteral("history")));

    // Alone, the key still dictates, once.
    ASSERT_TRUE(zuvo.startRecording([&] { down(rightAlt); }, [&] { up(rightAlt); }));
    speak();
    up(rightAlt);
    EXPECT_EQ(editorText(typed + cleaned).toStdString(), (typed + cleaned).toStdString());
    EXPECT_EQ(history().size(), 1);
}

TEST_F(Dictation, ChordsSoonAfterAltGrAreNeitherHeardNorSeenWhileAHoldAloneIs) {
    const QString rightAlt = keycode(altR);
    const KeyboardLayout abnt2(QStringLiteral("abnt2"), QStringLiteral("br"));
    launch({});
    const auto up = [&] { xdotool({QStringLiteral("keyup"), rightAlt}); };

    // Alone the key dictates, with its sounds.
    {
        SpeakerMonitor speakers;
        ASSERT_TRUE(speakers.ok());
        ASSERT_TRUE(zuvo.startRecording([&] { xdotool({QStringLiteral("keydown"), rightAlt}); }, up));
        speak();
        up();
        EXPECT_EQ(editorText(cleaned), cleaned);
        // The start and the end sound; the end one comes after the text, and plays out from
        // the sound server's buffer before the chords begin.
        EXPECT_TRUE(QTest::qWaitFor([&] { return speakers.recordFor(0) && speakers.sounds() == 2; }, 10000))
            << speakers.sounds();
        EXPECT_GT(speakers.peak(), 3000);
        ASSERT_TRUE(QTest::qWaitFor(speakersSilent, 10000));
    }

    struct Case {
        const char* name;
        const char* after;  // seconds between the press of AltGr and the other key
        std::vector<std::uint32_t> keys;
        int times;
        QString typed;
    };
    const Case cases[] = {
        {"AltGr+Q 80 ms in, five times", "0.08", {keyQ}, 5, QStringLiteral("/////")},
        {"at once", "0", {bracketRight}, 1, QStringLiteral("º")},
        {"200 ms in", "0.2", {keyW}, 1, QStringLiteral("?")},
        {"two keys", "0.05", {keyQ, keyE}, 1, QStringLiteral("/°")},
    };
    QString typed = cleaned;
    SpeakerMonitor speakers;
    ASSERT_TRUE(speakers.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.times; ++i) {
            // One run of xdotool, so the moment between the keys is the one asked for.
            QStringList keys{QStringLiteral("keydown"), rightAlt, QStringLiteral("sleep"),
                             QString::fromLatin1(c.after)};
            for (const std::uint32_t key : c.keys)
                keys << QStringLiteral("key") << keycode(key);
            keys << QStringLiteral("keyup") << rightAlt;
            xdotool(keys);
        }
        typed += c.typed;
        EXPECT_EQ(editorText(typed).toStdString(), typed.toStdString());
    }
    // Past the moment after the last press when a start would have played its sound.
    ASSERT_TRUE(speakers.recordFor(48000));
    EXPECT_EQ(speakers.peak(), 0);
    EXPECT_EQ(history().size(), 1);
}

TEST_F(Dictation, AfterAHoldKeyDictationAProgramWhoseMenusAltReachesKeepsTheKeyboardInItsEditor) {
    // Qt and KDE programs whose style navigates menus by Alt give their menu bar the keyboard
    // when Alt is pressed and released alone.
    TextTarget editor(QStringLiteral("editor com menus"), {}, TextTarget::Chrome::menuBar);
    ASSERT_TRUE(editor.window().ok());
    launch({});
    ASSERT_TRUE(editor.window().focus());
    // The launch gave the other editor the keyboard for a while.
    const std::string focusBefore = editor.events().toStdString();
    xdotool({QStringLiteral("type"), QStringLiteral("antes ")});
    ASSERT_TRUE(holdDown());
    speak();
    xdotool({QStringLiteral("keyup"), keycode(altR)});
    const QString dictated = QStringLiteral("antes ") + cleaned;
    (void)QTest::qWaitFor([&] { return editor.text() == dictated; }, 30000);
    EXPECT_EQ(editor.text().toStdString(), dictated.toStdString());

    xdotool({QStringLiteral("type"), QStringLiteral(" depois")});
    (void)QTest::qWaitFor([&] { return editor.text() == dictated + QStringLiteral(" depois"); }, 5000);
    EXPECT_EQ(editor.text().toStdString(), (dictated + QStringLiteral(" depois")).toStdString());
    EXPECT_EQ(editor.events().toStdString(), focusBefore);
    EXPECT_TRUE(editor.window().hasFocus());
}

}  // namespace

/*
 * Tests the dictation toggle and the command-mode shortcut. ToggleTest sets cleanup to "regras"
 * and plays the focused program through keys.onPost: a copy chord puts `selection` on the
 * clipboard when one is set, and any other chord reads the clipboard into `pasted`. The tests
 * check the phase, the notice, the chords posted, and that the copy taken for a command leaves the
 * user's clipboard as it was.
 */
#include "DictationFixture.h"

#include "support/FakeBackends.h"
#include "text/Cleaner.h"

using namespace std::chrono_literals;

namespace {

const QString selectFirst = QStringLiteral("Selecione um texto primeiro");

class ToggleTest : public DictationTest {
protected:
    ToggleTest() {
        Settings::d().setString(QStringLiteral("cleanup"), QStringLiteral("regras"));
        // The focused program: Ctrl+C copies its selection, Ctrl+V reads the clipboard.
        keys.onPost = [this](KeySynth::Chord chord) {
            if (chord == KeySynth::Chord::copy) {
                if (selection)
                    pasteboard.setText(*selection);
            } else {
                pasted << pasteboard.fetch().value_or(QString());
            }
        };
    }
    // An empty optional means nothing is selected, so a copy leaves the clipboard unchanged.
    std::optional<QString> selection;
    QStringList pasted;
};

// Toggling from loading, processing or a notice changes nothing and never starts the microphone.
// From idle it starts a plain dictation without commandText, and a second toggle stops it into
// processing.
TEST_F(ToggleTest, ToggleStartsWhenIdleStopsWhenRecordingAndIgnoresTheRest) {
    for (const Phase phase : {Phase::loading, Phase::processing, Phase::notice}) {
        app->state.setPhase(phase);
        app->toggleRecording();
        EXPECT_EQ(app->state.phase(), phase);
    }
    EXPECT_EQ(mic->starts(), 0);
    app->state.setPhase(Phase::idle);
    engine->delay = 100ms;  // keeps the stopped dictation in processing for a moment
    app->toggleRecording();
    ASSERT_EQ(app->state.phase(), Phase::recording);
    EXPECT_FALSE(app->commandText);
    speak(1.0);
    app->toggleRecording();
    EXPECT_EQ(app->state.phase(), Phase::processing);
    EXPECT_FALSE(app->recorder.isRecording());
}

// During a dictation the command shortcut acts as a stop: the only chord posted is the paste, with
// no copy. While processing it does nothing.
TEST_F(ToggleTest, TheCommandShortcutStopsADictationInProgress) {
    engine->delay = 100ms;
    app->startRecording();
    speak(1.0);
    app->startCommand();
    EXPECT_EQ(app->state.phase(), Phase::processing);
    wait(5s);
    EXPECT_TRUE(keys.posted.size() == 1U && keys.posted[0] != KeySynth::Chord::copy);  // only the paste

    app->state.setPhase(Phase::processing);
    app->startCommand();
    EXPECT_EQ(app->state.phase(), Phase::processing);
    EXPECT_EQ(keys.posted.size(), 1U);
}

// Without accessibility trust, command mode refuses with a notice before posting any key, and the
// notice is gone within 3 s.
TEST_F(ToggleTest, CommandModeNeedsToPasteByItself) {
    accessibility.trusted = false;
    app->startCommand();
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), QStringLiteral("Modo comando precisa colar sozinho (X11 com XTEST)"));
    EXPECT_TRUE(keys.posted.empty());
    wait(3s);
    EXPECT_EQ(app->state.phase(), Phase::idle);
}

// A selection of only whitespace counts as none, while a real one is kept with its surrounding
// spaces. The copy is asynchronous, so the phase is still idle right after startCommand. In both
// outcomes the user's clipboard text comes back.
TEST_F(ToggleTest, TheSelectionDecidesWhetherACommandStarts) {
    struct Case {
        const char* name;
        std::optional<QString> selected;
        bool starts;
    };
    const Case cases[] = {
        {"a selection with leading spaces", QStringLiteral("  olá\n"), true},
        {"only spaces and newlines", QStringLiteral(" \n\t "), false},
        {"nothing selected", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->state.setPhase(Phase::idle);
        selection = c.selected;
        pasteboard.setText(QStringLiteral("minha área 1"));
        app->startCommand();
        EXPECT_EQ(app->state.phase(), Phase::idle);  // the copy takes its time
        wait(1s);
        // The copy only borrowed the clipboard, whatever the dictation then does.
        EXPECT_EQ(pasteboard.text(), QStringLiteral("minha área 1"));
        if (c.starts) {
            EXPECT_EQ(app->state.phase(), Phase::recording);
            EXPECT_EQ(app->commandText, c.selected);
            EXPECT_EQ(app->state.liveText(), QStringLiteral("Diga o que fazer com o texto selecionado…"));
            app->cancelRecording();
            EXPECT_EQ(pasteboard.text(), QStringLiteral("minha área 1"));
        } else {
            EXPECT_EQ(app->state.phase(), Phase::notice);
            EXPECT_EQ(app->state.message(), selectFirst);
            EXPECT_FALSE(app->recorder.isRecording());
        }
        // Lets the notice or the cancel run out before the next case.
        wait(3s);
    }
}

// A dictation toggled on while the command's copy is still running stays a plain recording. The
// copy's outcome, with or without a selection, neither turns it into a command nor shows the
// select-first notice.
TEST_F(ToggleTest, ADictationStartedDuringTheCopyIsLeftAlone) {
    for (const std::optional<QString>& selected :
         {std::optional<QString>(QStringLiteral("texto")), std::optional<QString>()}) {
        app->state.setPhase(Phase::idle);
        selection = selected;
        app->startCommand();
        app->toggleRecording();  // the dictation shortcut, before the copy is done
        ASSERT_EQ(app->state.phase(), Phase::recording);
        wait(1s);
        EXPECT_EQ(app->state.phase(), Phase::recording);
        EXPECT_FALSE(app->commandText);
        EXPECT_TRUE(app->recorder.isRecording());
        EXPECT_NE(app->state.message(), selectFirst);
        app->cancelRecording();
        wait(2s);
    }
}

}  // namespace

#include "DictationFixture.h"

#include <functional>

using namespace std::chrono_literals;

namespace {

// The hold key used in a chord (AltGr with a letter): the dictation its press started is
// dropped, and nothing of it may reach the user.
class ChordTest : public DictationTest {
protected:
    ChordTest() {
        Settings::d().setString(QStringLiteral("cleanup"), QStringLiteral("regras"));
        QObject::connect(&app->state, &AppState::phaseChanged, [this](Phase phase) { phases.push_back(phase); });
        keys.onPost = [this](KeySynth::Chord) { pasted << pasteboard.fetch().value_or(QString()); };
    }
    QStringList history() const { return Settings::d().stringList(QStringLiteral("history")).value_or(QStringList()); }

    std::vector<Phase> phases;
    QStringList pasted;
};

TEST_F(ChordTest, TheDictationOfTheHoldKeyEndsWithoutATrace) {
    struct Case {
        const char* name;
        std::function<void()> beforeTheChord;
    };
    const Case cases[] = {
        {"at once", [] {}},
        {"after two seconds of speech", [this] { speak(2.0); }},
        {"with a preview under way",
         [this] {
             engine->delay = 3s;
             previews = {says(QStringLiteral("ruído da sala"))};
             speak(2.0);  // the preview of the round at 1.8 s is out for 3 s
             ASSERT_EQ(engine->running(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sounds.played.clear();
        phases.clear();
        app->startHoldRecording();
        ASSERT_EQ(app->state.phase(), Phase::recording);
        c.beforeTheChord();
        const std::size_t finalsBefore = calls(true).size();
        app->dropRecording();
        EXPECT_EQ(app->state.phase(), Phase::idle);
        EXPECT_FALSE(app->recorder.isRecording());
        EXPECT_FALSE(escapeRegistered());
        EXPECT_FALSE(app->previewTask);
        EXPECT_EQ(app->state.level(), 0.0F);
        EXPECT_TRUE(app->state.liveText().isEmpty());
        wait(10s);
        EXPECT_EQ(phases, (std::vector<Phase>{Phase::recording, Phase::idle}));
        EXPECT_TRUE(app->state.liveText().isEmpty());
        EXPECT_EQ(calls(true).size(), finalsBefore);
        EXPECT_EQ(sounds.played, QStringList{QStringLiteral("Tink")});
        EXPECT_TRUE(keys.posted.empty());
        EXPECT_EQ(pasteboard.changeCount(), 0);
        EXPECT_TRUE(history().isEmpty());
        EXPECT_FALSE(Settings::d().contains(QStringLiteral("lastTiming")));
        EXPECT_TRUE(log.isEmpty());
        engine->delay = 0s;
    }

    // The next hold alone dictates as ever.
    app->startHoldRecording();
    speak(1.0);
    app->stopRecording();
    wait(5s);
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Final")});
    EXPECT_EQ(history(), QStringList{QStringLiteral("Final")});
}

TEST_F(ChordTest, ADictationTheHoldKeyDidNotStartIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void()> start;
        Phase phaseAfter;
    };
    const Case cases[] = {
        // The hold key pressed during a dictation of the shortcut starts nothing.
        {"started by the shortcut",
         [this] {
             app->toggleRecording();
             app->startHoldRecording();
         },
         Phase::recording},
        {"started by the shortcut after a cancelled hold",
         [this] {
             app->startHoldRecording();
             app->cancelRecording();
             wait(1s);
             app->toggleRecording();
         },
         Phase::recording},
        {"the hold's own, already stopped",
         [this] {
             engine->delay = 1s;
             app->startHoldRecording();
             speak(1.0);
             app->stopRecording();
         },
         Phase::processing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        ASSERT_EQ(app->state.phase(), c.phaseAfter);
        app->dropRecording();
        EXPECT_EQ(app->state.phase(), c.phaseAfter);
        EXPECT_EQ(app->recorder.isRecording(), c.phaseAfter == Phase::recording);
        if (c.phaseAfter == Phase::recording) {
            speak(1.0);
            app->stopRecording();
        }
        wait(5s);
        EXPECT_EQ(history().size(), pasted.size());
        EXPECT_EQ(pasted.size(), static_cast<qsizetype>(&c - cases + 1));
        engine->delay = 0s;
    }
}

}  // namespace

/*
 * Tests how the controller treats the hold key when it turns out to be part of a chord.
 * dropRecording must undo a dictation that startHoldRecording began and leave alone any dictation
 * it did not start. The quiet moment after a press must stay invisible, a failing microphone is
 * reported only once that moment ends, and a press that cannot start a dictation shows a held
 * note. Each test drives the DictationTest fixture in virtual time and reads the outcome from
 * recorded phases, pasted text, sounds, engine calls and the stored history. Cases in a loop share
 * one controller, so what one case leaves behind is what the next one starts from.
 */
#include "DictationFixture.h"

#include <QTest>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The hold key used in a chord (AltGr with a letter): the dictation its press started is
// dropped, and nothing of it may reach the user.
class ChordTest : public DictationTest {
protected:
    // Sets the cleanup setting to "regras", records every phase change, and on each synthesized
    // key post stores whatever the pasteboard holds, so pasted lists what each paste would have
    // inserted, with an empty string when the pasteboard has nothing.
    ChordTest() {
        Settings::d().setString(QStringLiteral("cleanup"), QStringLiteral("regras"));
        QObject::connect(&app->state, &AppState::phaseChanged, [this](Phase phase) { phases.push_back(phase); });
        keys.onPost = [this](KeySynth::Chord) { pasted << pasteboard.fetch().value_or(QString()); };
    }
    // The stored dictation history, or an empty list when the setting is absent.
    QStringList history() const { return Settings::d().stringList(QStringLiteral("history")).value_or(QStringList()); }

    // Every phase reported by phaseChanged, in order; tests clear it wherever they compare a
    // single step.
    std::vector<Phase> phases;
    QStringList pasted;
};

// Drops the hold's own dictation at three moments: right as it shows, after speech, and while a
// preview is still out, then checks that the next plain hold still works.
TEST_F(ChordTest, TheDictationOfTheHoldKeyEndsWithoutATrace) {
    struct Case {
        const char* name;
        std::function<void()> beforeTheChord;
    };
    const Case cases[] = {
        {"as soon as it shows", [] {}},
        {"after two seconds of speech", [this] { speak(2.0); }},
        {"with a preview under way",
         [this] {
             // A 3 s engine delay keeps the preview from the 1.8 s round running when the chord
             // arrives.
             engine->delay = 3s;
             previews = {says(QStringLiteral("ruído da sala"))};
             speak(2.0);  // the preview of the round at 1.8 s is out for 3 s
             // Without a running preview this case would be the same as the previous one, so it
             // stops here.
             ASSERT_EQ(engine->running(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sounds and phases accumulate across cases, so each case starts them empty.
        sounds.played.clear();
        phases.clear();
        app->startHoldRecording();
        // Once the quiet moment is over the dictation has become visible (phase recording, Tink
        // played), so the drop has something shown to undo.
        wait(AppDelegate::holdQuiet);
        ASSERT_EQ(app->state.phase(), Phase::recording);
        c.beforeTheChord();
        // Counting final passes before the drop lets any final pass started by the drop, or later,
        // show up as growth.
        const std::size_t finalsBefore = calls(true).size();
        app->dropRecording();
        EXPECT_EQ(app->state.phase(), Phase::idle);
        EXPECT_FALSE(app->recorder.isRecording());
        EXPECT_FALSE(escapeRegistered());
        EXPECT_FALSE(app->previewTask);
        EXPECT_EQ(app->state.level(), 0.0F);
        EXPECT_TRUE(app->state.liveText().isEmpty());
        // Ten seconds outlast the 3 s preview and any notice, so anything delayed would have
        // surfaced by the checks below.
        wait(10s);
        // Only recording then idle: no notice, no processing, no loading in between.
        EXPECT_EQ(phases, (std::vector<Phase>{Phase::recording, Phase::idle}));
        EXPECT_TRUE(app->state.liveText().isEmpty());
        EXPECT_EQ(calls(true).size(), finalsBefore);
        // The start's Tink is the only sound; the drop itself plays nothing.
        EXPECT_EQ(sounds.played, QStringList{QStringLiteral("Tink")});
        EXPECT_TRUE(keys.posted.empty());
        EXPECT_EQ(pasteboard.changeCount(), 0);
        EXPECT_TRUE(history().isEmpty());
        EXPECT_FALSE(Settings::d().contains(QStringLiteral("lastTiming")));
        EXPECT_TRUE(log.isEmpty());
        // Restores instant engine answers for the next case and for the hold after the loop.
        engine->delay = 0s;
    }

    // The next hold alone dictates as ever.
    app->startHoldRecording();
    // One second of speech makes the fixture's default final reply "final", which arrives pasted
    // as "Final".
    speak(1.0);
    app->stopHoldRecording();
    wait(5s);
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Final")});
    EXPECT_EQ(history(), QStringList{QStringLiteral("Final")});
}

// A drop must not touch a dictation started by the shortcut, nor the hold's own dictation once it
// has been stopped.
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
             // The shortcut's dictation is running, so the hold press that follows is refused and
             // starts nothing.
             app->toggleRecording();
             app->startHoldRecording();
         },
         Phase::recording},
        {"started by the shortcut after a cancelled hold",
         [this] {
             app->startHoldRecording();
             // Waiting out the quiet moment makes the hold visible before it is cancelled.
             wait(AppDelegate::holdQuiet);
             app->cancelRecording();
             // One second lets the "Cancelado" notice end, so the shortcut starts from idle.
             wait(1s);
             app->toggleRecording();
         },
         Phase::recording},
        {"the hold's own, already stopped",
         [this] {
             // A 1 s engine delay keeps the stopped dictation in processing when the drop arrives.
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
        // The phase must stay what the case produced.
        app->dropRecording();
        EXPECT_EQ(app->state.phase(), c.phaseAfter);
        // The recorder runs only in the cases still recording.
        EXPECT_EQ(app->recorder.isRecording(), c.phaseAfter == Phase::recording);
        // Finishing the recordings that are still running makes every case end with exactly one
        // paste.
        if (c.phaseAfter == Phase::recording) {
            speak(1.0);
            app->stopRecording();
        }
        wait(5s);
        // Every paste also went into the history.
        EXPECT_EQ(history().size(), pasted.size());
        // pasted is never cleared, so after the case at index i it holds i + 1 texts: one for each
        // case so far.
        EXPECT_EQ(pasted.size(), static_cast<qsizetype>(&c - cases + 1));
        engine->delay = 0s;
    }
}

// Sends real hold key events through the hotkey watcher and checks that a chord or an early
// release within the quiet moment leaves no phase, sound, transcription, paste or log behind.
TEST_F(ChordTest, WithinTheQuietMomentAChordOrAReleaseLeavesNothingSeenOrHeard) {
    // The hold key's events as the desktop hands them to the hold key's watcher.
    app->hotkey.onPress = [this] { app->startHoldRecording(); };
    app->hotkey.onRelease = [this] { app->stopHoldRecording(); };
    app->hotkey.onChord = [this] { app->dropRecording(); };
    // The callbacks have to be set before the watcher starts, so events sent through the monitor
    // reach the controller.
    app->hotkey.start();
    const FlagsEvent holdDown{61, ModifierFlags::option, true}, holdUp{61, 0, false};
    const FlagsEvent keyQ{12, ModifierFlags::option, true};
    struct Case {
        const char* name;
        std::chrono::milliseconds before;  // from the press to the other key, or the release
        std::vector<FlagsEvent> events;
        bool queued;  // the events still wait in the desktop's queue when the moment ends
    };
    // The chords come at 0, 80 and 299 ms, one only after the moment ends, from the queue; the
    // last case is a plain release at 200 ms.
    const Case cases[] = {
        {"a chord at once", 0ms, {keyQ, holdUp}, false},
        {"a chord 80 ms in", 80ms, {keyQ, holdUp}, false},
        {"a chord at the very end", 299ms, {keyQ, holdUp}, false},
        {"a chord the desktop has not handed over by the end", 0ms, {keyQ, holdUp}, true},
        {"let go 200 ms in", 200ms, {holdUp}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phases.clear();
        // The baseline lets each case check for exactly one new microphone start.
        const int opened = mic->starts();
        monitor.send(holdDown);
        // The microphone runs from the press on, unseen.
        EXPECT_TRUE(mic->running());
        EXPECT_EQ(mic->starts(), opened + 1);
        // 80 ms of speech reach the microphone at once, so there is audio that must be thrown
        // away.
        hear(0.08, speech);
        if (c.queued) {
            // Queued events are not sent now; they are still waiting when the quiet moment ends.
            monitor.queued = c.events;
        } else {
            wait(c.before);
            for (const FlagsEvent& event : c.events)
                monitor.send(event);
        }
        // The clock now runs past the quiet moment, counted from the moment the events were sent.
        wait(AppDelegate::holdQuiet);
        EXPECT_TRUE(phases.empty());
        EXPECT_FALSE(app->recorder.isRecording());
        EXPECT_FALSE(mic->running());
        EXPECT_FALSE(escapeRegistered());
        EXPECT_FALSE(app->previewTask);
        EXPECT_EQ(app->state.level(), 0.0F);
        EXPECT_TRUE(app->state.heldNote().isEmpty());
        // Ten more seconds catch anything delayed, such as a notice, a sound or a transcription.
        wait(10s);
        EXPECT_TRUE(phases.empty());
        EXPECT_TRUE(sounds.played.isEmpty());
        EXPECT_TRUE(engine->calls().empty());
        EXPECT_TRUE(pasted.isEmpty());
        EXPECT_TRUE(history().isEmpty());
        EXPECT_TRUE(log.isEmpty());
    }
}

// The dictation shows exactly when the quiet moment ends, and the final pass includes audio heard
// during it.
TEST_F(ChordTest, AHoldAloneShowsOnceTheMomentIsOverWithEverythingSaidSinceThePress) {
    app->startHoldRecording();
    hear(0.2, speech);  // said at once
    // One millisecond before the moment ends, nothing has been shown or played yet.
    wait(AppDelegate::holdQuiet - 1ms);
    EXPECT_TRUE(phases.empty());
    EXPECT_TRUE(sounds.played.isEmpty());
    wait(1ms);
    EXPECT_EQ(phases, std::vector<Phase>{Phase::recording});
    EXPECT_EQ(sounds.played, QStringList{QStringLiteral("Tink")});
    EXPECT_TRUE(escapeRegistered());
    // The microphone opened at the press is kept when the dictation shows; it is not started
    // again.
    EXPECT_EQ(mic->starts(), 1);
    speak(1.0);
    app->stopHoldRecording();
    wait(5s);
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Final")});
    const std::vector<FakeSpeechEngine::Call> finalPasses = calls(true);
    ASSERT_EQ(finalPasses.size(), 1u);
    // 0.2 s heard at the press plus 1.0 s spoken is 1.2 s, which at 16 kHz is 19200 samples; the
    // tolerance of 160 samples is 10 ms. The quiet moment adds nothing, because waiting moves the
    // clock without handing over audio.
    EXPECT_NEAR(double(finalPasses[0].sampleCount), 1.2 * 16000, 160);
}

// The microphone is set to wait and then fail with a refused connection. A chord hides the failure
// completely, while a hold alone shows the notice only after the quiet moment.
TEST_F(ChordTest, AMicrophoneThatFailsLateIsToldOnlyOnceTheMomentIsOver) {
    const Error refused{QStringLiteral("PulseAudio"), 6, QStringLiteral("Connection refused")};
    mic->waits = true;
    mic->startError = refused;
    for (const bool chord : {true, false}) {
        SCOPED_TRACE(chord ? "then a chord" : "held alone");
        phases.clear();
        app->startHoldRecording();
        // A real-time wait of up to 5 s, until the late failure has stopped the recorder.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app->recorder.isRecording(); }, 5000));
        // The failure is already known, but no notice is shown while the moment runs.
        EXPECT_TRUE(phases.empty());
        if (chord)
            app->dropRecording();
        wait(AppDelegate::holdQuiet);
        if (chord) {
            EXPECT_TRUE(phases.empty());
            // With a chord nothing is ever shown, so the notice checks below apply only to the
            // hold alone.
            continue;
        }
        EXPECT_EQ(phases, std::vector<Phase>{Phase::notice});
        EXPECT_EQ(app->state.message(), QStringLiteral("Não consegui abrir o microfone"));
        app->stopHoldRecording();
        wait(5s);
        EXPECT_EQ(app->state.phase(), Phase::idle);
    }
    // Neither path plays a sound or calls the engine.
    EXPECT_TRUE(sounds.played.isEmpty());
    EXPECT_TRUE(engine->calls().empty());
}

// A press while writing or over a notice starts nothing; it sets a held note that lasts exactly as
// long as the key is held, even after the blocking phase ends.
TEST_F(ChordTest, APressThatCannotStartADictationSaysWhyForAsLongAsItIsHeld) {
    struct Case {
        const char* name;
        std::function<void()> before;
        Phase phase;
        QString note;
        std::function<void()> press, release;
    };
    // The 3 s engine delay keeps the previous dictation processing while the press happens.
    const auto longProcessing = [this] {
        engine->delay = 3s;
        app->startHoldRecording();
        speak(1.0);
        app->stopHoldRecording();
    };
    // Stopping right after the quiet moment, with nothing heard, leaves the "Não ouvi nada" notice
    // up.
    const auto tooShort = [this] {
        app->startHoldRecording();
        wait(AppDelegate::holdQuiet);
        app->stopHoldRecording();  // "Não ouvi nada"
    };
    const QString writing = QStringLiteral("Ainda escrevendo o ditado anterior");
    const auto hold = [this] { app->startHoldRecording(); };
    const auto letGoOfHold = [this] { app->stopHoldRecording(); };
    const auto shortcut = [this] { app->shortcutPressed(); };
    const auto letGoOfShortcut = [this] { app->shortcutReleased(); };
    const Case cases[] = {
        {"hold key while writing", longProcessing, Phase::processing, writing, hold, letGoOfHold},
        {"shortcut while writing", longProcessing, Phase::processing, writing, shortcut, letGoOfShortcut},
        {"hold key over a notice", tooShort, Phase::notice, QStringLiteral("Espere o aviso sumir para ditar"), hold,
         letGoOfHold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        ASSERT_EQ(app->state.phase(), c.phase);
        // Baselines for microphone starts and sounds, so only what the press adds is compared.
        const int opened = mic->starts();
        const qsizetype sounded = sounds.played.size();
        phases.clear();
        c.press();
        // The note appears at the press itself.
        EXPECT_EQ(app->state.heldNote(), c.note);
        // Nothing else changes: the phase goes on to its end, and the note stays while held.
        wait(6s);
        EXPECT_EQ(app->state.heldNote(), c.note);
        // After 6 s the 3 s pass or the notice has ended, yet the key, still held, did not start a
        // dictation.
        EXPECT_EQ(app->state.phase(), Phase::idle);
        EXPECT_EQ(std::count(phases.begin(), phases.end(), Phase::recording), 0);
        c.release();
        // Releasing the key clears the note at once.
        EXPECT_TRUE(app->state.heldNote().isEmpty());
        wait(5s);
        // The press never opened the microphone.
        EXPECT_EQ(mic->starts(), opened);
        EXPECT_EQ(sounds.played.size() - sounded, c.phase == Phase::processing ? 1 : 0);  // the last one's Pop
        engine->delay = 0s;
    }
    // Idle again, the key starts at once and says nothing else.
    app->startHoldRecording();
    EXPECT_TRUE(app->state.heldNote().isEmpty());
    wait(AppDelegate::holdQuiet);
    EXPECT_EQ(app->state.phase(), Phase::recording);
}

}  // namespace

/*
 * Tests how a dictation starts and runs. A start is accepted only from idle; missing access or a
 * failing microphone shows a notice; each start resets the session fields. Preview rounds come
 * every 0.9 s and need more than one second of tail. Chunks are committed past 18 s with a pause
 * or past 26 s without one. Also covered are cancelling, stale previews, and the static helpers
 * isQuiet and join. CommitTest adds record, which hands over long speech with a silent gap in one
 * go, so the next round sees all of it. The timing checks rely on hear handing over audio without
 * moving the clock, while wait and speak move it.
 */
#include "DictationFixture.h"

#include <limits>

using namespace std::chrono_literals;

namespace {

using StartTest = DictationTest;

// Every phase other than idle refuses a start and leaves the command text and the microphone
// untouched; in recording, a second start is refused too.
TEST_F(StartTest, StartsOnlyFromIdleAndLeavesEverythingAsItWasOtherwise) {
    for (const Phase phase : {Phase::loading, Phase::processing, Phase::notice}) {
        app->state.setPhase(phase);
        // A planted command text shows whether a refused start touched it.
        app->commandText = QStringLiteral("antes");
        app->startRecording(QStringLiteral("seleção"));
        EXPECT_EQ(app->state.phase(), phase);
        EXPECT_EQ(app->commandText, QStringLiteral("antes"));
        EXPECT_EQ(mic->starts(), 0);
    }
    app->state.setPhase(Phase::idle);
    app->startRecording();
    ASSERT_EQ(app->state.phase(), Phase::recording);
    // The id of the running dictation; a refused second start must not change it.
    const std::uint64_t dictation = app->session;
    app->startRecording(QStringLiteral("seleção"));
    // Still empty from the first start: the refused command start did not set it.
    EXPECT_FALSE(app->commandText);
    EXPECT_EQ(app->session, dictation);
    EXPECT_EQ(mic->starts(), 1);
    // Exactly one Tink: the refused start played nothing.
    EXPECT_TRUE(sounds.played == QStringList{QStringLiteral("Tink")});
}

TEST_F(StartTest, WithoutMicrophoneAccessItAsksAndShowsANotice) {
    // Without microphone access, a start requests access once and shows a notice, without opening
    // the microphone.
    access.authorised = false;
    app->startRecording(QStringLiteral("seleção"));
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), QStringLiteral("Libere o microfone nas configurações de som"));
    EXPECT_EQ(access.requests, 1);
    EXPECT_EQ(app->commandText, QStringLiteral("seleção"));  // set before the permission check
    EXPECT_EQ(mic->starts(), 0);
    EXPECT_FALSE(escapeRegistered());
    EXPECT_TRUE(sounds.played.isEmpty());
    EXPECT_FALSE(app->previewTask);
    // The notice lasts exactly 4 s: still up at 3999 ms, idle 1 ms later.
    wait(3999ms);
    EXPECT_EQ(app->state.phase(), Phase::notice);
    wait(1ms);
    EXPECT_EQ(app->state.phase(), Phase::idle);
}

TEST_F(StartTest, AMicrophoneThatDoesNotStartShowsANoticeAndNothingRuns) {
    // The microphone's start fails, while the front application is named.
    mic->startError = Error::zuvo(1, QStringLiteral("sem dispositivo"));
    workspace.name = QStringLiteral("Editor");
    app->startRecording();
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), QStringLiteral("Não consegui abrir o microfone"));
    // The target application is captured before the microphone fails.
    EXPECT_EQ(app->targetApp, QStringLiteral("Editor"));
    EXPECT_FALSE(app->recorder.isRecording());
    EXPECT_FALSE(escapeRegistered());
    EXPECT_FALSE(app->previewTask);
    EXPECT_TRUE(sounds.played.isEmpty());
    // The failure is shown to the user but not written to the log.
    EXPECT_TRUE(log.isEmpty());
    wait(4s);
    EXPECT_EQ(app->state.phase(), Phase::idle);
}

TEST_F(StartTest, AStartResetsTheSessionAndRecords) {
    struct Case {
        std::optional<QString> command;
        std::optional<QString> front;
        bool soundsOn;
        QString shown;
        std::optional<QString> target;
    };
    const QString prompt = QStringLiteral("Diga o que fazer com o texto selecionado…");
    // A named front application becomes the target. A command with sounds off shows the prompt and
    // plays no Tink. An empty front name gives no target, just as a missing one does.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("Editor de Texto"), true, QString(), QStringLiteral("Editor de Texto")},
        {QStringLiteral("  texto\n"), std::nullopt, false, prompt, std::nullopt},
        {std::nullopt, QString(), true, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.value_or(QStringLiteral("<none>")).toStdString());
        // The previous case's cancel leaves a notice, so the phase is forced back to idle.
        app->state.setPhase(Phase::idle);
        Settings::d().setBool(QStringLiteral("sounds"), c.soundsOn);
        sounds.played.clear();
        workspace.name = c.front;
        // Stale level, live text and reuse fields are planted so the test can see the start clear
        // all of them.
        app->state.setLevel(0.5F);
        app->state.setLiveText(QStringLiteral("velho"));
        app->lastPreviewText = app->committedText = QStringLiteral("velho");
        app->lastPreviewCount = app->lastPreviewRaw = app->committedRaw = 7;

        app->startRecording(c.command);
        EXPECT_EQ(app->state.phase(), Phase::recording);
        EXPECT_EQ(app->commandText, c.command);
        EXPECT_EQ(app->targetApp, c.target);
        EXPECT_EQ(app->state.level(), 0.0F);
        EXPECT_EQ(app->state.liveText(), c.shown);
        EXPECT_TRUE(app->lastPreviewText.isEmpty() && app->committedText.isEmpty());
        EXPECT_EQ(app->lastPreviewCount + app->lastPreviewRaw + app->committedRaw, 0);
        EXPECT_TRUE(app->recorder.isRecording());
        EXPECT_TRUE(escapeRegistered());
        EXPECT_TRUE(app->previewTask);
        EXPECT_EQ(sounds.played, c.soundsOn ? QStringList{QStringLiteral("Tink")} : QStringList{});
        // Ends the recording so the next case can start again.
        app->cancelRecording();
    }
}

TEST_F(StartTest, PreviewsStartOnlyPastOneSecondOfTail) {
    // 48 kHz in, 16 kHz out: 48000 raw samples make a tail of exactly 16000.
    struct Case {
        std::size_t raw;
        std::size_t previews;
    };
    // 48000 raw samples give a tail of 16000, exactly one second, so there is no preview. 48003
    // give 16001, so there is one preview.
    for (const Case c : {Case{48000, 0}, Case{48003, 1}}) {
        SCOPED_TRACE(c.raw);
        app->state.setPhase(Phase::idle);
        const std::size_t before = calls(false).size();
        app->startRecording();
        // The tone has llround(raw / rate * rate) samples, which is exactly raw.
        hear(tone(static_cast<double>(c.raw) / rate, speech));
        ASSERT_EQ(app->recorder.sampleCount(), c.raw);
        // The first round runs 0.9 s after the start and sees all the audio handed over.
        wait(900ms);
        EXPECT_EQ(calls(false).size() - before, c.previews);
        if (c.previews == 1) {
            // 48003 / 3 = 16001 samples sent to the preview.
            EXPECT_EQ(calls(false).back().sampleCount, 16001U);
        }
        app->cancelRecording();
    }
}

// The round at 0.9 s sees 0.9 s of tail, too little, and the 1.8 s round never comes before the
// cancel at 1.5 s. The cancel itself starts no final pass.
TEST_F(StartTest, ADictationOfOneAndAHalfSecondsHasNoPreview) {
    app->startRecording();
    speak(1.5);
    app->cancelRecording();
    wait(5s);
    EXPECT_TRUE(engine->calls().empty());
}

// The previews queue holds "olá", then an empty reply, then "olá mundo", consumed one per round.
TEST_F(StartTest, PreviewsFillTheLiveTextAndTheReuseFields) {
    previews = {says(QStringLiteral("olá")), says(QString()), says(QStringLiteral("olá mundo"))};
    app->startRecording(QStringLiteral("seleção"));
    speak(1.8);  // round at 0.9 s: 0.9 s of tail, nothing; round at 1.8 s: the first preview
    EXPECT_EQ(app->state.liveText(), QStringLiteral("olá"));
    EXPECT_EQ(app->lastPreviewText, QStringLiteral("olá"));
    // The preview's count is the sample count that was sent, and its raw start is 0 because
    // nothing has been committed.
    EXPECT_EQ(app->lastPreviewCount, static_cast<std::int64_t>(calls(false).back().sampleCount));
    EXPECT_EQ(app->lastPreviewRaw, 0);

    speak(0.9);  // an empty preview: count 0, text and live text kept
    EXPECT_EQ(app->lastPreviewCount, 0);
    EXPECT_EQ(app->lastPreviewText, QStringLiteral("olá"));
    EXPECT_EQ(app->state.liveText(), QStringLiteral("olá"));

    speak(0.9);
    EXPECT_EQ(app->state.liveText(), QStringLiteral("olá mundo"));
    // Three previews, at 1.8, 2.7 and 3.6 s, and no final pass while recording.
    EXPECT_EQ(calls(false).size(), 3U);
    EXPECT_TRUE(calls(true).empty());
}

// With a command, the prompt stays through empty previews until a preview returns text.
TEST_F(StartTest, TheCommandPromptStaysUntilTheFirstTextArrives) {
    previews = {says(QString()), says(QString()), says(QStringLiteral("traduza"))};
    app->startRecording(QStringLiteral("texto"));
    const QString prompt = QStringLiteral("Diga o que fazer com o texto selecionado…");
    speak(2.7);  // two empty previews, at 1.8 s and 2.7 s
    EXPECT_EQ(app->state.liveText(), prompt);
    speak(0.9);
    EXPECT_EQ(app->state.liveText(), QStringLiteral("traduza"));
}

// A round waits for its 500 ms transcription before sleeping again, so rounds start at 0.9 s and
// 2.3 s.
TEST_F(StartTest, RoundsWaitForTheirTranscriptionBeforeTheNextSleep) {
    engine->delay = 500ms;
    app->startRecording();
    hear(3.0, speech);
    wait(900ms);  // first round starts its preview
    EXPECT_EQ(engine->running(), 1);
    wait(500ms);  // answered at 1.4 s; next round at 2.3 s, not at 1.8 s
    EXPECT_EQ(engine->running(), 0);
    // At 2.299 s only the first call exists; the second one starts at 2.3 s.
    wait(899ms);
    EXPECT_EQ(engine->calls().size(), 1U);
    wait(1ms);
    EXPECT_EQ(engine->calls().size(), 2U);
}

// Long recordings: the first round sees all the audio handed over before it.
class CommitTest : public DictationTest {
protected:
    // `seconds` of speech with a quiet 0.5 s gap starting at `gapAt` (none when negative).
    void record(double seconds, double gapAt) {
        // A negative gap means uninterrupted speech.
        if (gapAt < 0) {
            hear(seconds, speech);
            return;
        }
        // The three parts add up to `seconds`: for 18.1 s with the gap at 10 s, that is 10 + 0.5 +
        // 7.6 s.
        hear(gapAt, speech);
        hear(0.5, 0.0F);
        hear(seconds - gapAt - 0.5, speech);
    }
};

// Commit thresholds are strict. 18.0 s with a pause and 26.0 s without one stay below them, 18.1 s
// with a pause and 26.1 s without one commit, and 18.1 s without a pause does not.
TEST_F(CommitTest, ChunksAreSoughtPastEighteenSecondsAndForcedPastTwentySix) {
    struct Case {
        const char* name;
        double seconds;
        double gapAt;
        bool commits;
    };
    const Case cases[] = {
        {"18 s exactly, with a pause", 18.0, 10.0, false}, {"just past 18 s, with a pause", 18.1, 10.0, true},
        {"just past 18 s, no pause", 18.1, -1, false},     {"26 s exactly, no pause", 26.0, -1, false},
        {"just past 26 s, no pause", 26.1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's cancel leaves a notice, and the finals queue is refilled, so each
        // case starts alike.
        app->state.setPhase(Phase::idle);
        finals = {says(QStringLiteral("primeiro pedaço"))};
        const std::size_t finalsBefore = calls(true).size();
        const std::size_t previewsBefore = calls(false).size();
        app->startRecording();
        record(c.seconds, c.gapAt);
        // The first round sees the whole recording at once.
        wait(900ms);
        if (c.commits) {
            EXPECT_EQ(calls(true).size(), finalsBefore + 1);
            EXPECT_EQ(calls(false).size(), previewsBefore);  // a commit round takes no preview
            EXPECT_GT(app->committedRaw, 0);
            if (c.gapAt >= 0) {  // the cut falls inside the pause
                // For a gap at 10 s the cut lies between 480000 and 504000 raw samples.
                EXPECT_GE(app->committedRaw, static_cast<std::int64_t>(c.gapAt * rate));
                EXPECT_LE(app->committedRaw, static_cast<std::int64_t>((c.gapAt + 0.5) * rate));
            }
            EXPECT_EQ(app->committedText, QStringLiteral("primeiro pedaço"));
            EXPECT_EQ(app->lastPreviewCount, 0);
            EXPECT_EQ(app->state.liveText(), QStringLiteral("primeiro pedaço"));
            // The next round previews only what follows the cut.
            wait(900ms);
            EXPECT_EQ(app->state.liveText(), QStringLiteral("primeiro pedaço prévia"));
            EXPECT_EQ(app->lastPreviewRaw, app->committedRaw);
        } else {
            EXPECT_EQ(calls(true).size(), finalsBefore);
            // Without a commit the round takes its usual preview instead.
            EXPECT_EQ(calls(false).size(), previewsBefore + 1);
            EXPECT_EQ(app->committedRaw, 0);
        }
        app->cancelRecording();
    }
}

TEST_F(CommitTest, AnEmptyChunkStillMovesTheCommitPoint) {
    finals = {says(QString())};
    previews = {says(QStringLiteral("algo"))};
    app->startRecording();
    // The first 1.5 s plus a 0.9 s round produce the preview "algo".
    hear(1.5, speech);
    wait(900ms);
    ASSERT_EQ(app->state.liveText(), QStringLiteral("algo"));
    // 17 s more with a pause brings the recording to 18.5 s, past the threshold.
    record(17.0, 9.0);
    wait(900ms);
    // An empty chunk reply still moves the commit point, and the live text loses the stale "algo".
    EXPECT_GT(app->committedRaw, 0);
    EXPECT_TRUE(app->committedText.isEmpty());
    EXPECT_TRUE(app->state.liveText().isEmpty());
}

TEST_F(CommitTest, AFailedChunkIsRetriedInTheNextRoundWithoutANotice) {
    // The first final pass fails; the second, in the next round, returns "pedaço".
    finals = {FakeSpeechEngine::Reply(Error::zuvo(9, QStringLiteral("falhou"))), says(QStringLiteral("pedaço"))};
    app->startRecording();
    record(19.0, 10.0);
    wait(900ms);
    // The failure moves nothing, starts no preview, and keeps recording without a notice.
    EXPECT_EQ(app->committedRaw, 0);
    EXPECT_TRUE(app->committedText.isEmpty());
    EXPECT_TRUE(calls(false).empty());  // the failed commit ended its round
    EXPECT_EQ(app->state.phase(), Phase::recording);
    wait(900ms);
    EXPECT_EQ(calls(true).size(), 2U);
    // Equal sample counts show the same chunk was sent again.
    EXPECT_EQ(calls(true)[0].sampleCount, calls(true)[1].sampleCount);  // the same chunk again
    EXPECT_EQ(app->committedText, QStringLiteral("pedaço"));
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(StartTest, CancelEndsTheDictationWithoutText) {
    // A cancel while idle does nothing: no notice appears.
    app->cancelRecording();
    EXPECT_EQ(app->state.phase(), Phase::idle);

    app->startRecording();
    speak(2.0);
    // A planted level shows that the cancel resets it to zero.
    app->state.setLevel(0.7F);
    app->cancelRecording();
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), QStringLiteral("Cancelado"));
    EXPECT_EQ(app->state.level(), 0.0F);
    EXPECT_FALSE(app->recorder.isRecording());
    EXPECT_FALSE(escapeRegistered());
    EXPECT_FALSE(app->previewTask);
    const std::size_t callsAtCancel = engine->calls().size();
    // "Cancelado" lasts 1 s.
    wait(1s);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    // Ten more seconds bring no engine call, no paste and no history entry.
    wait(10s);
    EXPECT_EQ(engine->calls().size(), callsAtCancel);
    EXPECT_EQ(pasteboard.changeCount(), 0);
    EXPECT_FALSE(Settings::d().contains(QStringLiteral("history")));
}

TEST_F(StartTest, ALatePreviewOfACancelledDictationLeavesTheNextOneAlone) {
    // A 3 s delay makes the preview started at 0.9 s return at 3.9 s, inside the next dictation.
    engine->delay = 3s;
    previews = {says(QStringLiteral("resultado atrasado"))};
    app->startRecording();
    hear(2.0, speech);
    wait(900ms);  // the preview is now in flight for 3 s
    ASSERT_EQ(engine->running(), 1);
    app->cancelRecording();
    wait(1s);  // "Cancelado" ends
    ASSERT_EQ(app->state.phase(), Phase::idle);
    app->startRecording(QStringLiteral("seleção"));
    hear(0.5, speech);  // too short for a preview of its own
    // 0.9 + 1 + 2.1 = 4.0 s since the first start, so the old reply has already arrived.
    wait(2100ms);       // the old preview returns at 3.9 s
    ASSERT_EQ(engine->running(), 0);
    // The single call is the old preview; the new 0.5 s dictation made none.
    ASSERT_EQ(engine->calls().size(), 1U);
    EXPECT_EQ(app->state.phase(), Phase::recording);
    // The stale reply changed none of the new dictation's reuse fields or its prompt.
    EXPECT_TRUE(app->lastPreviewText.isEmpty());
    EXPECT_EQ(app->lastPreviewCount, 0);
    EXPECT_EQ(app->lastPreviewRaw, 0);
    EXPECT_EQ(app->state.liveText(), QStringLiteral("Diga o que fazer com o texto selecionado…"));
}

TEST_F(StartTest, ANoticeFromOutsideIsRefusedWhileTheMicrophoneRuns) {
    app->startRecording();
    speak(1.0);
    // An outside notice while recording is ignored, and the cancel afterwards still shows its own
    // notice.
    app->notice(QStringLiteral("Nenhum ditado ainda"), 2);
    EXPECT_EQ(app->state.phase(), Phase::recording);
    EXPECT_TRUE(app->recorder.isRecording());
    app->cancelRecording();
    EXPECT_EQ(app->state.message(), QStringLiteral("Cancelado"));
}

TEST(IsQuiet, LooksAtEveryTenthOfASecond) {
    const float limit = 0.012F;
    // The next float above the limit, so the boundary is tested exactly: a level equal to the
    // limit counts as quiet.
    const float above = std::nextafter(limit, 1.0F);
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool quiet;
    };
    // Builds `quiet` samples of 0.001 followed by `rest`, so `rest` begins a new window after 1600
    // samples.
    auto run = [](std::size_t quiet, std::vector<float> rest) {
        std::vector<float> out(quiet, 0.001F);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"one sample at the limit", {limit}, true},
        {"one sample above it", {above}, false},
        {"a quiet window, then one loud sample alone", run(1600, {0.02F}), false},
        {"a quiet window, then one quiet sample alone", run(1600, {0.01F}), true},
        // The loud sample counts in its own window only: 1599 near-silent ones dilute it.
        {"a loud sample diluted in a full window", run(1599, {0.3F}), true},
        {"loud in the second window only", run(1600, std::vector<float>(1600, 0.05F)), false},
    };
    // The cases with 0.02 and 0.01 alone differ only in whether that single sample exceeds 0.012.
    // Spread over 1600 samples with 1599 of 0.001, the 0.3 averages far below the limit.
    for (const Case& c : cases)
        EXPECT_EQ(AppDelegate::isQuiet(c.samples), c.quiet) << c.name;
}

// Only empty texts are skipped: a lone space is kept, and one more space joins the two, giving two
// spaces before "palavra".
TEST(Join, SkipsOnlyEmptyTexts) {
    struct Case {
        QString first, second, joined;
    };
    const Case cases[] = {
        {QString(), QString(), QString()},
        {QStringLiteral("a"), QString(), QStringLiteral("a")},
        {QString(), QStringLiteral("b"), QStringLiteral("b")},
        {QStringLiteral("um"), QStringLiteral("dois"), QStringLiteral("um dois")},
        {QStringLiteral(" "), QStringLiteral("palavra"), QStringLiteral("  palavra")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppDelegate::join(c.first, c.second), c.joined)
            << c.first.toStdString() << "|" << c.second.toStdString();
}

}  // namespace

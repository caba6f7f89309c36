/*
 * Tests what happens when a dictation stops, driving the application through the StopTest
 * fixture's fake recorder, speech engine, clock, clipboard and settings. Each test queues canned
 * engine replies in `previews` and `finals`, records audio with hear or dictate, stops, and lets
 * the fake clock run with settle or wait. It then checks the phase, the notice text, what was
 * pasted, the history and the stored timing line. Table-driven tests reset the phase to idle
 * before each case, because an earlier case can leave the app showing a notice. The last test
 * checks the static timing-line formatter on its own.
 */
#include "StopFixture.h"

using namespace std::chrono_literals;

namespace {

// Notices the tests compare with exact equality, so each must match the application's wording
// character for character.
const QString heardNothing = QStringLiteral("Não ouvi nada");
const QString copiedOnly = QStringLiteral("Copiado. Cole com Ctrl+V");
const QString noTranslation = QStringLiteral("Sem IA para traduzir: colei no idioma falado");
const QString whisperTranslation = QStringLiteral("Sem IA: tradução feita pelo Whisper");
const QString appleMissing = QStringLiteral("IA local indisponível: usei regras simples");

// Only a recording can be stopped: from each of these four phases the stop leaves the phase
// unchanged and never reaches the engine.
TEST_F(StopTest, StopOutsideARecordingDoesNothing) {
    for (const Phase phase : {Phase::idle, Phase::loading, Phase::processing, Phase::notice}) {
        app->state.setPhase(phase);
        app->stopRecording();
        EXPECT_EQ(app->state.phase(), phase);
    }
    EXPECT_TRUE(engine->calls().empty());
}

// Acceptance needs more than 6400 samples at 16 kHz and an RMS above 0.002, and each limit is
// probed on both sides.
TEST_F(StopTest, RecordingsTooShortOrTooQuietAreRejected) {
    // Raw 48 kHz counts: 19200 make exactly 6400 samples at 16 kHz.
    struct Case {
        const char* name;
        std::size_t raw;
        float peak;
        bool accepted;
    };
    // A sine of peak A has RMS A/√2, so a peak of 0.002·√2 gives an RMS of exactly 0.002; the 0.99
    // and 1.01 factors put the two cases just below and just above it.
    const float atLimit = 0.002F * std::numbers::sqrt2_v<float>;  // a sine of RMS 0.002
    engine->delay = 100ms;                                        // keeps the accepted ones in processing for a moment
    // The length limit is strict: 19200 raw samples become exactly 6400 at 16 kHz and are
    // rejected, while 19203 become 6401 and are accepted.
    const Case cases[] = {
        {"nothing at all", 0, 0.0F, false},
        {"6400 samples, loud", 19200, 0.5F, false},
        {"6401 samples, loud", 19203, 0.5F, true},
        {"long but silent", 48000, 0.0F, false},
        {"long, RMS just under the limit", 48000, atLimit * 0.99F, false},
        {"long, RMS just over the limit", 48000, atLimit * 1.01F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->state.setPhase(Phase::idle);
        // Counted before each case so the later check sees only this case's final passes, whatever
        // earlier cases in the loop added.
        const std::size_t finalsBefore = calls(true).size();
        app->startRecording();
        // hear takes a duration in seconds, hence the raw count divided by the rate.
        hear(tone(static_cast<double>(c.raw) / rate, c.peak));
        app->stopRecording();
        EXPECT_FALSE(app->recorder.isRecording());
        EXPECT_FALSE(escapeRegistered());
        EXPECT_FALSE(app->previewTask);
        if (c.accepted) {
            EXPECT_EQ(app->state.phase(), Phase::processing);
            settle();
            EXPECT_EQ(calls(true).size(), finalsBefore + 1);
        } else {
            EXPECT_EQ(app->state.phase(), Phase::notice);
            EXPECT_EQ(app->state.message(), heardNothing);
            EXPECT_EQ(app->recorder.sampleCount(), c.raw);  // kept until the next start
            // The rejection notice lasts exactly 1.5 s: it still shows at 1499 ms and turns idle
            // one millisecond later.
            wait(1499ms);
            EXPECT_EQ(app->state.phase(), Phase::notice);
            wait(1ms);
            EXPECT_EQ(app->state.phase(), Phase::idle);
            EXPECT_EQ(calls(true).size(), finalsBefore);
        }
    }
}

// With no preview round, the 800 ms engine delay is the whole transcription time, which the timing
// line shows as 0,8 s; cleanup takes no fake time. Two sounds are expected in order, and the text
// is capitalized before pasting.
TEST_F(StopTest, APlainDictationIsPastedRememberedAndTimed) {
    finals = {says(QStringLiteral("olá mundo"))};
    engine->delay = 800ms;
    dictate(1.5);
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Olá mundo")});
    EXPECT_EQ(history(), QStringList{QStringLiteral("Olá mundo")});
    EXPECT_EQ(sounds.played, (QStringList{QStringLiteral("Tink"), QStringLiteral("Pop")}));
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_EQ(timing(), QStringLiteral("Último ditado: transcrição 0,8 s · limpeza 0,0 s · total 0,8 s"));
}

// Two dictations in a row into the same window: the second gets a leading space. A typed key or a
// click in that window resets this, so the third and fourth are pasted without one.
TEST_F(StopTest, DictationsInARowIntoAnUntouchedWindowAreKeptApartByASpace) {
    workspace.topLevel = 0x400007;
    finals = {says(QStringLiteral("é um teste de ditado.")), says(QStringLiteral("olá, este é outro.")),
              says(QStringLiteral("e mais um.")), says(QStringLiteral("fim."))};
    dictate(1.5);
    dictate(1.5);
    monitor.send({0, 0, true});  // the user types a letter there
    dictate(1.5);
    clicks.click(0x400007);  // and then clicks in it
    dictate(1.5);
    EXPECT_EQ(pasted, (QStringList{QStringLiteral("É um teste de ditado."), QStringLiteral(" Olá, este é outro."),
                                   QStringLiteral("E mais um."), QStringLiteral("Fim.")}));
    // The history keeps each text as dictated.
    EXPECT_EQ(history(), (QStringList{QStringLiteral("Fim."), QStringLiteral("E mais um."),
                                      QStringLiteral("Olá, este é outro."), QStringLiteral("É um teste de ditado.")}));
}

// A preview is reused only when what follows it is silence shorter than 5 s. Then no final pass
// runs and the timing line carries the reuse note; 5 s of silence or any speech forces a final
// pass.
TEST_F(StopTest, TheLastPreviewIsReusedOnlyWhenNothingButShortSilenceFollows) {
    struct Case {
        const char* name;
        double silence;  // seconds of quiet recorded after the last preview
        bool speechAfter;
        bool reused;
    };
    const Case cases[] = {
        {"4 s of silence", 4.0, false, true},
        {"5 s of silence", 5.0, false, false},
        {"speech after it", 0.5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->state.setPhase(Phase::idle);
        previews = {says(QStringLiteral("texto da prévia"))};
        finals = {says(QStringLiteral("texto final"))};
        const std::size_t finalsBefore = calls(true).size();
        app->startRecording();
        hear(1.5, speech);
        // Long enough for one preview round to finish on the 1.5 s of speech.
        wait(900ms);  // the one preview covers these 1.5 s
        ASSERT_EQ(app->lastPreviewText, QStringLiteral("texto da prévia"));
        // More audio without further rounds: what comes after the preview.
        if (c.speechAfter)
            hear(c.silence, speech);
        else
            hear(c.silence, 0.0F);
        app->stopRecording();
        settle();
        EXPECT_EQ(calls(true).size() - finalsBefore, c.reused ? 0U : 1U);
        EXPECT_EQ(history().first(), c.reused ? QStringLiteral("Texto da prévia") : QStringLiteral("Texto final"));
        EXPECT_EQ(timing().contains(QStringLiteral(" (reaproveitou a prévia)")), c.reused);
    }
}

// Calls reusablePreview directly. It refuses when any of these holds: the tail is shorter than the
// preview's count, sound follows, 80000 or more quiet samples follow, the preview was taken before
// the last commit, the count is zero, or the text is empty. For example, 1000 covered samples plus
// 79999 quiet ones reuse, while plus 80000 they do not.
TEST_F(StopTest, ReusablePreviewFollowsItsSixConditions) {
    const std::vector<float> quiet(100, 0.0F);
    // Builds a tail of `covered` samples at 0.2, standing for the audio the preview saw, then
    // `after` samples at `level`.
    auto tail = [](std::size_t covered, std::size_t after, float level) {
        std::vector<float> t(covered, 0.2F);
        t.insert(t.end(), after, level);
        return t;
    };
    struct Case {
        const char* name;
        std::int64_t previewRaw, committed, count;
        QString text;
        std::vector<float> tail;
        bool reused;
    };
    const QString p = QStringLiteral("prévia");
    const Case cases[] = {
        {"exactly the preview", 0, 0, 1000, p, tail(1000, 0, 0), true},
        {"quiet after it, under 5 s", 0, 0, 1000, p, tail(1000, 79999, 0), true},
        {"80000 quiet samples after it", 0, 0, 1000, p, tail(1000, 80000, 0), false},
        {"sound after it", 0, 0, 1000, p, tail(1000, 1600, 0.05F), false},
        {"tail shorter than the preview", 0, 0, 1000, p, tail(999, 0, 0), false},
        {"taken before the last commit", 0, 48000, 1000, p, tail(1000, 0, 0), false},
        {"no usable count", 0, 0, 0, p, tail(1000, 0, 0), false},
        {"empty text", 0, 0, 1000, QString(), tail(1000, 0, 0), false},
    };
    for (const Case& c : cases) {
        app->lastPreviewRaw = c.previewRaw;
        app->committedRaw = c.committed;
        app->lastPreviewCount = c.count;
        app->lastPreviewText = c.text;
        EXPECT_EQ(app->reusablePreview(c.tail).has_value(), c.reused) << c.name;
    }
}

// First part: speech, a half-second pause and more speech, so a chunk is committed at the pause.
// The speech after it still needs its own final pass. Second part: speech and then only silence,
// so after the commit the quiet tail adds no pass, and the committed text becomes the dictation.
TEST_F(StopTest, WithChunksAQuietTailIsNotTranscribed) {
    finals = {says(QStringLiteral("primeira parte"))};
    app->startRecording();
    hear(10.0, speech);
    hear(0.5, 0.0F);
    hear(8.0, speech);
    wait(900ms);  // commit at the pause
    ASSERT_GT(app->committedRaw, 0);
    hear(4.0, 0.0F);  // no preview round happens any more: stop right away
    // With no preview left to reuse, the stop must send what follows the commit to a final pass.
    previews.clear();
    app->lastPreviewCount = 0;
    app->stopRecording();
    settle();
    EXPECT_EQ(calls(true).size(), 2U);  // the commit, and the speech after the pause
    finals = {says(QStringLiteral("a"))};

    // The same again, but the audio after the cut is all quiet.
    app->state.setPhase(Phase::idle);
    finals = {says(QStringLiteral("primeira parte"))};
    app->startRecording();
    hear(10.0, speech);
    hear(9.0, 0.0F);
    wait(900ms);
    ASSERT_GT(app->committedRaw, 0);
    const std::size_t before = calls(true).size();
    app->stopRecording();
    settle();
    EXPECT_EQ(calls(true).size(), before);
    EXPECT_EQ(history().first(), QStringLiteral("Primeira parte"));
}

// With nothing committed, even a faint tail goes to the engine rather than being skipped as quiet.
TEST_F(StopTest, WithoutChunksEvenAQuietTailIsTranscribed) {
    finals = {says(QStringLiteral("baixinho"))};
    app->startRecording();
    hear(1.0, 0.005F);  // above the acceptance limit, below the quiet one
    app->stopRecording();
    settle();
    EXPECT_EQ(calls(true).size(), 1U);
    EXPECT_EQ(history().first(), QStringLiteral("Baixinho"));
}

// lastTiming is preset to "antes" to show that a failed transcription leaves it as it was. The
// failure is logged once with its message and shown as a notice, and nothing is pasted.
TEST_F(StopTest, AFailedTranscriptionIsLoggedAndShown) {
    Settings::d().setString(QStringLiteral("lastTiming"), QStringLiteral("antes"));
    finals = {FakeSpeechEngine::Reply(Error::zuvo(7, QStringLiteral("motor parou")))};
    dictate();
    EXPECT_EQ(log, QStringList{QStringLiteral("Zuvo: falha na transcrição: motor parou")});
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), QStringLiteral("Erro ao transcrever"));
    EXPECT_EQ(timing(), QStringLiteral("antes"));
    EXPECT_TRUE(pasted.isEmpty());
}

// The 600 ms preview starts within the 900 ms wait and is still running at the stop. The stop
// stays in processing until the preview ends and then uses its text, so no final pass runs.
TEST_F(StopTest, TheStopWaitsForTheLastRoundAndUsesItsResult) {
    // The preview is still running when the stop comes; its result is reused.
    engine->delay = 600ms;
    previews = {says(QStringLiteral("quase pronto"))};
    app->startRecording();
    hear(1.5, speech);
    wait(900ms);
    ASSERT_EQ(engine->running(), 1);
    app->stopRecording();
    EXPECT_EQ(app->state.phase(), Phase::processing);
    settle();
    EXPECT_EQ(calls(true).size(), 0U);
    EXPECT_EQ(history().first(), QStringLiteral("Quase pronto"));
}

// Command mode sends the model both the selection, with its spaces and newline intact, and the
// spoken instruction. It pastes the model's answer, clears commandText and stores no timing line.
TEST_F(StopTest, CommandModeAppliesTheInstructionToTheSelection) {
    model.answers = {QStringLiteral("TEXTO EM MAIÚSCULAS")};
    finals = {says(QStringLiteral("deixe em maiúsculas"))};
    Settings::d().setString(QStringLiteral("output"), QStringLiteral("en"));  // ignored in command mode
    dictate(2.0, QStringLiteral("  texto em minúsculas\n"));
    ASSERT_EQ(model.calls.size(), 1U);
    EXPECT_TRUE(model.calls[0].second.contains(QStringLiteral("  texto em minúsculas\n")));
    EXPECT_TRUE(model.calls[0].second.contains(QStringLiteral("deixe em maiúsculas")));
    EXPECT_EQ(pasted, QStringList{QStringLiteral("TEXTO EM MAIÚSCULAS")});
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_FALSE(app->commandText);
    EXPECT_FALSE(Settings::d().contains(QStringLiteral("lastTiming")));
}

// The replacement "apaga => " empties the first instruction. The second case removes the model
// backend. Both end in a notice, without a model call or a paste.
TEST_F(StopTest, CommandModeFailures) {
    struct Case {
        const char* name;
        QString heard;
        bool ai;
        QString message;
    };
    const Case cases[] = {
        {"instruction emptied by the replacements", QStringLiteral("apaga"), true,
         QStringLiteral("Não entendi a instrução")},
        {"no AI back end", QStringLiteral("resuma isto"), false,
         QStringLiteral("Modo comando precisa de IA (local ou Claude)")},
    };
    Settings::d().setString(QStringLiteral("replacements"), QStringLiteral("apaga => "));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->state.setPhase(Phase::idle);
        // The second argument chooses the local model or none for this case.
        Cleaner::useBackends(nullptr, c.ai ? &model : nullptr);
        model.calls.clear();
        finals = {says(c.heard)};
        dictate(2.0, QStringLiteral("seleção"));
        EXPECT_EQ(app->state.phase(), Phase::notice);
        EXPECT_EQ(app->state.message(), c.message);
        EXPECT_TRUE(model.calls.empty());
        EXPECT_TRUE(pasted.isEmpty());
        EXPECT_FALSE(app->commandText);
    }
}

// The snippet's escaped \n becomes a real newline. The snippet is pasted in place of any
// translation, with no model call and no timing line.
TEST_F(StopTest, ASnippetWinsOverTranslation) {
    Settings::d().setString(QStringLiteral("snippets"), QStringLiteral("meu endereço => Rua A, 1\\nCentro"));
    Settings::d().setString(QStringLiteral("output"), QStringLiteral("en"));
    finals = {says(QStringLiteral("Meu endereço."))};
    dictate();
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Rua A, 1\nCentro")});
    EXPECT_TRUE(model.calls.empty());
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_FALSE(Settings::d().contains(QStringLiteral("lastTiming")));
}

// Translation with the model, and the fallbacks when it is missing or returns nothing. A timing
// line is stored only when the text falls back to the spoken language. Whisper translates only
// with the precise model and no AI. A quoted empty answer from the model counts as an empty
// translation and goes straight to the spoken text.
TEST_F(StopTest, TranslationAndItsFallbacks) {
    struct Case {
        const char* name;
        QString output;
        bool precise;
        bool ai;
        QString answer;  // the local model's answer when it runs
        QString whisper;
        QString pasted;
        std::optional<QString> shown;  // the closing notice, or idle
        bool timed;
    };
    const Case cases[] = {
        {"translated", "en", false, true, "Good morning", "", "Good morning", std::nullopt, false},
        {"Spanish without AI", "es", false, false, "", "", "Bom dia", noTranslation, true},
        {"English, fast model, no AI", "en", false, false, "", "", "Bom dia", noTranslation, true},
        {"English, precise model, no AI", "en", true, false, "", "Good morning (whisper)", "Good morning (whisper)",
         whisperTranslation, false},
        {"English, precise model, whisper silent", "en", true, false, "", "", "Bom dia", noTranslation, true},
        {"an empty translation skips whisper", "en", true, true, "\"\"", "ignored", "Bom dia", noTranslation, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->state.setPhase(Phase::idle);
        Settings::d().remove(QStringLiteral("lastTiming"));
        Settings::d().setString(QStringLiteral("output"), c.output);
        // The engine is registered under the chosen model's name and loaded before each case, so
        // the model switch is finished before dictating.
        Settings::d().setString(QStringLiteral("model"),
                                c.precise ? QStringLiteral("precisao") : QStringLiteral("rapido"));
        builder.setEngine(Settings::modelName(), engine);
        app->loadModelIfNeeded();
        settle();
        ASSERT_EQ(app->state.phase(), Phase::idle);
        Cleaner::useBackends(nullptr, c.ai ? &model : nullptr);
        model.answers = {c.answer};
        pasted.clear();
        const std::size_t before = calls(true).size();
        // The second reply is only used by the Whisper translation pass; cases without that pass
        // never consume it.
        finals = {says(QStringLiteral("bom dia")), says(c.whisper)};
        dictate();
        EXPECT_EQ(pasted, QStringList{c.pasted});
        EXPECT_EQ(history().first(), c.pasted);
        if (c.shown) {
            EXPECT_EQ(app->state.phase(), Phase::notice);
            EXPECT_EQ(app->state.message(), *c.shown);
        } else {
            EXPECT_EQ(app->state.phase(), Phase::idle);
        }
        EXPECT_EQ(Settings::d().contains(QStringLiteral("lastTiming")), c.timed);
        // When Whisper is asked, the last engine call must be a translate task over the whole
        // recording, slice(0), not only the latest chunk.
        const bool whisperAsked = c.precise && !c.ai;
        EXPECT_EQ(calls(true).size() - before, whisperAsked ? 2U : 1U);
        if (whisperAsked) {
            EXPECT_EQ(calls(true).back().options.task, DecodingOptions::Task::translate);
            EXPECT_EQ(calls(true).back().sampleCount, app->recorder.slice(0).size());  // the whole recording
        }
    }
}

// With a fallback translation the fallback notice replaces the cleanup's note. With output "same",
// the cleanup's own note shows and stays for 3.5 s in total.
TEST_F(StopTest, TheFallbackNoteWinsOverTheCleanupNote) {
    noAi();
    Settings::d().setString(QStringLiteral("cleanup"), QStringLiteral("apple"));
    Settings::d().setString(QStringLiteral("output"), QStringLiteral("es"));
    finals = {says(QStringLiteral("uma frase com bem mais de oito palavras para a limpeza"))};
    dictate();
    EXPECT_EQ(app->state.message(), noTranslation);

    // Directly on the cleanup road the cleanup's own note shows.
    app->state.setPhase(Phase::idle);
    Settings::d().setString(QStringLiteral("output"), QStringLiteral("same"));
    finals = {says(QStringLiteral("uma frase com bem mais de oito palavras para a limpeza"))};
    dictate();
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), appleMissing);
    wait(2499ms);  // shown for 3.5 s, 1 s of which have passed
    EXPECT_EQ(app->state.phase(), Phase::notice);
    wait(1ms);
    EXPECT_EQ(app->state.phase(), Phase::idle);
}

// The replacement empties "hum", so the cleanup yields nothing: a notice is shown and nothing is
// pasted or added to history. The 1 s transcription is still recorded in the timing line.
TEST_F(StopTest, AnEmptyCleanupIsTimedButNothingIsPasted) {
    Settings::d().setString(QStringLiteral("replacements"), QStringLiteral("hum => "));
    finals = {says(QStringLiteral("hum"))};
    engine->delay = 1s;
    app->startRecording();
    hear(2.0, speech);  // no preview round: the final pass is all the transcription time
    app->stopRecording();
    settle();
    EXPECT_EQ(app->state.message(), QStringLiteral("Não entendi, tente de novo"));
    EXPECT_EQ(timing(), QStringLiteral("Último ditado: transcrição 1,0 s · limpeza 0,0 s · total 1,0 s"));
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history().isEmpty());
}

// The copied-only notice appears both when accessibility is not trusted, so no paste chord is
// posted, and when the target does not read the clipboard in time. Either way the clipboard keeps
// the text, and the notice is gone 6 s after the dictation.
TEST_F(StopTest, TheUserIsToldWhenTheTextMayNotBeInTheTarget) {
    struct Case {
        const char* name;
        bool trusted;
        bool targetReads;  // a busy target does not read the clipboard in time
        QString output;
        QString snippets;
    };
    const Case cases[] = {
        {"cleanup without trust", false, true, "same", ""},
        {"snippet without trust", false, true, "same", "bom dia => Olá!"},
        {"fallback translation without trust", false, true, "es", ""},
        {"cleanup into a busy target", true, false, "same", ""},
        {"snippet into a busy target", true, false, "same", "bom dia => Olá!"},
    };
    noAi();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->state.setPhase(Phase::idle);
        accessibility.trusted = c.trusted;
        keys.posted.clear();
        // Stands in for the target program: it takes the clipboard only when the case says it
        // reads it in time.
        keys.onPost = [&](KeySynth::Chord) {
            if (c.targetReads)
                pasted << pasteboard.fetch().value_or(QString());
        };
        Settings::d().setString(QStringLiteral("output"), c.output);
        Settings::d().setString(QStringLiteral("snippets"), c.snippets);
        finals = {says(QStringLiteral("bom dia"))};
        dictate();
        wait(2s);  // what a paste waits for the target to read
        EXPECT_EQ(app->state.phase(), Phase::notice);
        EXPECT_EQ(app->state.message(), copiedOnly);
        EXPECT_EQ(keys.posted.size(), c.trusted ? 1U : 0U);
        EXPECT_EQ(pasteboard.text(), history().first());
        wait(4s);
        EXPECT_EQ(app->state.phase(), Phase::idle);
    }
}

// In a terminal the tab becomes a space and the bell is dropped. The history stores that pasted
// form, not the snippet's raw expansion.
TEST_F(StopTest, TheHistoryKeepsTheTextAsPasted) {
    // A snippet whose expansion holds a tab and a bell, pasted into a terminal.
    Settings::d().setString(QStringLiteral("snippets"), QStringLiteral("bom dia => Olá\tmundo\a!"));
    keys.target = KeySynth::Target::terminal;
    finals = {says(QStringLiteral("bom dia"))};
    dictate();
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Olá mundo!")});
    EXPECT_EQ(history().value(0), QStringLiteral("Olá mundo!"));
}

// Starting from 50 entries, the new text goes first and the oldest entry, "ditado 49", is dropped,
// so the list stays at 50 and ends with "ditado 48".
TEST_F(StopTest, TheHistoryKeepsTheLatestFifty) {
    QStringList old;
    for (int i = 0; i < 50; ++i)
        old << QStringLiteral("ditado %1").arg(i);
    Settings::d().setStringList(QStringLiteral("history"), old);
    finals = {says(QStringLiteral("o mais novo"))};
    dictate();
    const QStringList now = history();
    ASSERT_EQ(now.size(), 50);
    EXPECT_EQ(now.first(), QStringLiteral("O mais novo"));
    EXPECT_EQ(now.last(), QStringLiteral("ditado 48"));
}

// Arguments are transcription seconds, whether the preview was reused, cleanup seconds and total
// seconds. Each is shown with one decimal and a comma, for example 1.46 as 1,5, 12.25 as 12,2 and
// 0.04 as 0,0; the reuse flag adds its note after the transcription time.
TEST(TimingLine, UsesOneDecimalWithAComma) {
    EXPECT_EQ(AppDelegate::timingLine(0.84, true, 1.46, 2.30),
              QStringLiteral("Último ditado: transcrição 0,8 s (reaproveitou a prévia) · limpeza 1,5 s · total 2,3 s"));
    EXPECT_EQ(AppDelegate::timingLine(12.25, false, 0.04, 12.29),
              QStringLiteral("Último ditado: transcrição 12,2 s · limpeza 0,0 s · total 12,3 s"));
}

}  // namespace

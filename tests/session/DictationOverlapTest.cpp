#include "StopFixture.h"

using namespace std::chrono_literals;

namespace {

const QString noDictation = QStringLiteral("Nenhum ditado ainda");

// Triggers from outside the session coming in while a dictation runs. Every change of
// phase is checked against the running microphone.
class OverlapTest : public StopTest {
protected:
    OverlapTest() {
        QObject::connect(&app->state, &AppState::phaseChanged, &app->state, [this](Phase phase) {
            if (app->recorder.isRecording() && phase != Phase::recording)
                strayPhases.push_back(phase);
        });
    }

    // Phases entered while the microphone ran: there must be none.
    std::vector<Phase> strayPhases;
};

// The final pass takes 5 s; a notice from outside ending at 2.5 s must not open the way to a
// second dictation that the first pipeline would then take for its own.
TEST_F(OverlapTest, ANoticeFromOutsideNeverEndsAPipelineThatStillRuns) {
    engine->delay = 5s;
    finals = {says(QStringLiteral("primeiro ditado")), says(QStringLiteral("em maiúsculas"))};
    model.answers = {QStringLiteral("SELEÇÃO")};
    app->startRecording();
    speak(1.5);  // too short for a preview: the final pass is the only engine call
    app->stopRecording();
    ASSERT_EQ(app->state.phase(), Phase::processing);

    wait(500ms);
    app->notice(noDictation, 2);  // the correction asked for with an empty history
    EXPECT_EQ(app->state.phase(), Phase::processing);
    wait(2s);
    EXPECT_EQ(app->state.phase(), Phase::processing);
    app->startRecording(QStringLiteral("seleção"));  // a command dictation asked for meanwhile
    EXPECT_FALSE(app->recorder.isRecording());
    EXPECT_FALSE(app->commandText);

    wait(2500ms);  // the first pipeline ends with its own text, as a plain dictation
    EXPECT_EQ(app->state.phase(), Phase::idle);
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_TRUE(pasted[0].startsWith(QStringLiteral("Primeiro ditado"))) << pasted[0].toStdString();
    EXPECT_TRUE(model.calls.empty());

    // Now the command dictation runs on its own and stops as usual.
    app->startRecording(QStringLiteral("seleção"));
    ASSERT_EQ(app->state.phase(), Phase::recording);
    speak(1.5);
    app->stopRecording();
    EXPECT_FALSE(app->recorder.isRecording());
    EXPECT_EQ(app->state.phase(), Phase::processing);
    wait(5s);
    ASSERT_EQ(model.calls.size(), 1U);
    EXPECT_TRUE(model.calls[0].second.contains(QStringLiteral("seleção")));
    EXPECT_EQ(pasted.size(), 2);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_TRUE(strayPhases.empty());
}

TEST_F(OverlapTest, TheSessionsOwnNoticesStillShowAndEnd) {
    struct Case {
        const char* name;
        std::function<void()> end;  // ends a running dictation
        QString notice;
    };
    const Case cases[] = {
        {"cancel", [this] { app->cancelRecording(); }, QStringLiteral("Cancelado")},
        {"stop with nothing heard", [this] { app->stopRecording(); }, QStringLiteral("Não ouvi nada")},
        {"empty transcript",
         [this] {
             finals = {says(QString())};
             speak(1.5);
             app->stopRecording();
             wait(10ms);
         },
         QStringLiteral("Não entendi, tente de novo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->state.setPhase(Phase::idle);
        app->startRecording();
        c.end();
        EXPECT_EQ(app->state.phase(), Phase::notice);
        EXPECT_EQ(app->state.message(), c.notice);
        // And once it has ended, a notice from outside shows again.
        wait(3s);
        app->notice(noDictation, 2);
        EXPECT_EQ(app->state.message(), noDictation);
        wait(2s);
        EXPECT_EQ(app->state.phase(), Phase::idle);
    }
    EXPECT_TRUE(strayPhases.empty());
}

// A chunk commit after a model change starts the new variant's build during the recording;
// the load after Esc joins that build instead of starting another one.
TEST_F(OverlapTest, TheLoadAfterADictationJoinsTheBuildItsChunkStarted) {
    builder.scheduler = &clock;
    builder.delay = 10s;
    const QString fast = Settings::modelName();
    app->startRecording();
    Settings::d().setString(QStringLiteral("model"), QStringLiteral("precisao"));
    const QString precise = Settings::modelName();
    EXPECT_FALSE(app->loading) << "no load during a dictation";
    hear(10.0, speech);
    hear(0.5, 0.0F);
    hear(8.6, speech);
    wait(900ms);  // past 18 s with a pause: a chunk is committed, which needs the new variant
    EXPECT_EQ(builder.builds(), (QStringList{fast, precise}));
    app->cancelRecording();
    wait(1s);  // "Cancelado" ends with the model not ready: the load starts
    EXPECT_EQ(app->state.phase(), Phase::loading);
    EXPECT_TRUE(app->loading);
    wait(9s - 1ms);  // the chunk's build ends 10 s after it began
    EXPECT_EQ(builder.builds(), (QStringList{fast, precise}));
    EXPECT_EQ(app->state.phase(), Phase::loading);
    wait(1ms);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_TRUE(app->modelReady());
    EXPECT_FALSE(app->loading);
    wait(20s);
    EXPECT_EQ(builder.builds(), (QStringList{fast, precise}));
    EXPECT_EQ(app->state.phase(), Phase::idle);
}

}  // namespace

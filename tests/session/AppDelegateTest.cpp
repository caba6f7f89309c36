#include "platform/base/SystemLog.h"
#include "session/AppDelegate.h"
#include "support/ControllerFakes.h"
#include "support/FakeBundleInfo.h"
#include "support/TempDir.h"
#include "text/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString turbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
const QString precise = QStringLiteral("openai_whisper-large-v3_947MB");
const QString loadFailed = QStringLiteral("Erro ao carregar o modelo");

// A controller over fakes, in virtual time. Every model build takes `loadTime`.
class AppDelegateTest : public ControllerFakes {
protected:
    static constexpr auto loadTime = 3s;

    AppDelegateTest() {
        Settings::registerDefaults();
        builder.scheduler = &clock;
        builder.delay = loadTime;
        SystemLog::useSink([this](const QString& line) { log << line; });
    }
    ~AppDelegateTest() override { SystemLog::useSink({}); }

    std::unique_ptr<AppDelegate> make(const BundleInfo* bundle = nullptr, Updater::ControllerFactory factory = {}) {
        AppServices s = services();
        s.bundle = bundle;
        s.makeUpdateController = std::move(factory);
        return std::make_unique<AppDelegate>(std::move(s));
    }

    // Runs the first load to its end: the phase is idle with the default model.
    void loadFirstModel(AppDelegate& app) {
        app.loadModelIfNeeded();
        clock.advance(loadTime);
        ASSERT_EQ(app.state.phase(), Phase::idle);
        ASSERT_TRUE(app.modelReady());
    }

    QStringList log;
};

TEST_F(AppDelegateTest, RightAfterConstructionNothingRuns) {
    const auto createdAt = clock.now();
    auto app = make();
    EXPECT_EQ(app->state.phase(), Phase::loading);
    EXPECT_EQ(app->state.message(), QStringLiteral("Carregando modelo…"));
    EXPECT_EQ(app->state.loadingSince(), createdAt);
    EXPECT_EQ(app->state.level(), 0.0F);
    EXPECT_TRUE(app->state.liveText().isEmpty());
    EXPECT_FALSE(app->state.hovering());

    EXPECT_FALSE(app->loading);
    EXPECT_TRUE(builder.builds().isEmpty());
    EXPECT_FALSE(app->transcriber.kit());
    EXPECT_FALSE(app->recorder.isRecording());
    EXPECT_EQ(clock.pending(), 0U);
    EXPECT_EQ(hotKeys.handlerInstalls, 0);
    EXPECT_TRUE(hotKeys.registered().empty());
    EXPECT_EQ(monitor.count(), 0U);

    EXPECT_EQ(app->panel, nullptr);
    EXPECT_EQ(app->statusItem, nullptr);
    EXPECT_EQ(app->followTimer, nullptr);
    EXPECT_TRUE(app->settingsWindow.isNull() && app->correctionWindow.isNull() && app->welcomeWindow.isNull() &&
                app->historyWindow.isNull());
    EXPECT_FALSE(app->targetApp || app->commandText || app->previewTask);
    EXPECT_TRUE(app->lastPreviewText.isEmpty() && app->committedText.isEmpty());
    EXPECT_EQ(app->lastPreviewCount + app->lastPreviewRaw + app->committedRaw, 0);
    EXPECT_EQ(app->updater.controller(), nullptr);
    clock.advance(1h);
    EXPECT_EQ(app->state.phase(), Phase::loading);
    EXPECT_TRUE(builder.builds().isEmpty());
}

TEST_F(AppDelegateTest, UpdaterIsMadeAtConstructionWhenTheBuildNamesFeedAndKey) {
    struct Null final : UpdateController {
        void checkForUpdates() override {}
    };
    FakeBundleInfo bundle({{QLatin1String(BundleInfo::updateFeedKey), QStringLiteral("https://example.org/f.xml")},
                           {QLatin1String(BundleInfo::updatePublicKeyKey), QStringLiteral("a2V5")}});
    int made = 0;
    auto app = make(&bundle, [&made](const QString&, const QString&) {
        ++made;
        return std::make_unique<Null>();
    });
    EXPECT_EQ(made, 1);
    EXPECT_NE(app->updater.controller(), nullptr);
}

TEST_F(AppDelegateTest, FirstLoadResetsTheClockShowsLoadingAndEndsIdle) {
    auto app = make();
    clock.advance(5s);
    QSignalSpy phases(&app->state, &AppState::phaseChanged);
    app->loadModelIfNeeded();
    EXPECT_TRUE(app->loading);
    EXPECT_EQ(app->state.loadingSince(), clock.now());
    EXPECT_EQ(app->state.phase(), Phase::loading);
    EXPECT_EQ(app->state.message(), QStringLiteral("Preparando a voz…"));
    EXPECT_EQ(builder.builds(), QStringList{turbo});

    app->loadModelIfNeeded();  // one load at a time
    EXPECT_EQ(builder.builds().size(), 1);

    clock.advance(loadTime - 1ms);
    EXPECT_EQ(app->state.phase(), Phase::loading);
    clock.advance(1ms);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_FALSE(app->loading);
    EXPECT_TRUE(app->modelReady());
    EXPECT_EQ(app->transcriber.loadedModel(), turbo);
    EXPECT_EQ(phases.count(), 2);  // loading, idle

    app->loadModelIfNeeded();  // ready: nothing to do
    EXPECT_EQ(builder.builds().size(), 1);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(AppDelegateTest, NoLoadStartsDuringADictationButTheNextTriggerStartsIt) {
    auto app = make();
    for (const Phase during : {Phase::recording, Phase::processing}) {
        const auto builds = builder.builds().size();
        app->state.setPhase(during);
        app->loadModelIfNeeded();
        EXPECT_FALSE(app->loading);
        EXPECT_EQ(app->state.phase(), during);
        EXPECT_EQ(builder.builds().size(), builds);

        // The dictation ends with a notice; its end finds the model missing and loads it.
        app->notice(QStringLiteral("Não ouvi nada"), 1.5);
        clock.advance(1499ms);
        EXPECT_EQ(builder.builds().size(), builds);
        clock.advance(1ms);
        EXPECT_EQ(app->state.phase(), Phase::loading);
        EXPECT_EQ(builder.builds().size(), builds + 1);
        // A failed load leaves the model missing for the next round.
        builder.failNext(Error::zuvo(2, QStringLiteral("sem rede")));
        clock.advance(loadTime);
        EXPECT_EQ(app->state.message(), loadFailed);
    }
}

TEST_F(AppDelegateTest, NoticeSetsTextBeforePhaseAndEndsIdleWhenTheModelIsReady) {
    auto app = make();
    loadFirstModel(*app);
    QString textSeenWithPhase;
    QObject::connect(&app->state, &AppState::phaseChanged, &app->state,
                     [&](Phase) { textSeenWithPhase = app->state.message(); });
    app->notice(QStringLiteral("Cancelado"), 1);
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(textSeenWithPhase, QStringLiteral("Cancelado"));
    clock.advance(999ms);
    EXPECT_EQ(app->state.phase(), Phase::notice);
    clock.advance(1ms);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_EQ(builder.builds().size(), 1);
}

TEST_F(AppDelegateTest, ReplacedNoticeLastsItsOwnFullDuration) {
    auto app = make();
    loadFirstModel(*app);
    app->notice(QStringLiteral("Selecione um texto primeiro"), 2.5);
    clock.advance(1s);
    app->notice(QStringLiteral("Não entendi a instrução"), 2);
    clock.advance(1500ms);  // the first one's time is up: another text is showing
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), QStringLiteral("Não entendi a instrução"));
    clock.advance(499ms);
    EXPECT_EQ(app->state.phase(), Phase::notice);
    clock.advance(1ms);
    EXPECT_EQ(app->state.phase(), Phase::idle);
}

TEST_F(AppDelegateTest, SameTextNoticeEndsWhenTheFirstOnesTimeIsUp) {
    auto app = make();
    loadFirstModel(*app);
    const QString none = QStringLiteral("Nenhum ditado ainda");
    app->notice(none, 2);
    clock.advance(1500ms);
    app->notice(none, 2);
    clock.advance(500ms);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    // The second timer then finds idle and leaves it alone, even if a dictation began.
    app->state.setPhase(Phase::recording);
    clock.advance(1500ms);
    EXPECT_EQ(app->state.phase(), Phase::recording);
}

TEST_F(AppDelegateTest, NoticeEndingWhileAnotherVariantIsLoadedLoadsTheConfiguredOne) {
    auto app = make();
    loadFirstModel(*app);
    store.setString(QStringLiteral("model"), QStringLiteral("precisao"));
    EXPECT_FALSE(app->modelReady());
    app->notice(QStringLiteral("Cancelado"), 1);
    clock.advance(1s);
    EXPECT_EQ(app->state.phase(), Phase::loading);
    EXPECT_TRUE(app->loading);
    EXPECT_EQ(builder.builds(), (QStringList{turbo, precise}));
    clock.advance(loadTime);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_EQ(app->transcriber.loadedModel(), precise);
}

TEST_F(AppDelegateTest, FailedLoadIsRetriedThroughItsSixSecondNotice) {
    auto app = make();
    builder.failNext(Error::zuvo(2, QStringLiteral("disco cheio %s %n %%")));
    builder.failNext(Error{QStringLiteral("whisper"), 7, QStringLiteral("arquivo corrompido")});
    app->loadModelIfNeeded();
    clock.advance(loadTime);
    EXPECT_FALSE(app->loading);
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), loadFailed);
    // The error's text reaches only the log, exactly as it is.
    EXPECT_EQ(log, QStringList{QStringLiteral("Zuvo: falha ao carregar o modelo: disco cheio %s %n %%")});

    clock.advance(6s - 1ms);
    EXPECT_EQ(builder.builds().size(), 1);
    clock.advance(1ms);
    EXPECT_EQ(app->state.phase(), Phase::loading);
    EXPECT_EQ(builder.builds().size(), 2);

    clock.advance(loadTime);
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(log.size(), 2);
    EXPECT_EQ(log.last(), QStringLiteral("Zuvo: falha ao carregar o modelo: arquivo corrompido"));

    clock.advance(6s);
    EXPECT_EQ(builder.builds().size(), 3);
    clock.advance(loadTime);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_TRUE(app->modelReady());
    EXPECT_EQ(log.size(), 2);
}

// The notice says which step failed: without network the model could not be fetched, and
// saying it could not be loaded would send the user looking in the wrong place.
TEST_F(AppDelegateTest, FailedLoadNoticeTellsADownloadFailureApart) {
    struct Case {
        const char* name;
        Error error;
        QString notice;
    };
    const Case cases[] = {
        {"host not found", Error::whisperDownload(2, QStringLiteral("Host huggingface.co not found")),
         QStringLiteral("Não consegui baixar o modelo de voz")},
        {"download checksum", Error::whisperDownload(3, QStringLiteral("soma SHA-1 não confere")),
         QStringLiteral("Não consegui baixar o modelo de voz")},
        {"load", Error::whisper(4, QStringLiteral("whisper.cpp não carregou")), loadFailed},
        {"other", Error::zuvo(2, QStringLiteral("disco cheio")), loadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = make();
        // Twice: the retry after the notice tells the same.
        builder.failNext(c.error);
        builder.failNext(c.error);
        app->loadModelIfNeeded();
        clock.advance(loadTime);
        EXPECT_EQ(app->state.phase(), Phase::notice);
        EXPECT_EQ(app->state.message(), c.notice);
        EXPECT_EQ(log.last(), QStringLiteral("Zuvo: falha ao carregar o modelo: ") + c.error.description);
        clock.advance(6s);
        EXPECT_EQ(app->state.phase(), Phase::loading);
        clock.advance(loadTime);
        EXPECT_EQ(app->state.message(), c.notice);
        clock.advance(6s + loadTime);
        EXPECT_EQ(app->state.phase(), Phase::idle);
        EXPECT_TRUE(app->modelReady());
    }
}

TEST_F(AppDelegateTest, ModelSettingChangedDuringALoadStartsASecondLoadRightAfter) {
    auto app = make();
    std::vector<Phase> phases;
    QObject::connect(&app->state, &AppState::phaseChanged, &app->state, [&](Phase p) { phases.push_back(p); });
    app->loadModelIfNeeded();
    clock.advance(1s);
    store.setString(QStringLiteral("model"), QStringLiteral("precisao"));
    clock.advance(loadTime - 1s);
    // The first load finished and went idle, then the second one began at once.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::loading, Phase::idle, Phase::loading}));
    EXPECT_TRUE(app->loading);
    EXPECT_EQ(builder.builds(), (QStringList{turbo, precise}));
    EXPECT_EQ(app->state.loadingSince(), clock.now());
    clock.advance(loadTime);
    EXPECT_EQ(app->state.phase(), Phase::idle);
    EXPECT_EQ(app->transcriber.loadedModel(), precise);
}

TEST_F(AppDelegateTest, NoticeEndingDuringALoadStaysUntilTheLoadEnds) {
    auto app = make();
    app->loadModelIfNeeded();
    app->notice(QStringLiteral("Nenhum ditado ainda"), 2);
    clock.advance(2s);
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_TRUE(app->loading);
    EXPECT_EQ(builder.builds().size(), 1);
    clock.advance(loadTime - 2s);
    EXPECT_EQ(app->state.phase(), Phase::idle);
}

TEST_F(AppDelegateTest, NoticeTimerOutlivingTheControllerDoesNothing) {
    auto app = make();
    app->notice(QStringLiteral("Cancelado"), 1);
    app.reset();
    clock.advance(2s);
    EXPECT_EQ(clock.pending(), 0U);
    EXPECT_TRUE(builder.builds().isEmpty());
}

// The settings file's troubles reach the button once, when nothing else is showing: a store
// whose file exists but is a folder, and one whose every save fails (its folder is a file).
TEST_F(AppDelegateTest, SettingsFileTroubleIsToldOnceWhenTheButtonIsIdle) {
    struct Case {
        const char* name;
        const char* folder;  // made as a folder, or as a file when `folderIsFile`
        bool folderIsFile;
        QString notice;
    } cases[] = {
        {"cannot be read", "settings.json", false, QStringLiteral("Não consegui ler os ajustes")},
        {"cannot be saved", "config", true, QStringLiteral("Não consegui salvar os ajustes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.folderIsFile)
            QFile(dir.file(QLatin1String(c.folder))).open(QIODevice::WriteOnly);
        else
            QDir().mkpath(dir.file(QLatin1String(c.folder)));
        DefaultsStore troubled(
            dir.file(c.folderIsFile ? QStringLiteral("config/settings.json") : QStringLiteral("settings.json")));
        Settings::useStore(&troubled);
        Settings::registerDefaults();
        auto app = make();
        loadFirstModel(*app);

        // Not during a dictation: it waits for the button to be idle again.
        app->state.setPhase(Phase::processing);
        app->watchSettingsFile(troubled);
        troubled.setString(QStringLiteral("history"), QStringLiteral("x"));
        troubled.flush();
        QCoreApplication::processEvents();
        EXPECT_EQ(app->state.phase(), Phase::processing);
        app->state.setPhase(Phase::idle);
        QCoreApplication::processEvents();
        EXPECT_EQ(app->state.phase(), Phase::notice);
        EXPECT_EQ(app->state.message(), c.notice);
        clock.advance(4s);
        EXPECT_EQ(app->state.phase(), Phase::idle);

        // Further failing writes of the same run say nothing more.
        troubled.setBool(QStringLiteral("welcomed"), true);
        troubled.flush();
        QCoreApplication::processEvents();
        EXPECT_EQ(app->state.phase(), Phase::idle);
        EXPECT_TRUE(troubled.boolean(QStringLiteral("welcomed")));
        app.reset();
        Settings::useStore(&store);
    }
}

}  // namespace

#include "interface/BarView.h"
#include "interface/FloatingPanel.h"
#include "platform/base/SystemLog.h"
#include "session/AppDelegate.h"
#include "session/Paster.h"
#include "support/ControllerFakes.h"
#include "support/FakeAudioInput.h"
#include "support/FakeGlobalHotKeys.h"
#include "support/FakeKeySynth.h"
#include "support/FakePasteboard.h"
#include "support/FakeScreens.h"
#include "support/FakeWindowHints.h"
#include "support/TempDir.h"
#include "text/Settings.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

const QString turbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
const QString precise = QStringLiteral("openai_whisper-large-v3_947MB");

// A launched controller over fakes: virtual time for the session, two fake screens side by
// side for the panel (the first is the main one).
class LaunchTest : public ControllerFakes {
protected:
    static constexpr auto loadTime = 2s;

    LaunchTest() {
        builder.scheduler = &clock;
        builder.delay = loadTime;
        left = screens.add(QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040));
        right = screens.add(QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1024));
        screens.cursor = QPointF(900, 500);
        SystemLog::useSink([](const QString&) {});
    }
    void TearDown() override { letGo(app); }
    ~LaunchTest() override { SystemLog::useSink({}); }

    AppDelegate& launch(const std::function<void(AppServices&)>& adjust = {}) {
        AppServices s = services();
        s.screens = &screens;
        s.windowHints = &hints;
        if (adjust)
            adjust(s);
        app = std::make_unique<AppDelegate>(std::move(s));
        app->applicationDidFinishLaunching();
        return *app;
    }

    // Runs the reactions queued on the event loop.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    std::vector<std::uint32_t> registeredIds() const {
        std::vector<std::uint32_t> ids;
        for (const auto& key : hotKeys.registered())
            ids.push_back(key.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    FakeScreens screens;
    FakeWindowHints hints;
    quint64 left = 0;
    quint64 right = 0;
    std::unique_ptr<AppDelegate> app;
};

TEST_F(LaunchTest, FirstLaunchShowsThePanelRegistersTheDefaultShortcutsAndLoadsTheModel) {
    AppDelegate& a = launch();

    ASSERT_NE(a.panel, nullptr);
    EXPECT_TRUE(a.panel->isVisible());
    EXPECT_EQ(a.panel->homeScreen(), left);
    EXPECT_EQ(a.state.phase(), Phase::loading);
    EXPECT_TRUE(a.loading);
    EXPECT_EQ(builder.builds(), QStringList{turbo});

    // The registered defaults: Shift+Super+D for dictation, Ctrl+Super+D for commands.
    const auto keys = hotKeys.registered();
    ASSERT_EQ(keys.size(), 2U);
    const auto find = [&](std::uint32_t id) {
        return *std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.id == id; });
    };
    EXPECT_EQ(find(Hotkey::comboId), (FakeGlobalHotKeys::Key{Hotkey::comboId, 2, 768}));
    EXPECT_EQ(find(Hotkey::commandId), (FakeGlobalHotKeys::Key{Hotkey::commandId, 2, 4352}));
    EXPECT_EQ(hotKeys.handlerInstalls, 1);
    EXPECT_EQ(monitor.count(), 2U);  // the hold key, inside and outside the program

    ASSERT_NE(a.followTimer, nullptr);
    EXPECT_TRUE(a.followTimer->isActive());
    EXPECT_EQ(a.followTimer->interval(), 300);

    clock.advance(loadTime);
    EXPECT_EQ(a.state.phase(), Phase::idle);
    EXPECT_TRUE(a.modelReady());
}

// A settings file that exists but cannot be read is no first run: the launch goes on with the
// registered defaults and the welcome card stays away.
TEST_F(LaunchTest, WelcomeCardOnlyWhenTheSettingsFileIsMissingNotWhenItCannotBeRead) {
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "missing" : "cannot be read");
        TempDir dir;
        const QString path = dir.file(QStringLiteral("settings.json"));
        if (!readable)
            QDir().mkpath(path);
        DefaultsStore file(path);
        Settings::useStore(&file);
        AppDelegate& a = launch();
        EXPECT_EQ(a.welcomeWindow.isNull(), !readable);
        EXPECT_EQ(a.state.phase(), Phase::loading);
        EXPECT_EQ(registeredIds(), (std::vector<std::uint32_t>{Hotkey::comboId, Hotkey::commandId}));
        letGo(app);
        Settings::useStore(&store);
    }
}

// A settings file that cannot be parsed is kept aside and the program starts from the
// defaults. That is no first run either: the button says once what happened, the log names
// the copy, and the welcome card stays away, now and at the next launch.
TEST_F(LaunchTest, SettingsKeptAsideAreToldOnceAndAreNoFirstRun) {
    const QString told = QStringLiteral("Ajustes ilegíveis: guardei uma cópia e comecei do zero");
    for (const QByteArray& contents :
         {QByteArray("garbage \x01\xff"), QByteArray(R"({"welcomed": true, "language": "e)"), QByteArray(),
          QByteArray("[1,2]")}) {
        SCOPED_TRACE(contents.toStdString());
        TempDir dir;
        const QString path = dir.file(QStringLiteral("settings.json"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        QStringList log;
        SystemLog::useSink([&log](const QString& line) { log << line; });
        DefaultsStore file(path);
        const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
        ASSERT_EQ(kept.size(), 1);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log.first().contains(dir.file(kept.first()))) << log.first().toStdString();

        Settings::useStore(&file);
        launch().watchSettingsFile(file);
        EXPECT_TRUE(app->welcomeWindow.isNull());
        clock.advance(loadTime);
        settle();
        EXPECT_EQ(app->state.phase(), Phase::notice);
        EXPECT_EQ(app->state.message(), told);
        clock.advance(4s);
        settle();
        EXPECT_EQ(app->state.phase(), Phase::idle);
        letGo(app);

        // The next launch reads the file the first one wrote: no card, nothing to tell.
        file.flush();
        DefaultsStore next(path);
        Settings::useStore(&next);
        AppDelegate& again = launch();
        again.watchSettingsFile(next);
        EXPECT_TRUE(again.welcomeWindow.isNull());
        clock.advance(loadTime);
        settle();
        EXPECT_EQ(again.state.phase(), Phase::idle);
        letGo(app);
        Settings::useStore(&store);
        SystemLog::useSink([](const QString&) {});
    }
}

// A copy that could not make sure it is the only one runs its button and menus but never
// starts the microphone, whatever starts the dictation; the button says why.
TEST_F(LaunchTest, ACopyThatMayNotBeAloneNeverRecordsAndSaysSo) {
    const QString told = QStringLiteral("Outro Zuvo pode estar aberto: ditado desligado");
    // The command shortcut would first copy the selection with a synthetic key.
    FakePasteboard pasteboard;
    FakeKeySynth keys;
    Paster::use({&pasteboard, &keys, &accessibility, &clock});
    const auto desktopPaster = qScopeGuard([] { Paster::use({}); });
    FakeAudioInput* microphone = nullptr;
    AppDelegate& a = launch([&microphone](AppServices& s) {
        auto input = std::make_unique<FakeAudioInput>();
        microphone = input.get();
        s.audioInput = std::move(input);
        s.aloneUnsure = true;
    });
    clock.advance(loadTime);
    settle();
    EXPECT_EQ(a.state.phase(), Phase::notice);
    EXPECT_EQ(a.state.message(), told);
    clock.advance(4s);
    ASSERT_EQ(a.state.phase(), Phase::idle);

    const struct Trigger {
        const char* name;
        std::function<void()> start;
        std::chrono::milliseconds toldAfter;  // the hold key says nothing before it has been alone a moment
    } triggers[] = {
        {"hold key", [&a] { a.hotkey.onPress(); }, AppDelegate::holdQuiet},
        {"dictation shortcut", [&a] { a.hotkey.onComboPress(); }, 0ms},
        {"button tap", [&a] { a.toggleRecording(); }, 0ms},
        {"command shortcut", [&a] { a.hotkey.onCommandPress(); }, 0ms},
    };
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        t.start();
        EXPECT_EQ(microphone->starts(), 0);
        clock.advance(t.toldAfter);
        EXPECT_EQ(a.state.phase(), Phase::notice);
        EXPECT_EQ(a.state.message(), told);
        EXPECT_FALSE(a.recorder.isRecording());
        EXPECT_EQ(microphone->starts(), 0);
        clock.advance(4s);
        ASSERT_EQ(a.state.phase(), Phase::idle);
        EXPECT_TRUE(keys.posted.empty());
    }
}

TEST_F(LaunchTest, ShortcutsAnotherProgramHoldsAreToldOnTheButtonOnceItIsFree) {
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;  // (key code, modifiers)
        const char* told;
        std::vector<std::uint32_t> registered;
    };
    const Case cases[] = {
        {{{2, 768}}, "Outro programa já usa o atalho Shift + Super + D", {Hotkey::commandId}},
        {{{2, 768}, {2, 4352}}, "Outro programa já usa os atalhos Shift + Super + D e Ctrl + Super + D", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        letGo(app);
        hotKeys.taken = {c.taken.begin(), c.taken.end()};
        AppDelegate& a = launch();
        settle();
        EXPECT_EQ(registeredIds(), c.registered);
        // While the model loads the button shows that; the notice waits for it.
        EXPECT_EQ(a.state.phase(), Phase::loading);
        clock.advance(loadTime);
        settle();
        EXPECT_EQ(a.state.phase(), Phase::notice);
        EXPECT_EQ(a.state.message(), QString::fromUtf8(c.told));
        clock.advance(4s);
        EXPECT_EQ(a.state.phase(), Phase::idle);
    }
}

TEST_F(LaunchTest, WithoutATrayHostARightClickOnTheButtonOpensTheStatusMenu) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "no tray host on this platform";
    AppDelegate& a = launch();
    BarView* bar = a.panel->barView();
    const auto rightClick = [bar](QPointF at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at.toPoint(), bar->mapToGlobal(at.toPoint()));
        QApplication::sendEvent(bar, &event);
    };

    // Beside the pill, over the transparent part of the panel: nothing.
    rightClick(bar->pillRect().topLeft() - QPointF(30, 30));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    rightClick(bar->pillRect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }, 2000));
    EXPECT_EQ(QApplication::activePopupWidget(), a.statusMenu.get());
    QStringList titles;
    for (const QAction* item : a.statusMenu->actions())
        titles << item->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Sair do Zuvo")));
    a.statusMenu->close();
}

TEST_F(LaunchTest, ShortcutFlagLeftSetByAnEndedCaptureIsClearedBeforeRegistering) {
    store.setBool(QStringLiteral("recordingShortcut"), true);

    launch();

    EXPECT_FALSE(store.boolean(QStringLiteral("recordingShortcut")));
    EXPECT_EQ(registeredIds(), (std::vector<std::uint32_t>{Hotkey::comboId, Hotkey::commandId}));
}

TEST_F(LaunchTest, LevelCallbackWritesTheSharedState) {
    AppDelegate& a = launch();
    ASSERT_TRUE(a.recorder.onLevel);
    a.recorder.onLevel(0.375F);
    EXPECT_FLOAT_EQ(a.state.level(), 0.375F);
}

TEST_F(LaunchTest, TrustPromptOnlyWhenSyntheticKeysCannotReachOtherPrograms) {
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        accessibility.trusted = trusted;
        accessibility.prompts = 0;
        launch();
        EXPECT_EQ(accessibility.prompts, trusted ? 0 : 1);
        letGo(app);
    }
}

TEST_F(LaunchTest, SettingsWritesAreAnsweredAfterTheWriterHasFinished) {
    AppDelegate& a = launch();
    clock.advance(loadTime);
    ASSERT_EQ(a.state.phase(), Phase::idle);

    // The reaction is queued: right after the write nothing has happened yet.
    store.setString(QStringLiteral("model"), QStringLiteral("precisao"));
    EXPECT_EQ(builder.builds().size(), 1);
    EXPECT_EQ(a.state.phase(), Phase::idle);
    settle();
    EXPECT_EQ(builder.builds(), (QStringList{turbo, precise}));
    EXPECT_EQ(a.state.phase(), Phase::loading);
    clock.advance(loadTime);
    EXPECT_EQ(a.state.phase(), Phase::idle);

    // A write that touches neither the model nor the shortcuts reloads and re-registers nothing.
    const int registrations = hotKeys.registerCalls;
    store.setReal(QStringLiteral("posX"), 10);
    settle();
    EXPECT_EQ(builder.builds().size(), 2);
    EXPECT_EQ(hotKeys.registerCalls, registrations);
}

TEST_F(LaunchTest, ShortcutSettingsTakeEffectThroughTheObserver) {
    launch();
    store.setBool(QStringLiteral("recordingShortcut"), true);
    settle();
    EXPECT_TRUE(hotKeys.registered().empty());

    store.setBool(QStringLiteral("recordingShortcut"), false);
    store.setInteger(QStringLiteral("mainKey"), 49);  // Space
    settle();
    ASSERT_EQ(registeredIds(), (std::vector<std::uint32_t>{Hotkey::comboId, Hotkey::commandId}));
    for (const auto& key : hotKeys.registered()) {
        if (key.id == Hotkey::comboId) {
            EXPECT_EQ(key.keyCode, 49U);
        }
    }
}

TEST_F(LaunchTest, FailedFirstLoadIsRetriedByTheNextSettingsWrite) {
    builder.failNext(Error::zuvo(7, QStringLiteral("sem rede")));
    AppDelegate& a = launch();
    clock.advance(loadTime);
    ASSERT_EQ(a.state.phase(), Phase::notice);
    ASSERT_EQ(a.state.message(), QStringLiteral("Erro ao carregar o modelo"));

    store.setBool(QStringLiteral("sounds"), false);
    settle();
    EXPECT_EQ(builder.builds().size(), 2);
    EXPECT_EQ(a.state.phase(), Phase::loading);
    clock.advance(loadTime);
    EXPECT_EQ(a.state.phase(), Phase::idle);
}

TEST_F(LaunchTest, FollowTimerMovesThePanelToThePointersScreenOnlyWhenTheSettingIsOn) {
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow);
        store.setBool(QStringLiteral("followCursor"), follow);
        screens.cursor = QPointF(900, 500);
        AppDelegate& a = launch();
        ASSERT_EQ(a.panel->homeScreen(), left);

        screens.cursor = QPointF(2500, 400);  // on the right-hand screen
        int ticks = 0;
        QObject::connect(a.followTimer.get(), &QTimer::timeout, a.followTimer.get(), [&] { ++ticks; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 5000));
        settle();
        EXPECT_EQ(a.panel->homeScreen(), follow ? right : left);
        letGo(app);
    }
}

TEST_F(LaunchTest, ScreenChangesRepositionThePanel) {
    store.setBool(QStringLiteral("followCursor"), false);
    AppDelegate& a = launch();
    ASSERT_EQ(a.panel->homeScreen(), left);
    const QPoint before = a.panel->pos();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);

    // The main screen grows: the panel moves to the new bottom centre.
    screens.list.front().frame = QRectF(0, 0, 2560, 1440);
    screens.list.front().visibleFrame = QRectF(0, 0, 2560, 1400);
    Q_EMIT screen->geometryChanged(screen->geometry());
    EXPECT_EQ(a.panel->pos(), before);  // not inside the notification
    settle();
    EXPECT_NE(a.panel->pos(), before);
    EXPECT_EQ(a.panel->homeScreen(), left);

    // Its screen goes away: the panel goes to the one that is left.
    screens.remove(left);
    Q_EMIT qGuiApp->screenRemoved(screen);
    settle();
    EXPECT_EQ(a.panel->homeScreen(), right);
    EXPECT_TRUE(QRectF(1920, 0, 1280, 1024).contains(QRectF(a.panel->pos(), a.panel->size())));
}

TEST_F(LaunchTest, ObserversAndTimerDoNothingOnceTheControllerIsGone) {
    launch();
    clock.advance(loadTime);  // the first load is over: only the reaction to the write is left
    QTimer* timer = app->followTimer.get();
    ASSERT_NE(timer, nullptr);
    store.setString(QStringLiteral("model"), QStringLiteral("precisao"));
    app.reset();
    settle();
    EXPECT_EQ(builder.builds().size(), 1);
    store.setString(QStringLiteral("model"), QStringLiteral("rapido"));
    Q_EMIT QGuiApplication::primaryScreen()->geometryChanged(QRect(0, 0, 10, 10));
    settle();
    EXPECT_EQ(builder.builds().size(), 1);
}

}  // namespace

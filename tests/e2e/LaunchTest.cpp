// The program's launch on the test desktop, and on a bare one: no window manager, no tray
// host, no sound server, no session bus (so no keyring) and no network.
#include "ZuvoProcess.h"
#include "support/DesktopDriver.h"
#include "support/RuntimeFolderStates.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <optional>

using namespace DesktopDriver;

namespace {

TEST(Launch, WelcomeCardShowsUntilBeginIsPressedAndNeverAgain) {
    TempDir dir;
    {
        ZuvoProcess first(dir.path());
        first.writeSettings({});
        ASSERT_TRUE(first.cacheParrotModel("Olá, este é um teste de ditado."));
        ASSERT_TRUE(first.start());
        // The floating button and the welcome card.
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindowSizes(first.pid()).size() == 2; }, 20000))
            << visibleWindowSizes(first.pid()).join(QLatin1Char(' ')).toStdString();
        const QString card =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(first.pid()), QStringLiteral("--name"), QStringLiteral("^Zuvo$")})
                .section(QLatin1Char('\n'), 0, 0);
        ASSERT_FALSE(card.isEmpty());
        // "Começar" has the focus once the card has revealed it; Return presses it.
        const bool welcomed = QTest::qWaitFor(
            [&] {
                xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), card});
                xdotool({QStringLiteral("key"), QStringLiteral("Return")});
                return first.settings().value(QStringLiteral("welcomed")).toBool();
            },
            20000);
        ASSERT_TRUE(welcomed);
        EXPECT_TRUE(QTest::qWaitFor([&] { return visibleWindowSizes(first.pid()) == QStringList{panelSize}; }, 10000));
        EXPECT_TRUE(first.stop());
    }
    ZuvoProcess second(dir.path());
    ASSERT_TRUE(second.start());
    // Once a dictation can start, the launch is over: the card would be up by now.
    const bool recording = second.startRecording(
        [] {
            xdotool({QStringLiteral("keydown"), keycode(altR)});
        },
        [] {
            xdotool({QStringLiteral("keyup"), keycode(altR)});
        });
    xdotool({QStringLiteral("keyup"), keycode(altR)});
    ASSERT_TRUE(recording);
    EXPECT_EQ(visibleWindowSizes(second.pid()), QStringList{panelSize});
    EXPECT_TRUE(second.stop());
}

// Whether the process shows its settings window.
bool showsSettings(qint64 pid) {
    return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(pid), QStringLiteral("--name"), QStringLiteral("^Ajustes do Zuvo$")})
                .trimmed()
                .isEmpty();
}

// Starts the program with the welcome card already closed and waits for its button alone.
bool startToPanel(ZuvoProcess& zuvo) {
    zuvo.writeSettings({{QStringLiteral("welcomed"), true}});
    return zuvo.cacheParrotModel("Olá, este é um teste de ditado.") && zuvo.start() &&
           QTest::qWaitFor([&] { return visibleWindowSizes(zuvo.pid()) == QStringList{panelSize}; }, 20000);
}

// Launches the program once more over `home` while `running` runs: the new launch ends with
// status 0 and the running copy shows its settings window. `adjust` changes the new launch's
// environment.
void expectLaunchOpensSettingsOf(const ZuvoProcess& running,
                                 const QString& home,
                                 const std::function<void(QProcessEnvironment&)>& adjust = {}) {
    ZuvoProcess again(home);
    if (adjust)
        adjust(again.environment());
    ASSERT_TRUE(again.start());
    EXPECT_EQ(again.waitForExit(20000), 0) << again.errors().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsSettings(running.pid()); }, 10000));
    EXPECT_TRUE(running.running());
}

TEST(Launch, ASecondLaunchOpensTheRunningCopysSettingsAndEnds) {
    TempDir dir;
    ZuvoProcess first(dir.path());
    ASSERT_TRUE(startToPanel(first));
    expectLaunchOpensSettingsOf(first, dir.path());
    EXPECT_TRUE(first.stop());
}

TEST(Launch, ALaunchAfterACrashStartsAsTheRunningCopy) {
    TempDir dir;
    ZuvoProcess crashed(dir.path());
    ASSERT_TRUE(startToPanel(crashed));
    crashed.kill();
    ZuvoProcess next(dir.path());
    ASSERT_TRUE(startToPanel(next));
    expectLaunchOpensSettingsOf(next, dir.path());
    EXPECT_TRUE(next.stop());
}

// Whatever state the runtime folder is in, a second launch finds the running copy.
TEST(Launch, ASecondLaunchFindsTheRunningCopyWhateverItsRuntimeFolder) {
    using RuntimeFolderStates::Trouble;
    for (const RuntimeFolderStates::Case& c : RuntimeFolderStates::cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ZuvoProcess first(dir.path());
        std::optional<SmallFileSystem> disk;
        RuntimeFolderStates::prepare(dir.file(QStringLiteral("run")), c.trouble, disk);
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(startToPanel(first));
        expectLaunchOpensSettingsOf(first, dir.path(), [&c](QProcessEnvironment& env) {
            if (c.trouble == Trouble::secondWithoutRuntimeDir)
                env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        });
        EXPECT_TRUE(first.stop());
    }
}

// Logging out sends SIGTERM: the program ends as its own "Sair do Zuvo" ends it, with what it
// wrote on disk, and not killed by the signal.
TEST(Launch, TheSessionsEndClosesTheProgramWithItsSettingsOnDisk) {
    TempDir dir;
    ZuvoProcess zuvo(dir.path());
    ASSERT_TRUE(startToPanel(zuvo));
    ASSERT_EQ(::kill(pid_t(zuvo.pid()), SIGTERM), 0);
    EXPECT_EQ(zuvo.waitForExit(10000), 0) << zuvo.errors().toStdString();
    EXPECT_EQ(zuvo.settings().value(QStringLiteral("recordingShortcut")), QJsonValue(false));
}

// Waits for the button to show `notice` (read off the screen).
bool buttonShows(ZuvoProcess& zuvo, const QString& dir, const QString& notice) {
    return QTest::qWaitFor([&] { return panelText(zuvo.pid(), dir).contains(notice); }, 40000);
}

TEST(Launch, SettingsThatCannotBeReadAreLeftAloneAndNoFirstRun) {
    TempDir dir;
    ZuvoProcess zuvo(dir.path());
    QDir().mkpath(zuvo.settingsPath());  // a folder where the file belongs
    ASSERT_TRUE(zuvo.cacheParrotModel("Olá, este é um teste de ditado."));
    ASSERT_TRUE(zuvo.start());
    EXPECT_TRUE(buttonShows(zuvo, dir.path(), QStringLiteral("Não consegui ler os ajustes")))
        << panelText(zuvo.pid(), dir.path()).toStdString();
    EXPECT_EQ(visibleWindowSizes(zuvo.pid()), QStringList{panelSize});  // no welcome card
    EXPECT_TRUE(zuvo.stop());
    EXPECT_TRUE(zuvo.errors().contains(QStringLiteral("Zuvo: não consegui ler os ajustes em ") + zuvo.settingsPath()))
        << zuvo.errors().toStdString();
    EXPECT_TRUE(QFileInfo(zuvo.settingsPath()).isDir());
    EXPECT_EQ(QDir(QFileInfo(zuvo.settingsPath()).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("settings.json")});
}

TEST(Launch, AFullDiskKeepsTheSettingsFileAndTheButtonSaysSo) {
    TempDir dir;
    ZuvoProcess zuvo(dir.path());
    SmallFileSystem disk(dir.file(QStringLiteral("config")));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a file system here";
    zuvo.writeSettings({{QStringLiteral("welcomed"), true}, {QStringLiteral("language"), QStringLiteral("en")}});
    QFile file(zuvo.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_TRUE(disk.fill());
    ASSERT_TRUE(zuvo.cacheParrotModel("Olá, este é um teste de ditado."));
    // The launch's first write already fails.
    ASSERT_TRUE(zuvo.start());
    EXPECT_TRUE(buttonShows(zuvo, dir.path(), QStringLiteral("Não consegui salvar os ajustes")))
        << panelText(zuvo.pid(), dir.path()).toStdString();
    EXPECT_TRUE(zuvo.stop());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // The system's reason, in English or in Qt's Portuguese wording.
    const QRegularExpression line(
        QRegularExpression::escape(QStringLiteral("Zuvo: não consegui salvar os ajustes em ") + zuvo.settingsPath()) +
        QStringLiteral(": (No space left on device|Não há mais espaço no dispositivo)"));
    EXPECT_TRUE(zuvo.errors().contains(line)) << zuvo.errors().toStdString();
}

// A display of its own, without window manager or tray host.
class BareDisplay {
public:
    BareDisplay() {
        xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (QTest::qWaitFor([&] { return xvfb_.canReadLine(); }, 10000))
            name_ = QLatin1Char(':') + QString::fromLatin1(xvfb_.readLine()).trimmed();
    }
    ~BareDisplay() {
        xvfb_.terminate();
        xvfb_.waitForFinished(5000);
    }
    const QString& name() const { return name_; }

private:
    QProcess xvfb_;
    QString name_;
};

class BareDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(display.name().isEmpty());
        QProcessEnvironment& env = zuvo.environment();
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + dir.file(QStringLiteral("no-pulse")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + dir.file(QStringLiteral("no-bus")));
        zuvo.writeSettings({{QStringLiteral("welcomed"), true}});
    }
    void keyOnBareDisplay(const QString& action) { xdotool({action, keycode(altR)}, zuvo.environment()); }

    BareDisplay display;
    TempDir dir;
    ZuvoProcess zuvo{dir.path()};
};

TEST_F(BareDesktop, MissingSoundServerTrayAndKeyringEndADictationWithANoticeOnly) {
    ASSERT_TRUE(zuvo.cacheParrotModel("Olá, este é um teste de ditado."));
    ASSERT_TRUE(zuvo.start());
    const QProcessEnvironment& env = zuvo.environment();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindowSizes(zuvo.pid(), env) == QStringList{panelSize}; }, 20000));
    // Presses while the model loads do nothing; once it is ready, a press finds no sound
    // server and the button says so, as soon as the key has been down alone for a moment.
    const QString notice = QStringLiteral("Não consegui abrir o microfone");
    bool noticed = false;
    for (int i = 0; i < 20 && !noticed; ++i) {
        keyOnBareDisplay(QStringLiteral("keydown"));
        noticed = QTest::qWaitFor([&] { return panelText(zuvo.pid(), dir.path(), env).contains(notice); }, 2000);
        keyOnBareDisplay(QStringLiteral("keyup"));
        QTest::qWait(300);
    }
    EXPECT_TRUE(noticed) << panelText(zuvo.pid(), dir.path(), env).toStdString();
    QTest::qWait(1000);
    EXPECT_TRUE(zuvo.running()) << zuvo.errors().toStdString();
    EXPECT_EQ(visibleWindowSizes(zuvo.pid(), env), QStringList{panelSize});
    EXPECT_TRUE(zuvo.stop());
}

TEST_F(BareDesktop, WithoutATrayARightClickOnTheButtonOffersTheMenuAndItsQuitEndsTheProgram) {
    ASSERT_TRUE(zuvo.cacheParrotModel("Olá, este é um teste de ditado."));
    ASSERT_TRUE(zuvo.start());
    const QProcessEnvironment& env = zuvo.environment();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindowSizes(zuvo.pid(), env) == QStringList{panelSize}; }, 20000));
    // The button sits centred 14 points above the bottom of the 1280 × 800 screen; this
    // point is inside it whether it shows the loading pill or the idle one.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("780"), QStringLiteral("click"),
             QStringLiteral("3")},
            env);
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleWindowSizes(zuvo.pid(), env).size() == 2; }, 10000))
        << visibleWindowSizes(zuvo.pid(), env).join(QLatin1Char(' ')).toStdString();
    // The menu's last item, from the keyboard: "Sair do Zuvo".
    xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")}, env);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !zuvo.running(); }, 10000));
}

TEST_F(BareDesktop, ModelThatCannotBeDownloadedIsRetriedAfterItsNotice) {
    ASSERT_TRUE(zuvo.start());
    const QString failure = QStringLiteral("Zuvo: falha ao carregar o modelo: ");
    // The first failure, then the retry when its notice has ended. Without name service a
    // download fails at once; a network that swallows packets takes the transfer time-out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return zuvo.errors().count(failure) >= 2; }, 180000))
        << zuvo.errors().toStdString();
    EXPECT_TRUE(zuvo.running());
    EXPECT_TRUE(zuvo.stop());
}

}  // namespace

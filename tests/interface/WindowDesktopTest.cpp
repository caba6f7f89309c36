// The program's windows under a real window manager (openbox on Xvfb): what the manager lets
// the user do with them, and that every opener brings a window back, minimised or not.
#include "Screenshot.h"
#include "SettingsWindowFixture.h"
#include "interface/SettingsView.h"
#include "support/DesktopDriver.h"

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace {

QString xprop(const QWidget* window, const char* property) {
    return DesktopDriver::run(QStringLiteral("xprop"),
                              {QStringLiteral("-id"), QString::number(window->winId()), QString::fromLatin1(property)});
}

// The active window as xdotool numbers it; empty while the window manager has none, which
// openbox lets happen for a moment when the focus moves (xdotool then fails): callers wait.
QString activeWindow() {
    QProcess process;
    process.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Notes every key press that reaches `target`.
class KeyPresses final : public QObject {
public:
    explicit KeyPresses(QObject* target) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            ++count;
        return false;
    }
};

class WindowDesktopTest : public SettingsWindowFixture {
protected:
    std::unique_ptr<AppDelegate> makeApp() {
        auto app = makeWithLogin();
        app->buildMainMenu();
        app->buildStatusItem();
        return app;
    }

    // Shown, mapped by the manager and holding the keyboard focus.
    static bool inFront(const QWidget* window) {
        return window->isVisible() && !window->isMinimized() && xprop(window, "WM_STATE").contains("Normal") &&
               activeWindow() == QString::number(window->winId());
    }
};

}  // namespace

TEST_F(WindowDesktopTest, MinimisedSettingsComeBackFromEitherMenu) {
    const QString ellipsis = QString(QChar(0x2026));
    auto app = makeApp();
    std::unique_ptr<QMenu> quick(app->buildQuickMenu());
    const std::vector<std::pair<const char*, QAction*>> openers{
        {"Ajustes…", item(app->statusItem->contextMenu(), QStringLiteral("Ajustes") + ellipsis)},
        {"Dicionário e mais ajustes…", item(quick.get(), QStringLiteral("Dicionário e mais ajustes") + ellipsis)},
    };
    for (const auto& [title, opener] : openers) {
        SCOPED_TRACE(title);
        ASSERT_NE(opener, nullptr);
        opener->trigger();
        QWidget* window = app->settingsWindow;
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return inFront(window); }, 5000));

        // Minimised the way a taskbar or a key binding does it: through the manager.
        DesktopDriver::xdotool({QStringLiteral("windowminimize"), QString::number(window->winId())});
        ASSERT_TRUE(QTest::qWaitFor([&] { return xprop(window, "WM_STATE").contains("Iconic"); }, 5000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window->isMinimized() && !window->windowHandle()->isExposed(); }, 5000));

        opener->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return inFront(window); }, 5000));
        EXPECT_EQ(app->settingsWindow, window);
    }
}

TEST_F(WindowDesktopTest, MenuShortcutsWorkWhileTheProgramHasTheKeyboardAndOnlyThen) {
    const QString ellipsis = QString(QChar(0x2026));
    auto app = makeApp();
    QMenu* status = app->statusItem->contextMenu();
    QAction* quit = item(status, QStringLiteral("Sair do Zuvo"));
    ASSERT_NE(quit, nullptr);
    ASSERT_NE(item(status, QStringLiteral("Ajustes") + ellipsis), nullptr);
    // Counted instead of ending the test's event loop.
    QObject::disconnect(quit, &QAction::triggered, app.get(), nullptr);
    QSignalSpy quits(quit, &QAction::triggered);

    // Typed into the settings window that has the keyboard.
    app->openSettings();
    QWidget* window = app->settingsWindow;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inFront(window); }, 5000));
    DesktopDriver::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits.size() == 1; }, 5000));
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));

    // Typed with the status menu open and no window of the program shown.
    status->popup(QPoint(300, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == status; }, 5000));
    // The menu has the keyboard once its grab is in place: until then a key typed on the
    // desktop goes elsewhere. Probed with Shift alone, which the menu takes but ignores.
    KeyPresses presses(status);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            DesktopDriver::xdotool({QStringLiteral("key"), QStringLiteral("shift")});
            return QTest::qWaitFor([&] { return presses.count > 0; }, 200);
        },
        5000));
    DesktopDriver::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+comma")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return inFront(window); }, 5000));
    EXPECT_FALSE(status->isVisible());
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));

    // Another program has the keyboard: the keys are its own, never taken from it.
    DesktopDriver::TextTarget target(QStringLiteral("alvo dos atalhos"));
    ASSERT_TRUE(target.window().ok());
    for (const char* keys : {"ctrl+q", "ctrl+comma", "x"})
        DesktopDriver::xdotool({QStringLiteral("key"), QString::fromLatin1(keys)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.text() == QStringLiteral("x"); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(quits.size(), 1);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowDesktopTest, WindowsAskForCloseButNeitherMinimiseNorMaximiseAndCanBeResized) {
    store.setStringList(QStringLiteral("history"), {QStringLiteral("um ditado")});
    auto app = makeApp();
    app->openSettings();
    app->openHistory();
    app->correctLast();
    for (QWidget* window : {app->settingsWindow.data(), app->historyWindow.data(), app->correctionWindow.data()}) {
        ASSERT_NE(window, nullptr);
        SCOPED_TRACE(window->windowTitle().toStdString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // What the program asks: the Motif hints' functions and decorations hold neither
        // minimise (0x8 / 0x20) nor maximise (0x10 / 0x40).
        const QStringList motif = xprop(window, "_MOTIF_WM_HINTS").section(QLatin1Char('='), 1).split(QLatin1Char(','));
        ASSERT_GE(motif.size(), 3) << xprop(window, "_MOTIF_WM_HINTS").toStdString();
        bool ok = false;
        const uint flags = motif[0].trimmed().toUInt(&ok, 16);
        const uint functions = motif[1].trimmed().toUInt(&ok, 16);
        const uint decorations = motif[2].trimmed().toUInt(&ok, 16);
        EXPECT_TRUE(flags & 0x1) << "functions are given";
        EXPECT_EQ(functions & 0x18, 0u) << std::hex << functions;
        EXPECT_EQ(decorations & 0x60, 0u) << std::hex << decorations;
        EXPECT_NE(functions & 0x20, 0u) << "closable";
        // What openbox makes of it: closable and resizable. It keeps its minimise and, for a
        // window that can be resized, its maximise commands whatever the hints say.
        ASSERT_TRUE(QTest::qWaitFor([&] { return xprop(window, "_NET_WM_ALLOWED_ACTIONS").contains("CLOSE"); }, 5000));
        const QString allowed = xprop(window, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_TRUE(allowed.contains(QLatin1String("_NET_WM_ACTION_RESIZE"))) << allowed.toStdString();
        window->close();
    }
}

// Run at 100 % and, as its own test, at 200 % (QT_SCALE_FACTOR=2 makes the 1920 × 1080 test
// screen 960 × 540 to the program, less than the settings form is high).
TEST_F(WindowDesktopTest, WindowsOpenInsideTheAvailableAreaAndTheSettingsScrollToTheirLastSection) {
    store.setStringList(QStringLiteral("history"), {QStringLiteral("um ditado")});
    auto app = makeApp();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QString scale = QString::number(qRound(QGuiApplication::primaryScreen()->devicePixelRatio() * 100));
    app->openSettings();
    app->openHistory();
    app->correctLast();
    const std::pair<QWidget*, const char*> windows[] = {
        {app->settingsWindow.data(), "settings"},
        {app->historyWindow.data(), "history"},
        {app->correctionWindow.data(), "correction"},
    };
    for (const auto& entry : windows) {
        QWidget* window = entry.first;
        ASSERT_NE(window, nullptr);
        SCOPED_TRACE(entry.second);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Framed by the window manager: the title bar is part of what must fit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry().top() < window->geometry().top(); }, 5000));
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " in " << area.width()
            << "x" << area.height();
        EXPECT_GT(window->maximumHeight(), window->height());
    }
    // A picture of each, in front of the others, for a person to look at.
    for (const auto& entry : windows) {
        entry.first->raise();
        entry.first->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return inFront(entry.first); }, 5000));
        QTest::qWait(100);  // painted
        saveScreenshot(grabScreen(entry.first->frameGeometry()),
                       QString::fromLatin1(entry.second) + QStringLiteral("-window-") + scale);
    }
    // The settings form at its end: the last section's editor is whole on screen.
    QWidget* settings = app->settingsWindow;
    app->historyWindow->close();
    app->correctionWindow->close();
    auto* view = settings->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    QPlainTextEdit* last = view->editor(QStringLiteral("replacements"));
    auto* form = view->findChild<QScrollArea*>();
    ASSERT_NE(form, nullptr);
    // Fully scrolled, once every level of the form has its final size.
    for (int pass = 0; pass < 12; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    form->verticalScrollBar()->setValue(form->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const QRect shown(last->mapToGlobal(QPoint(0, 0)), last->size());
    EXPECT_TRUE(area.contains(shown));
    const QRect inside(settings->mapToGlobal(QPoint(0, 0)), settings->size());
    EXPECT_TRUE(inside.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                        << shown.height() << " in " << inside.x() << "," << inside.y() << " "
                                        << inside.width() << "x" << inside.height();
    QTest::qWait(100);  // the scrolled form painted
    saveScreenshot(grabScreen(settings->frameGeometry()), QStringLiteral("settings-window-end-") + scale);
}

TEST_F(WindowDesktopTest, WelcomeCardShowsRoundCornersWithoutACompositor) {
    // A white window behind the card, so that what shows through its corners can be seen.
    QWidget backdrop;
    QPalette white = backdrop.palette();
    white.setColor(QPalette::Window, Qt::white);
    backdrop.setPalette(white);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

    // As the program builds it: the controller is given no window hints of its own.
    auto app = makeApp();
    ASSERT_EQ(app->services.windowHints, nullptr);
    app->showWelcome();
    QWidget* card = app->welcomeWindow;
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card));
    // Past the fade-in.
    QTest::qWait(700);
    const QRect frame = card->frameGeometry();
    const QImage shot = grabScreen(frame);
    saveScreenshot(shot, QStringLiteral("welcome-card-on-white"));
    const auto brightness = [&](int x, int y) { return qGray(shot.pixel(x, y)); };
    const int w = shot.width() - 1, h = shot.height() - 1;
    for (const QPoint corner : {QPoint(1, 1), QPoint(w - 1, 1), QPoint(1, h - 1), QPoint(w - 1, h - 1)})
        EXPECT_GT(brightness(corner.x(), corner.y()), 240) << corner.x() << "," << corner.y();
    // The card itself is there, light grey, with its dark title.
    EXPECT_GT(brightness(w / 2, 30), 200);
    EXPECT_LT(brightness(w / 2, 30), 250);
}

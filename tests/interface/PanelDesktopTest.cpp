// The floating panel on a real X11 desktop (Xvfb with openbox): a click on the button acts
// and leaves the keyboard focus with the user's window; the window manager keeps the panel
// on every workspace, above other windows, out of the taskbar.
#include "interface/BarView.h"
#include "interface/ClickHostingView.h"
#include "interface/FloatingPanel.h"
#include "platform/base/Scheduler.h"
#include "session/AppState.h"
#include "text/Settings.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Runs a desktop tool to completion and returns what it printed, trimmed.
QString run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(20000)) << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString activeWindow() {
    return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
}

// The window's position on the root window as the X server has it now.
QPoint serverPosition(const QWidget& window) {
    const QString shell = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                          QStringLiteral("--shell"), QString::number(window.winId())});
    QPoint at(-1, -1);
    for (const QString& line : shell.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("X=")))
            at.setX(line.mid(2).toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            at.setY(line.mid(2).toInt());
    }
    return at;
}

void movePointer(QPoint to) {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(to.x()), QString::number(to.y())});
}

class PanelDesktopTest : public ::testing::Test {
protected:
    PanelDesktopTest() {
        Settings::useStore(&store);
        Settings::registerDefaults();
        state.setPhase(Phase::idle);
    }
    ~PanelDesktopTest() override {
        Settings::useStore(nullptr);
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished(5000);
        }
    }

    // Starts a terminal and gives it the keyboard focus; returns its window id.
    QString focusAnotherWindow() {
        other.start(QStringLiteral("xterm"), {QStringLiteral("-class"), QStringLiteral("ZuvoFocusTarget"),
                                              QStringLiteral("-geometry"), QStringLiteral("60x10+40+40")});
        EXPECT_TRUE(other.waitForStarted(10000));
        const QString id =
            run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                            QStringLiteral("--class"), QStringLiteral("ZuvoFocusTarget")})
                .section(QLatin1Char('\n'), 0, 0);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        // The property can read empty for a moment after the switch.
        EXPECT_TRUE(QTest::qWaitFor([&] { return activeWindow() == id; }, 5000)) << activeWindow().toStdString();
        terminal = id;
        return id;
    }

    // The active window once the window manager has handled everything sent to it so far
    // (clicks included): it answers a move of the terminal only after those, and a focus
    // change they caused is made by then. It can leave the property empty for a moment
    // while it works, so an empty reading is read again, up to 5 s.
    QString settledActiveWindow() {
        nudge = nudge == 40 ? 41 : 40;
        run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), terminal,
                                        QString::number(nudge), QString::number(nudge)});
        QString active;
        (void)QTest::qWaitFor(
            [&] {
                active = activeWindow();
                return !active.isEmpty();
            },
            5000);
        return active;
    }

    DefaultsStore store;
    SystemScheduler clock;
    AppState state{clock.now()};
    QProcess other;
    QString terminal;
    int nudge = 40;
    int taps = 0;
};

TEST_F(PanelDesktopTest, AClickOnThePillLeavesTheFocusOnTheOtherWindow) {
    focusAnotherWindow();
    FloatingPanel panel(
        state, [this] { ++taps; }, [] {});
    panel.orderFrontRegardless();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(settledActiveWindow(), terminal);

    BarView* bar = panel.barView();
    // Where the server has the window, which Qt learns only from its events: on a loaded
    // machine the panel can still be on its way there when it is first exposed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return serverPosition(panel) == panel.geometry().topLeft(); }, 5000))
        << serverPosition(panel).x() << "," << serverPosition(panel).y();
    movePointer(bar->mapToGlobal(bar->pillRect().center().toPoint()));
    // Hovering counts while another window has the focus.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.hovering(); }, 5000));
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return taps == 1; }, 5000));
    // A right click reaches the button's own handler, and is no tap.
    int rightClicks = 0;
    bar->onSecondaryClick = [&] { ++rightClicks; };
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("3")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return rightClicks == 1; }, 5000));
    EXPECT_EQ(settledActiveWindow(), terminal);
    EXPECT_FALSE(panel.isActiveWindow());
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);

    movePointer(QPoint(5, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state.hovering(); }, 5000));
    EXPECT_EQ(taps, 1);
}

TEST_F(PanelDesktopTest, TheWholeHoverBandCountsAlthoughTheWindowIsCutToThePill) {
    FloatingPanel panel(
        state, [] {}, [] {});
    panel.orderFrontRegardless();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_FALSE(panel.translucent()) << "no compositor on the test display";
    movePointer(QPoint(15, 25));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.hovering(); }, 5000));

    // Inside the 200 × 48 band but beside the idle pill, where the window has no pixels.
    const QRectF band = panel.hostingView()->hoverArea();
    const QRectF pill = panel.barView()->pillRect();
    const QPoint besidePill = panel.mapToGlobal(QPointF(band.left() + 10, band.bottom() - 4).toPoint());
    ASSERT_FALSE(pill.contains(panel.mapFromGlobal(besidePill)));
    movePointer(besidePill);
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.hovering(); }, 5000));

    // Across the pill and back out of the band on the other side: still one hover, then none.
    movePointer(panel.mapToGlobal(pill.center().toPoint()));
    QTest::qWait(300);
    EXPECT_TRUE(state.hovering());
    movePointer(panel.mapToGlobal(QPointF(band.right() + 20, band.bottom() - 4).toPoint()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state.hovering(); }, 5000));
    movePointer(panel.mapToGlobal(QPointF(band.center().x(), band.top() - 10).toPoint()));
    QTest::qWait(300);
    EXPECT_FALSE(state.hovering());
}

TEST_F(PanelDesktopTest, TheWindowManagerKeepsItOnEveryWorkspaceAndOnTop) {
    FloatingPanel panel(
        state, [] {}, [] {});
    panel.orderFrontRegardless();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QString id = QString::number(panel.windowHandle()->winId());
    // openbox answers by rewriting the properties once it manages the window.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_DESKTOP")})
                .endsWith(QStringLiteral("= 4294967295"));
        },
        5000));
    const QString states = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")});
    for (const char* wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(states.contains(QLatin1String(wanted))) << wanted << " in " << states.toStdString();

    // No compositor runs here: the window is cut to the button so nothing shows black.
    EXPECT_FALSE(panel.translucent());
    const QString shape = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id, QStringLiteral("-shape")});
    const QRegularExpressionMatch extents =
        QRegularExpression(QStringLiteral("Window shape extents:\\s+(\\d+)x(\\d+)")).match(shape);
    ASSERT_TRUE(extents.hasMatch()) << shape.toStdString();
    const QRectF pill = panel.barView()->pillRect();
    EXPECT_NEAR(extents.captured(1).toDouble(), pill.width(), 2) << shape.toStdString();
    EXPECT_NEAR(extents.captured(2).toDouble(), pill.height(), 2) << shape.toStdString();
}

}  // namespace

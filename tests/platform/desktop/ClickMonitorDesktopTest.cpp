// Pointer presses seen on the real test desktop (Xvfb with openbox), whatever window takes
// them, numbered like the active window so that a click can be told to land in it.
#include "platform/desktop/ClickMonitor.h"
#include "platform/desktop/Workspace.h"
#include "support/DesktopDriver.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace DesktopDriver;

namespace {

// The window's middle, in root coordinates, from xdotool's geometry report.
QStringList middleOf(const QString& window) {
    const QString shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    int x = 0, y = 0, w = 0, h = 0;
    for (const QString& line : shell.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            x = value.toInt();
        else if (line.startsWith(QLatin1String("Y=")))
            y = value.toInt();
        else if (line.startsWith(QLatin1String("WIDTH=")))
            w = value.toInt();
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            h = value.toInt();
    }
    return {QString::number(x + w / 2), QString::number(y + h / 2)};
}

TEST(ClickMonitorDesktop, APressInTheActiveWindowCarriesItsNumberAndScrollingIsNoPress) {
    TextTarget first(QStringLiteral("zuvo-click-first"));
    TextTarget second(QStringLiteral("zuvo-click-second"));
    ASSERT_TRUE(first.window().ok() && second.window().ok());
    // Side by side, so that each one's middle is its own.
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), first.window().id(), QStringLiteral("100"),
             QStringLiteral("200")});
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), second.window().id(), QStringLiteral("700"),
             QStringLiteral("200")});
    X11Workspace workspace;
    X11ClickMonitor clicks;
    std::vector<std::uint32_t> pressed;
    ASSERT_TRUE(clicks.setHandler([&](std::uint32_t window) { pressed.push_back(window); }));

    ASSERT_TRUE(first.window().focus());
    const std::optional<std::uint32_t> firstTop = workspace.activeTopLevel();
    ASSERT_TRUE(firstTop);
    ASSERT_TRUE(second.window().focus());
    const std::optional<std::uint32_t> secondTop = workspace.activeTopLevel();
    ASSERT_TRUE(secondTop);
    EXPECT_NE(*firstTop, *secondTop);

    // Scrolling over the first window, then a click in it: only the click is reported.
    xdotool(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + middleOf(first.window().id()));
    xdotool({QStringLiteral("click"), QStringLiteral("4")});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pressed.empty(); }, 5000));
    EXPECT_EQ(pressed, std::vector<std::uint32_t>{*firstTop});
    // The click gave it the keyboard: it is the active window now, under the same number.
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace.activeTopLevel() == firstTop; }, 5000));

    xdotool(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + middleOf(second.window().id()));
    // The middle button (a right click would open the editor's menu, which grabs the pointer).
    xdotool({QStringLiteral("click"), QStringLiteral("2")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed.size() == 2; }, 5000));
    EXPECT_EQ(pressed.back(), *secondTop);
}

}  // namespace

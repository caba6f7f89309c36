// On a real X server with a tray host: the status item shows up in the tray, its menu and
// the gear's menu open on screen. Pictures go to $ZUVO_BINARY_DIR/screenshots/.
#include "ControllerFixture.h"
#include "Screenshot.h"
#include "support/DesktopDriver.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

namespace {

class TrayDesktopTest : public ControllerFixture {
protected:
    static void saveScreenArea(const QRect& area, const QString& name) { saveScreenshot(grabScreen(area), name); }

    // Lets the X server and the window manager catch up with what was just shown.
    static void settle() { QTest::qWait(300); }
};

}  // namespace

TEST_F(TrayDesktopTest, StatusItemSitsInTheTrayWithItsMenu) {
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
        << "the test environment starts a tray host";
    auto app = make();
    app->buildStatusItem();
    ASSERT_NE(app->statusItem, nullptr);
    EXPECT_TRUE(app->statusItem->isVisible());
    // Embedded by the host: the icon has a size (its place is the host's business).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->statusItem->geometry().isEmpty(); }, 10000));
    // The host sits in the top right corner, 200 × 24: the blue waveform must be drawn there.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect host(screen.right() - 199, 0, 200, 24);
    const auto bluePixels = [&] {
        const QImage shot = grabScreen(host);
        int count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                count += c.blue() > c.red() + 80 ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return bluePixels() > 40; }, 10000));
    saveScreenArea(host, QStringLiteral("tray-icon"));

    QMenu* menu = app->statusItem->contextMenu();
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(screen.right() - 300, 26));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    settle();
    saveScreenArea(menu->frameGeometry(), QStringLiteral("status-menu"));
    EXPECT_EQ(menu->actions().size(), 7);
    menu->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));

    // With the icon in a tray, the floating button's right click leaves the menu alone.
    app->showStatusMenuWithoutTray();
    QTest::qWait(200);
    EXPECT_FALSE(menu->isVisible());

    // A left click on the icon opens the same menu.
    const QPoint icon = app->statusItem->geometry().center();
    DesktopDriver::xdotool({QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
                            QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    menu->hide();
}

TEST_F(TrayDesktopTest, QuickMenuOpensWhereThePointerIs) {
    store.setString(QStringLiteral("lastTiming"), QStringLiteral("Última limpeza: 1,4 s (Claude)"));
    store.setDictionary(QStringLiteral("profiles"),
                        {{QStringLiteral("beta"), QString()}, {QStringLiteral("Alfa"), QString()}});
    store.setString(QStringLiteral("output"), QStringLiteral("es"));
    auto app = make(true);

    const QPoint at(700, 240);
    QCursor::setPos(at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == at; }, 5000));
    app->showQuickMenu();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(menu->pos(), at);

    // Open "Escrever em" the way a user would: the pointer comes to rest on it.
    QAction* heading = item(menu, QStringLiteral("Escrever em"));
    ASSERT_NE(heading, nullptr);
    menu->setActiveAction(heading);
    heading->menu()->popup(menu->mapToGlobal(menu->actionGeometry(heading).topRight()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(heading->menu()));
    settle();
    saveScreenArea(menu->frameGeometry().united(heading->menu()->frameGeometry()).adjusted(-8, -8, 8, 8),
                   QStringLiteral("quick-menu"));

    // The timing line is greyed; the chosen output carries the check mark.
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    for (const QAction* row : heading->menu()->actions())
        EXPECT_EQ(row->isChecked(), row->text() == QStringLiteral("Espanhol"));
    menu->close();
}

#include "Screenshot.h"
#include "interface/Welcome.h"
#include "support/VirtualScheduler.h"
#include "text/Settings.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QTest>

#include "support/FakeWindowHints.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class WelcomeTest : public ::testing::Test {
protected:
    // The launch defaults, as the card finds them on a first run.
    WelcomeTest() {
        Settings::useStore(&store);
        Settings::registerDefaults();
    }
    ~WelcomeTest() override { Settings::useStore(nullptr); }

    static int visibleCards() {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<WelcomeWindow*>(w) != nullptr && w->isVisible())
                ++count;
        }
        return count;
    }

    DefaultsStore store;
    VirtualScheduler clock;
};

}  // namespace

TEST_F(WelcomeTest, RevealsInFiveStagesFromItsAppearance) {
    int done = 0;
    WelcomeView view(store, clock, [&] { ++done; });
    // Nothing runs before the card is on screen.
    clock.advance(5s);
    EXPECT_EQ(view.stage(), 0);

    view.show();
    struct Step {
        std::chrono::milliseconds at;
        int stage;
    };
    const Step steps[] = {{149ms, 0},  {150ms, 1},  {699ms, 1},  {700ms, 2},  {1049ms, 2},
                          {1050ms, 3}, {1399ms, 3}, {1400ms, 4}, {1999ms, 4}, {2000ms, 5}};
    std::chrono::milliseconds elapsed{0};
    for (const Step& step : steps) {
        clock.advance(step.at - elapsed);
        elapsed = step.at;
        EXPECT_EQ(view.stage(), step.stage) << step.at.count() << " ms";
    }
    EXPECT_EQ(clock.pending(), 0U);
    EXPECT_EQ(done, 0);

    // Each element springs in once its stage has come, and settles within a second.
    clock.advance(1s);
    for (int element = 0; element < 6; ++element)
        EXPECT_NEAR(view.progress(element), 1.0, 0.002) << element;

    // Showing it again does not start a second reveal.
    view.hide();
    view.show();
    EXPECT_EQ(clock.pending(), 0U);
}

TEST_F(WelcomeTest, ElementsStayHiddenUntilTheirStage) {
    WelcomeView view(store, clock, [] {});
    view.show();
    clock.advance(700ms);  // icon, waveform and title
    // The icon's spring started 0.55 s ago and has overshot; the others have just begun.
    EXPECT_GT(view.progress(0), 1.0);
    EXPECT_EQ(view.progress(1), 0.0);
    clock.advance(340ms);
    for (int element : {0, 1, 2})
        EXPECT_GT(view.progress(element), 0.9) << element;
    for (int element : {3, 4, 5})
        EXPECT_EQ(view.progress(element), 0.0) << element;
}

TEST_F(WelcomeTest, FirstTipFollowsTheDictationShortcut) {
    WelcomeView view(store, clock, [] {});
    EXPECT_EQ(view.mainLabel(), QStringLiteral("Shift + Super + D"));
    store.setString(QStringLiteral("mainLabel"), QStringLiteral("Ctrl + Alt + Espaço"));
    EXPECT_EQ(view.mainLabel(), QStringLiteral("Ctrl + Alt + Espaço"));
}

TEST_F(WelcomeTest, ComecarMarksTheWelcomeDoneAndClosesTheCard) {
    Welcome welcome(store, clock);
    welcome.showWelcome();
    QPointer<WelcomeWindow> card = welcome.window();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(store.contains(QStringLiteral("welcomed")));

    QTest::mouseClick(card->view()->startButton(), Qt::LeftButton);
    EXPECT_TRUE(store.boolean(QStringLiteral("welcomed")));
    EXPECT_EQ(welcome.window(), nullptr);
    // Still fading out until 0.3 s after the press.
    clock.advance(299ms);
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    clock.advance(1ms);
    EXPECT_FALSE(card);

    // A second press during the fade only stores the flag again.
    store.setBool(QStringLiteral("welcomed"), false);
    welcome.closeWelcome();
    EXPECT_TRUE(store.boolean(QStringLiteral("welcomed")));
}

TEST_F(WelcomeTest, ReturnPressesComecar) {
    int done = 0;
    WelcomeWindow card(store, clock, [&] { ++done; });
    card.show();
    QApplication::setActiveWindow(&card);
    QTest::keyClick(&card, Qt::Key_Return);
    EXPECT_EQ(done, 1);
    QTest::keyClick(card.view()->startButton(), Qt::Key_Enter);
    EXPECT_EQ(done, 2);
}

TEST_F(WelcomeTest, EscPutsTheCardAwayWithoutMarkingItSeen) {
    Welcome welcome(store, clock);
    welcome.showWelcome();
    QPointer<WelcomeWindow> card = welcome.window();
    ASSERT_TRUE(card);
    QApplication::setActiveWindow(card);
    QTest::keyClick(card->view()->startButton(), Qt::Key_Escape);
    EXPECT_EQ(welcome.window(), nullptr);
    clock.advance(300ms);
    EXPECT_FALSE(card);
    // Not "Começar": the card comes back at the next start.
    EXPECT_FALSE(store.contains(QStringLiteral("welcomed")));
}

TEST_F(WelcomeTest, ShowingItAgainLeavesOneCard) {
    Welcome welcome(store, clock);
    welcome.showWelcome();
    QPointer<WelcomeWindow> first = welcome.window();
    welcome.showWelcome();
    QCoreApplication::processEvents();
    EXPECT_NE(welcome.window(), first.data());
    EXPECT_EQ(visibleCards(), 1);
    // A card shown again reveals itself from the start.
    EXPECT_EQ(welcome.window()->view()->stage(), 0);
    clock.advance(150ms);
    EXPECT_EQ(welcome.window()->view()->stage(), 1);
}

TEST_F(WelcomeTest, WaveformHeightsStayBetween8And30) {
    double lowest = 100;
    double highest = 0;
    for (double t = 0; t < 3; t += 0.01) {
        for (int i = 0; i < 9; ++i) {
            lowest = std::min(lowest, WelcomeView::barHeight(i, t));
            highest = std::max(highest, WelcomeView::barHeight(i, t));
        }
    }
    EXPECT_NEAR(lowest, 8.0, 0.05);
    EXPECT_NEAR(highest, 30.0, 0.05);
    // Neighbours are out of step: the wave travels along the row.
    EXPECT_NE(WelcomeView::barHeight(0, 1.0), WelcomeView::barHeight(1, 1.0));
}

TEST_F(WelcomeTest, Screenshot) {
    WelcomeWindow card(store, clock, [] {});
    card.show();
    clock.advance(4s);
    // The button's fade follows the display frames.
    const auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card.view()->startButton()->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fade->opacity() == 1.0; }, 5000));
    saveScreenshot(card, QStringLiteral("welcome"));
}

TEST_F(WelcomeTest, WithoutACompositorTheCardIsCutToItsRoundedShape) {
    FakeWindowHints hints;
    for (const bool compositor : {true, false}) {
        hints.compositor = compositor;
        Welcome welcome(store, clock, &hints);
        welcome.showWelcome();
        WelcomeWindow* card = welcome.window();
        ASSERT_NE(card, nullptr);
        // With a compositor the corners are transparent pixels; without one they are cut away.
        EXPECT_EQ(card->testAttribute(Qt::WA_TranslucentBackground), compositor);
        EXPECT_EQ(card->mask().isEmpty(), compositor);
        if (!compositor) {
            EXPECT_FALSE(card->mask().contains(QPoint(2, 2)));
            EXPECT_FALSE(card->mask().contains(QPoint(card->width() - 3, card->height() - 3)));
            EXPECT_TRUE(card->mask().contains(QPoint(card->width() / 2, 1)));
            EXPECT_TRUE(card->mask().contains(card->rect().center()));
        }
    }
}

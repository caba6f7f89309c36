// Where the floating panel goes: the placement rules on their own, then the panel itself
// on fake screens, dragged with a fake pointer.
#include "interface/BarView.h"
#include "interface/FloatingPanel.h"
#include "interface/PanelPlacement.h"
#include "session/AppState.h"
#include "text/Settings.h"

#include "support/FakeScreens.h"
#include "support/FakeWindowHints.h"
#include "support/MouseEvents.h"
#include "support/VirtualScheduler.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace PanelPlacement;

namespace {

// Width of the panel window in every case here: origin subtracts half of it, 280, from the clamped
// button centre to get the frame's left edge.
constexpr double panelWidth = 560;

// One origin case: a visible frame in bottom-up coordinates, the saved setting (custom flag,
// centre as a ratio of the visible width, height above the visible bottom) and the frame origin
// expected from them.
struct OriginCase {
    const char* name;
    Frame vf;
    SavedPosition saved;
    QPointF expected;
};

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, PlacesTheButtonAsSaved) {
    const OriginCase& c = GetParam();
    const QPointF o = origin(c.vf, panelWidth, c.saved);
    EXPECT_DOUBLE_EQ(o.x(), c.expected.x()) << c.name;
    EXPECT_DOUBLE_EQ(o.y(), c.expected.y()) << c.name;
}

// In bottom-up coordinates the visible area starts 70 above the screen's bottom, and its top is 70
// + 805 = 875, which is 25 below the full height of 900.
const Frame laptop{0, 70, 1440, 805};  // a bottom dock of 70, a menu bar of 25

// Worked through: centre = x + ratio × width, raised to at least x + 40 and then lowered to at
// most x + width − 40, and origin x = centre − 280; y = visible bottom + saved height, kept
// between that bottom and the top − 60. For example, ratio 0.25 gives centre 360 and x 80, and
// height 2000 gives 70 + 2000, capped at 875 − 60 = 815. With the flag off, the centre is the
// middle, 720, so x is 440 and y is 70 + 14 = 84. On the 60-wide frame the bounds are 140 and 120,
// and the upper one, applied last, wins: centre 120, x −160.
INSTANTIATE_TEST_SUITE_P(
    Placement,
    OriginTest,
    ::testing::Values(
        OriginCase{"default: bottom centre, 14 above the visible bottom", laptop, {false, 0.9, 500}, {440, 84}},
        OriginCase{"saved ratio and height", laptop, {true, 0.25, 100}, {80, 170}},
        OriginCase{"centre 10 from the right edge comes back 40 inside",
                   laptop,
                   {true, 1430.0 / 1440, 30},
                   {1120, 100}},
        OriginCase{"beyond the left edge: centre 40 inside", laptop, {true, -0.2, 30}, {-240, 100}},
        OriginCase{"higher than 60 below the top", laptop, {true, 0.5, 2000}, {440, 815}},
        OriginCase{"exactly 60 below the top stays", laptop, {true, 0.5, 745}, {440, 815}},
        OriginCase{"negative height rests on the visible bottom", laptop, {true, 0.5, -50}, {440, 70}},
        OriginCase{"narrower than 80: the right-hand bound wins", Frame{100, 0, 60, 500}, {true, 0.5, 0}, {-160, 0}},
        OriginCase{"a screen to the right, saved ratio", Frame{1440, 0, 1920, 1050}, {true, 0.5, 14}, {2120, 14}},
        OriginCase{"missing values read as 0: left bound", laptop, {true, 0, 0}, {-240, 70}}));

// A drop stores the button centre as a ratio of the chosen screen's visible width and the frame's
// y above that visible bottom. Frame {1150, 100}, for example, has centre 1430, so the ratio is
// 1430 / 1440 and the height is 100 − 70 = 30. A frame below the visible bottom gives a negative
// height: 20 − 70 = −50.
TEST(Drop, SavesRatioAndHeightOnTheScreenUnderTheButton) {
    // Each screen holds an id, a full frame and a visible frame, all bottom-up; the second lies to
    // the right, and its visible top is 30 short of its full 1080.
    const std::vector<Screen> screens = {{1, {0, 0, 1440, 900}, laptop},
                                         {2, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}}};
    struct Case {
        const char* name;
        Frame panel;
        quint64 screen;
        double x, y;
    };
    const Case cases[] = {
        {"centre 10 from the right edge", {1150, 100, 560, 190}, 1, 1430.0 / 1440, 30},
        {"on the second screen", {2000, 300, 560, 190}, 2, (2280.0 - 1440) / 1920, 300},
        // The probe is 20 above the bottom: a button half off the first screen's right edge
        // still counts for the screen its probe is on.
        {"probe decides between screens", {1439 - 280 + 2, 10, 560, 190}, 2, (1441.0 - 1440) / 1920, 10},
        {"below the visible bottom: negative height", {440, 20, 560, 190}, 1, 720.0 / 1440, -50},
    };
    for (const Case& c : cases) {
        // The third argument is a home screen and the fourth a main screen; they matter only when
        // the frame lies on no screen, as the next test shows.
        const auto d = drop(c.panel, screens, std::nullopt, screens[0]);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->screen.id, c.screen) << c.name;
        EXPECT_DOUBLE_EQ(d->x, c.x) << c.name;
        EXPECT_DOUBLE_EQ(d->y, c.y) << c.name;
    }
}

// A frame at 5000, 5000 is on neither screen, so drop takes the home screen (b, id 2) if one is
// given, else the main (a, id 1). With no screens and neither given, it returns no value.
TEST(Drop, OffEveryScreenFallsBackToHomeThenMainThenNothing) {
    const Screen a{1, {0, 0, 1440, 900}, laptop};
    const Screen b{2, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}};
    const Frame lost{5000, 5000, 560, 190};
    EXPECT_EQ(drop(lost, {a, b}, b, a)->screen.id, 2U);
    EXPECT_EQ(drop(lost, {a, b}, std::nullopt, a)->screen.id, 1U);
    EXPECT_FALSE(drop(lost, {}, std::nullopt, std::nullopt));
}

// The visible width here is 0.5, yet the ratio comes out as the plain distance (−230 + 280) − 10 =
// 40, as if it were divided by 1.
TEST(Drop, AVisibleFrameOfWidthOneOrLessCountsAsOne) {
    const Screen sliver{1, {0, 0, 100, 100}, {10, 0, 0.5, 100}};
    const auto d = drop(Frame{-230, 0, 560, 190}, {sliver}, std::nullopt, std::nullopt);
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(d->x, 50 - 10);
}

TEST(Drop, ThenPlaceRestoresTheSameFrame) {
    // Inside the bounds a drop and the next placement agree to the point.
    const Frame dropped{300.5, 222.25, 560, 190};
    // The drop gives ratio (300.5 + 280) / 1440 and height 222.25 − 70 = 152.25. No clamp applies,
    // so origin turns both back into 300.5 and 222.25.
    const auto d = drop(dropped, {{1, {0, 0, 1440, 900}, laptop}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(d);
    const QPointF o = origin(laptop, panelWidth, {true, d->x, d->y});
    EXPECT_NEAR(o.x(), dropped.x, 1e-9);
    EXPECT_NEAR(o.y(), dropped.y, 1e-9);
}

// Arguments are the connected screens, a home id and an optional main screen: a connected home id
// wins, then main, then the first in the list; an empty list gives no value.
TEST(RepositionTarget, HomeWhileConnectedElseMainElseFirst) {
    const Screen a{1, {}, {}}, b{2, {}, {}}, c{3, {}, {}};
    EXPECT_EQ(repositionTarget({a, b}, 2, a)->id, 2U);
    EXPECT_EQ(repositionTarget({a, b}, 3, b)->id, 2U);  // home gone: main
    EXPECT_EQ(repositionTarget({c, b}, 1, std::nullopt)->id, 3U);
    EXPECT_FALSE(repositionTarget({}, 1, std::nullopt));
}

// The constructor takes the primary screen's Qt rectangle; a Frame's y is the distance above that
// screen's bottom, y = 1080 − (qt.y + height). The default panel at Qt y 836 becomes 1080 − 1026 =
// 54; a screen above, at −1200, becomes 1080.
TEST(FlippedSpace, TurnsQtRectanglesUpsideDownAroundThePrimaryScreen) {
    const FlippedSpace space(QRectF(0, 0, 1920, 1080));
    struct Case {
        QRectF qt;
        Frame placed;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {{0, 0, 1920, 1040}, {0, 40, 1920, 1040}},        // a bottom panel of 40
        {{680, 836, 560, 190}, {680, 54, 560, 190}},      // the default panel frame
        {{1920, 0, 1280, 1024}, {1920, 56, 1280, 1024}},  // a smaller screen to the right
        {{0, -1200, 1920, 1200}, {0, 1080, 1920, 1200}},  // a screen above
    };
    for (const Case& c : cases) {
        EXPECT_EQ(space.frame(c.qt), c.placed);
        EXPECT_EQ(space.rect(c.placed), c.qt);
    }
    // point flips only y, 1080 − 1070 = 10, so applying it twice returns the input, even for a
    // point above the screen.
    EXPECT_EQ(space.point(QPointF(5, 1070)), QPointF(5, 10));
    EXPECT_EQ(space.point(space.point(QPointF(7, -3))), QPointF(7, -3));
}

// The panel itself on fake screens.
class PanelTest : public ::testing::Test {
protected:
    // The store and its defaults are in place before any panel exists, because a new panel reads
    // its saved position at construction, as the restart test relies on.
    PanelTest() {
        Settings::useStore(&store);
        Settings::registerDefaults();
        // A 1920 × 1080 screen with a bottom panel of 40; to its right a 1280 × 1024 one.
        primary = screens.add({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        // In bottom-up space this screen's bottom is 1080 − 1024 = 56 above the primary's bottom.
        second = screens.add({1920, 0, 1280, 1024}, {1920, 0, 1280, 1024});
    }
    ~PanelTest() override { Settings::useStore(nullptr); }

    // PanelServices hands the panel the fake screens, window hints and virtual clock in place of
    // the real ones; processEvents runs events posted during construction before a test reads the
    // panel.
    std::unique_ptr<FloatingPanel> makePanel() {
        auto panel = std::make_unique<FloatingPanel>(
            state, [this] { ++taps; }, [this] { ++gears; }, PanelServices{&screens, &hints, &clock});
        QCoreApplication::processEvents();
        return panel;
    }
    // Presses on the pill's centre, moves 8 points to start the drag (the panel follows the
    // pointer from there on), then `by` further in steps, and releases.
    void drag(FloatingPanel& panel, QPointF by) {
        BarView* bar = panel.barView();
        const QPointF start = bar->pillRect().center();
        sendMouse(bar, QEvent::MouseButtonPress, start);
        // screens.cursor is the global pointer the panel reads, while sendMouse carries positions
        // local to the bar; both move by the same amounts. The panel moves with the cursor's
        // change, which DoesNotFollowDuringADrag shows.
        screens.cursor += QPointF(8, 0);
        sendMouse(bar, QEvent::MouseMove, start + QPointF(8, 0));
        const QPointF from = screens.cursor;
        for (int step = 1; step <= 4; ++step) {
            screens.cursor = from + by * step / 4;
            sendMouse(bar, QEvent::MouseMove, start + QPointF(8, 0) + by * step / 4);
        }
        sendMouse(bar, QEvent::MouseButtonRelease, start + QPointF(8, 0) + by);
    }

    DefaultsStore store;
    FakeScreens screens;
    FakeWindowHints hints;
    VirtualScheduler clock;
    AppState state{clock.now()};
    quint64 primary = 0, second = 0;
    int taps = 0, gears = 0;
};

TEST_F(PanelTest, FirstLaunchSitsAtTheBottomCentreOfTheMainScreen) {
    auto panel = makePanel();
    // Centre 960 of the 1920-wide visible area gives x 680, and 14 above the 40-high bottom panel
    // gives y 54 bottom-up, which is Qt y 1080 − 54 − 190 = 836.
    EXPECT_EQ(panel->frame(), (Frame{680, 54, 560, 190}));
    EXPECT_EQ(panel->pos(), QPoint(680, 836));  // Qt's top-left: 14 above the bottom panel
    EXPECT_EQ(panel->homeScreen(), primary);
    EXPECT_EQ(panel->size(), QSize(560, 190));
}

TEST_F(PanelTest, ADropIsSavedAndRestoredAtTheNextLaunch) {
    auto panel = makePanel();
    screens.cursor = panel->mapToGlobal(panel->barView()->pillRect().center().toPoint());
    // The 8-point threshold move does not shift the panel, so it moves by exactly (−400, −300):
    // 680 − 400 = 280 and 836 − 300 = 536. The press turned into a drag, so no tap counts.
    drag(*panel, QPointF(-400, -300));
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(panel->pos(), QPoint(280, 536));
    EXPECT_TRUE(store.boolean(QStringLiteral("posCustom")));
    // posX is the centre, 280 + 280 = 560, over 1920; posY is the bottom-up y, 1080 − 536 − 190 =
    // 354, less the visible bottom 40, which leaves 314.
    EXPECT_DOUBLE_EQ(store.real(QStringLiteral("posX")), (280.0 + 280) / 1920);
    EXPECT_DOUBLE_EQ(store.real(QStringLiteral("posY")), 1080.0 - 536 - 190 - 40);

    panel.reset();
    // The new panel has only posCustom, posX and posY to go by, and lands on the same point.
    auto restarted = makePanel();
    EXPECT_EQ(restarted->pos(), QPoint(280, 536));
}

TEST_F(PanelTest, ADropNearTheEdgeIsClampedAtTheNextPlacementOnly) {
    auto panel = makePanel();
    screens.cursor = QPointF(960, 1000);
    // Centre 10 from the right edge of the main screen.
    drag(*panel, QPointF(1910 - 960, 0));
    EXPECT_EQ(panel->frame().midX(), 1910);
    EXPECT_DOUBLE_EQ(store.real(QStringLiteral("posX")), 1910.0 / 1920);
    panel->reposition();
    EXPECT_EQ(panel->frame().midX(), 1920 - 40);
}

TEST_F(PanelTest, FollowsThePointerToAnotherScreenAndBack) {
    store.setBool(QStringLiteral("posCustom"), true);
    store.setReal(QStringLiteral("posX"), 0.5);
    store.setReal(QStringLiteral("posY"), 100);
    auto panel = makePanel();
    const Frame home = panel->frame();

    screens.cursor = QPointF(100, 100);  // still on the home screen
    panel->followCursor();
    EXPECT_EQ(panel->frame(), home);

    screens.cursor = QPointF(2500, 500);
    panel->followCursor();
    EXPECT_EQ(panel->homeScreen(), second);
    // The saved ratio and height apply to the new screen: centre 1920 + 1280 / 2 = 2560 gives x
    // 2280, and y is its visible bottom 56 plus the saved 100.
    EXPECT_EQ(panel->frame(), (Frame{1920 + 640 - 280, 56 + 100, 560, 190}));

    screens.cursor = QPointF(-50, -50);  // on no screen
    // A pointer on no screen leaves the home screen unchanged.
    panel->followCursor();
    EXPECT_EQ(panel->homeScreen(), second);

    screens.cursor = QPointF(10, 10);
    panel->followCursor();
    EXPECT_EQ(panel->frame(), home);
}

TEST_F(PanelTest, DoesNotFollowDuringADrag) {
    auto panel = makePanel();
    BarView* bar = panel->barView();
    const QPointF start = bar->pillRect().center();
    screens.cursor = QPointF(960, 1000);
    sendMouse(bar, QEvent::MouseButtonPress, start);
    // The first movement past the threshold only notes where the drag began.
    sendMouse(bar, QEvent::MouseMove, start + QPointF(10, 0));
    EXPECT_EQ(panel->frame().x, 680);
    screens.cursor = QPointF(2500, 1000);
    // The panel follows the cursor's change from 960 to 2500, not the 10-point local step, so x
    // becomes 680 + 1540 with no clamp while dragging. followCursor has no effect until release,
    // and only the release changes the home screen.
    sendMouse(bar, QEvent::MouseMove, start + QPointF(20, 0));
    const Frame dragged = panel->frame();
    EXPECT_EQ(dragged.x, 680 + 1540);  // crossed onto the second screen, unclamped
    panel->followCursor();
    EXPECT_EQ(panel->frame(), dragged);
    EXPECT_EQ(panel->homeScreen(), primary);
    sendMouse(bar, QEvent::MouseButtonRelease, start + QPointF(20, 0));
    EXPECT_EQ(panel->homeScreen(), second);
}

TEST_F(PanelTest, AVanishedHomeScreenSendsThePanelToTheMainScreen) {
    auto panel = makePanel();
    screens.cursor = QPointF(2500, 500);
    panel->followCursor();
    ASSERT_EQ(panel->homeScreen(), second);
    screens.remove(second);
    // The home screen is gone, so reposition falls back to the main screen and the default
    // bottom-centre frame.
    panel->reposition();
    EXPECT_EQ(panel->homeScreen(), primary);
    EXPECT_EQ(panel->frame(), (Frame{680, 54, 560, 190}));
}

TEST_F(PanelTest, WithNoScreenNothingMovesAndNothingIsSaved) {
    screens.remove(primary);
    screens.remove(second);
    auto panel = makePanel();
    EXPECT_FALSE(panel->homeScreen());
    const QPoint before = panel->pos();
    // With no screen the panel has no home. Its Qt position survives reposition, followCursor and
    // a drag, and no position key is written.
    panel->reposition();
    panel->followCursor();
    EXPECT_EQ(panel->pos(), before);
    drag(*panel, QPointF(50, 0));
    EXPECT_FALSE(store.contains(QStringLiteral("posX")));
    EXPECT_FALSE(store.boolean(QStringLiteral("posCustom")));
}

TEST_F(PanelTest, ResetAfterADropReturnsToTheBottomCentre) {
    auto panel = makePanel();
    screens.cursor = QPointF(960, 1000);
    drag(*panel, QPointF(-300, -300));
    // Clearing posCustom alone brings back the default frame; posX stays in the store but is not
    // used.
    store.setBool(QStringLiteral("posCustom"), false);
    panel->reposition();
    EXPECT_EQ(panel->frame(), (Frame{680, 54, 560, 190}));
    EXPECT_TRUE(store.contains(QStringLiteral("posX")));
}

TEST_F(PanelTest, WithoutACompositorTheWindowIsCutToTheButton) {
    // Without a compositor the mask covers the pill only, so the corner and the point (280, 100)
    // fall outside. With one, the window is translucent and has no mask.
    hints.compositor = false;
    auto opaque = makePanel();
    EXPECT_FALSE(opaque->translucent());
    const QRegion mask = opaque->mask();
    EXPECT_TRUE(mask.contains(opaque->barView()->pillRect().center().toPoint()));
    EXPECT_FALSE(mask.contains(QPoint(5, 5)));
    EXPECT_FALSE(mask.contains(QPoint(280, 100)));

    hints.compositor = true;
    auto clear = makePanel();
    EXPECT_TRUE(clear->translucent());
    EXPECT_TRUE(clear->mask().isEmpty());
    EXPECT_TRUE(clear->testAttribute(Qt::WA_TranslucentBackground));
}

TEST_F(PanelTest, NeverTakesFocusAndStaysOnTop) {
    auto panel = makePanel();
    const Qt::WindowFlags flags = panel->windowFlags();
    for (Qt::WindowType flag :
         {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    // orderFrontRegardless asks the window hints for sticky placement once, which the fake counts.
    panel->orderFrontRegardless();
    EXPECT_EQ(hints.stickyRequests, 1);
}

}  // namespace

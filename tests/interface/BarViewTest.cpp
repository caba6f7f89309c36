// The floating button's view: sizes per phase, hit areas, bubble, level bars, loading label,
// animations and the rule that an idle button draws nothing on a timer.
#include "interface/BarContent.h"
#include "interface/BarSymbols.h"
#include "interface/BarView.h"
#include "session/AppState.h"
#include "text/Settings.h"

#include "support/MouseEvents.h"
#include "support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QHelpEvent>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Points the settings at a memory store for as long as it lives.
struct StoreInUse {
    // Defaults are registered into the memory store before any BarView reads the settings, and the
    // destructor detaches the store again.
    explicit StoreInUse(DefaultsStore& store) {
        Settings::useStore(&store);
        Settings::registerDefaults();
    }
    ~StoreInUse() { Settings::useStore(nullptr); }
};

class BarViewTest : public ::testing::Test {
protected:
    BarViewTest() {
        // 560×190 is the panel size that the pill's placement tests below measure against: a
        // bottom edge at 190 and a centre at 280.
        bar.resize(560, 190);
        show(Phase::idle);
    }

    // Lets the view take in the state's changes and finish every transition.
    void settle() {
        QCoreApplication::processEvents();
        clock.advance(2s);
    }
    void show(Phase phase, bool hovering = false) {
        state.setPhase(phase);
        state.setHovering(hovering);
        settle();
    }
    void click(QPointF at, QPointF moveBy = {}) {
        // With moveBy zero, no move event is sent and the release lands on the press point.
        sendMouse(&bar, QEvent::MouseButtonPress, at);
        if (!moveBy.isNull())
            sendMouse(&bar, QEvent::MouseMove, at + moveBy);
        sendMouse(&bar, QEvent::MouseButtonRelease, at + moveBy);
    }

    DefaultsStore store;
    // Member order matters. The store is in use before `bar` is built, and because members are
    // destroyed in reverse order, it is detached only after `bar` is gone.
    StoreInUse inUse{store};
    // Time stands still unless a test advances this clock; both the state and the view read it.
    VirtualScheduler clock;
    AppState state{clock.now()};
    int taps = 0, gears = 0, dragChanges = 0, dragEnds = 0;
    // Each callback only counts, so a test checks which gesture the view recognised by comparing
    // counters.
    BarView bar{state, [this] { ++taps; }, [this] { ++gears; }, [this] { ++dragChanges; }, [this] { ++dragEnds; },
                clock};
};

TEST_F(BarViewTest, PillSizePerPhaseRestsOnTheBottomCentre) {
    struct Case {
        Phase phase;
        bool hovering;
        double width, height;
    };
    // Widths from the content: five idle bars of 2.5 with gaps of 2.5 = 22.5; the gear's
    // padded 19 after a gap of 8; the loading frame 34 + 10 + 236; the dot 8 + 8 + nine bars
    // of 3 with gaps of 3 = 67; plus the horizontal padding on both sides.
    const Case cases[] = {
        {Phase::idle, false, 22.5 + 2 * 9, 18},    {Phase::idle, true, 22.5 + 8 + 19 + 2 * 12, 24},
        {Phase::loading, false, 280 + 2 * 16, 34}, {Phase::recording, false, 67 + 2 * 16, 34},
        {Phase::recording, true, 67 + 2 * 16, 34},  // hovering changes nothing outside idle
        {Phase::processing, true, -1, 34},         {Phase::notice, false, -1, 34},
    };
    // Worked widths: idle 22.5 + 18 = 40.5; hovered idle 22.5 + 8 + 19 + 24 = 73.5; loading 280 +
    // 32 = 312; recording 67 + 32 = 99. The pill always sits at the panel's bottom, centred at x
    // 280.
    for (const Case& c : cases) {
        show(c.phase, c.hovering);
        const QRectF pill = bar.pillRect();
        // A width of -1 marks cases whose width is not checked; only the height and the placement
        // are.
        if (c.width > 0) {
            EXPECT_DOUBLE_EQ(pill.width(), c.width) << static_cast<int>(c.phase) << c.hovering;
        }
        EXPECT_DOUBLE_EQ(pill.height(), c.height) << static_cast<int>(c.phase) << c.hovering;
        EXPECT_DOUBLE_EQ(pill.bottom(), 190);
        EXPECT_DOUBLE_EQ(pill.center().x(), 280);
        // The gear has a hit area only in hovered idle; every other case gives an empty rect.
        EXPECT_EQ(bar.gearRect().isEmpty(), c.phase != Phase::idle || !c.hovering);
    }
}

TEST_F(BarViewTest, ANoteForAHeldKeyShowsOverThePhaseUntilItIsCleared) {
    const QString note = QStringLiteral("Ainda escrevendo o ditado anterior");
    // The expected width is the note's advance in the label font plus 16 of padding on each side,
    // independent of the phase beneath.
    const double noteWidth = QFontMetricsF(BarContent::labelFont()).horizontalAdvance(note) + 2 * 16;
    for (const Phase phase : {Phase::processing, Phase::idle, Phase::loading}) {
        SCOPED_TRACE(static_cast<int>(phase));
        show(phase);
        const QRectF before = bar.pillRect();
        state.setHeldNote(note);
        settle();
        EXPECT_NEAR(bar.pillRect().width(), noteWidth, 0.01);
        EXPECT_DOUBLE_EQ(bar.pillRect().height(), 34);
        EXPECT_EQ(state.phase(), phase);
        state.setHeldNote(QString());
        settle();
        // Clearing the note must give back the exact pill of the phase, not merely one of similar
        // size.
        EXPECT_EQ(bar.pillRect(), before);
    }
}

TEST_F(BarViewTest, ClicksGearClicksAndDragsReachTheirCallbacks) {
    struct Case {
        const char* name;
        bool hovering;
        QPointF (*where)(const BarView&);
        QPointF move;
        int taps, gears, dragChanges, dragEnds;
    };
    auto pillCentre = [](const BarView& b) { return b.pillRect().center(); };
    // 12 is the hovered idle padding, and 11 lands near the middle of the 22.5-wide group of bars.
    auto bars = [](const BarView& b) { return b.pillRect().topLeft() + QPointF(12 + 11, b.pillRect().height() / 2); };
    auto gear = [](const BarView& b) { return b.gearRect().center(); };
    auto gearPadding = [](const BarView& b) { return b.gearRect().topLeft() + QPointF(1, 1); };
    auto capsuleCorner = [](const BarView& b) { return b.pillRect().topLeft() + QPointF(1, 1); };
    auto aboveThePill = [](const BarView& b) { return b.pillRect().center() - QPointF(0, 30); };
    // Captureless lambdas convert to the plain function pointer `where`. A 4,4 slip, about 5.7
    // points, is still a tap, while a straight 6-point move drags. A point one inside the top-left
    // corner lies within the bounding rect but outside the rounded end.
    const Case cases[] = {
        {"tap on the pill", false, pillCentre, {}, 1, 0, 0, 0},
        {"tap on the hovered pill's bars", true, bars, {}, 1, 0, 0, 0},
        {"a small slip is still a tap", false, pillCentre, {4, 4}, 1, 0, 0, 0},
        {"gear", true, gear, {}, 0, 1, 0, 0},
        {"the gear's padding counts", true, gearPadding, {}, 0, 1, 0, 0},
        {"6 points is a drag", false, pillCentre, {6, 0}, 0, 0, 1, 1},
        {"a drag that starts on the gear", true, gear, {0, -8}, 0, 0, 1, 1},
        {"outside the capsule's rounded end", false, capsuleCorner, {}, 0, 0, 0, 0},
        {"transparent panel area", false, aboveThePill, {}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        show(Phase::idle, c.hovering);
        // Counters are reset per case, so each case's counts stand alone.
        taps = gears = dragChanges = dragEnds = 0;
        click(c.where(bar), c.move);
        EXPECT_EQ(taps, c.taps) << c.name;
        EXPECT_EQ(gears, c.gears) << c.name;
        EXPECT_EQ(dragChanges, c.dragChanges) << c.name;
        EXPECT_EQ(dragEnds, c.dragEnds) << c.name;
    }
}

TEST_F(BarViewTest, EveryMovementOfADragIsReported) {
    const QPointF start = bar.pillRect().center();
    sendMouse(&bar, QEvent::MouseButtonPress, start);
    for (double x : {2.0, 5.0, 7.0, 20.0, 40.0})
        sendMouse(&bar, QEvent::MouseMove, start + QPointF(x, 0));
    sendMouse(&bar, QEvent::MouseButtonRelease, start + QPointF(40, 0));
    // Of the moves at 2, 5, 7, 20 and 40, the first two stay under the 6-point drag distance, so
    // only the last three are reported.
    EXPECT_EQ(dragChanges, 3);
    EXPECT_EQ(dragEnds, 1);
    EXPECT_EQ(taps, 0);
}

TEST_F(BarViewTest, TheBubbleShowsLiveTextWhileRecordingOnly) {
    struct Case {
        Phase phase;
        const char* liveText;
        bool shown;
    };
    const Case cases[] = {
        {Phase::recording, "", false},           {Phase::recording, "olá mundo", true},
        {Phase::processing, "olá mundo", false},  // the text stays, the bubble goes
        {Phase::idle, "olá mundo", false},       {Phase::notice, "olá mundo", false},
    };
    for (const Case& c : cases) {
        state.setLiveText(QString::fromUtf8(c.liveText));
        show(c.phase);
        const QRectF bubble = bar.bubbleRect();
        EXPECT_EQ(!bubble.isEmpty(), c.shown) << static_cast<int>(c.phase) << c.liveText;
        if (c.shown) {
            EXPECT_EQ(bar.bubbleText(), QString::fromUtf8(c.liveText));
            // 520 wide from x 20 leaves 20 on each side of the 560 panel, and the bubble floats 8
            // above the pill.
            EXPECT_DOUBLE_EQ(bubble.width(), 520);
            EXPECT_DOUBLE_EQ(bubble.left(), 20);
            EXPECT_DOUBLE_EQ(bubble.bottom(), bar.pillRect().top() - 8);
        }
    }
}

TEST_F(BarViewTest, ALongLiveTextKeepsItsNewestWordsInFiveLines) {
    QStringList words;
    for (int i = 1; i <= 120; ++i)
        words << QStringLiteral("palavra%1").arg(i);
    state.setLiveText(words.join(QLatin1Char(' ')));
    show(Phase::recording);
    const QString shown = bar.bubbleText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("palavra119 palavra120")));
    EXPECT_FALSE(shown.contains(QStringLiteral("palavra1 ")));
    const QFont font = BarContent::systemFont(13);
    EXPECT_EQ(BarContent::lineCount(shown, font, 492), 5);
    // As much as fits: one more character would need a sixth line.
    const int cut = static_cast<int>(words.join(QLatin1Char(' ')).size() - (shown.size() - 1));
    EXPECT_GT(BarContent::lineCount(QStringLiteral("…") + words.join(QLatin1Char(' ')).mid(cut - 1), font, 492), 5);
    EXPECT_NEAR(bar.bubbleRect().height(), 5 * QFontMetricsF(font).height() + 20, 5);

    // Line feeds count as lines too.
    state.setLiveText(QStringLiteral("um\ndois\ntrês\nquatro\ncinco\nseis\nsete"));
    settle();
    // Seven lines keep the newest five, and the ellipsis joins the first kept line.
    EXPECT_EQ(bar.bubbleText(), QStringLiteral("…três\nquatro\ncinco\nseis\nsete"));
}

TEST_F(BarViewTest, LevelBarsFollowTheLevelWithAShortEaseOut) {
    show(Phase::recording);
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(bar.levelBarHeight(i), 4);
    state.setLevel(1.0F);
    QCoreApplication::processEvents();
    clock.advance(40ms);
    // Halfway through the 0.08 s the ease-out is past the halfway height.
    EXPECT_GT(bar.levelBarHeight(3), 14);
    EXPECT_LT(bar.levelBarHeight(3), 24);
    clock.advance(40ms);
    // Each bar's height is level × 20 × its factor + 4. Bar 0 uses 0.45, giving 13, and bar 4 uses
    // 0.8, giving 20.
    const double atFull[] = {13, 18, 22, 24, 20, 24, 22, 18, 13};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(bar.levelBarHeight(i), atFull[i], 1e-9) << i;
    EXPECT_DOUBLE_EQ(BarContent::barHeight(4, 0.5F), 0.5 * 20 * 0.8 + 4);
    EXPECT_DOUBLE_EQ(BarContent::barHeight(0, 2.0F), 2 * 20 * 0.45 + 4);  // not clamped
}

TEST_F(BarViewTest, LoadingLabelAndOpacityFollowTheClock) {
    show(Phase::loading);
    state.setLoadingSince(clock.now());
    struct Sample {
        std::chrono::milliseconds at;
        QString text;
        double opacity;
    };
    const auto& lines = BarContent::loadingLines();
    const Sample samples[] = {
        {350ms, BarContent::preparingLine, 0.5},
        {2000ms, BarContent::preparingLine, 1.0},
        {4990ms, BarContent::preparingLine, 1.0},
        {5000ms, lines[0], 0.0},
        {9100ms, lines[1], 0.99},
        {15600ms, lines[2], 0.397},
        {16000ms, lines[0], 0.40},
    };
    // Each sample advances by the difference, so s.at is measured from the loading start.
    auto elapsed = 0ms;
    for (const Sample& s : samples) {
        clock.advance(s.at - elapsed);
        elapsed = s.at;
        const BarContent::LoadingLabel label = bar.loadingLabel();
        EXPECT_EQ(label.text, s.text) << s.at.count();
        EXPECT_NEAR(label.opacity, s.opacity, 0.005) << s.at.count();
    }
    // A start later than now: the first line, invisible.
    state.setLoadingSince(clock.now() + 1s);
    // A start in the future, and likewise a NaN elapsed time, gives opacity 0, not a negative or
    // undefined one.
    EXPECT_EQ(bar.loadingLabel(), (BarContent::LoadingLabel{BarContent::preparingLine, 0}));
    EXPECT_EQ(BarContent::loadingLabel(std::nan("")).opacity, 0);
}

TEST(BarContentTest, EveryLoadingLineFitsItsFrameWhole) {
    using BarContent::Size::loadingLabelWidth;
    const QFont fitted = BarContent::loadingFont();
    const QFontMetricsF metrics(fitted);
    QStringList lines{BarContent::preparingLine};
    for (const QString& line : BarContent::loadingLines())
        lines << line;
    double widest = 0;
    for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), loadingLabelWidth) << line.toStdString();
        EXPECT_EQ(metrics.elidedText(line, Qt::ElideRight, loadingLabelWidth), line);
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    // As large as fits, and never larger than the other labels.
    EXPECT_LE(fitted.pixelSize(), BarContent::labelFont().pixelSize());
    if (fitted.pixelSize() < BarContent::labelFont().pixelSize()) {
        QFont larger = fitted;
        larger.setPixelSize(fitted.pixelSize() + 1);
        // lines[0] is the preparing line, so lines[1] to lines[3] are the first three cycling
        // lines; at one pixel larger, at least one of them must overflow the frame.
        EXPECT_GT(std::max({QFontMetricsF(larger).horizontalAdvance(lines[2]),
                            QFontMetricsF(larger).horizontalAdvance(lines[1]),
                            QFontMetricsF(larger).horizontalAdvance(lines[3])}),
                  loadingLabelWidth);
    }
    std::printf("loading label: %d px, widest line %.1f of %.0f\n", fitted.pixelSize(), widest, loadingLabelWidth);
}

TEST_F(BarViewTest, LoadingBarsAndGlowComeFromTheClock) {
    struct Case {
        int index;
        double t, height;
    };
    // At rest the height is 5; at a crest it is 13 + 5 = 18.
    const Case cases[] = {{0, 0, 5}, {0, M_PI / 4.8, 18}, {2, 0, std::abs(std::sin(1.3)) * 13 + 5}};
    for (const Case& c : cases)
        EXPECT_NEAR(BarContent::loadingBarHeight(c.index, c.t), c.height, 1e-9);
    EXPECT_NEAR(BarContent::glowAngle(4.5), 0, 1e-9);  // one turn every 4.5 s
    // A quarter of the 4.5 s turn, 1.125 s, is 90 degrees.
    EXPECT_NEAR(BarContent::glowAngle(1.125), 90, 1e-9);
}

TEST_F(BarViewTest, TheBadgeShowsTheTranslationTarget) {
    struct Case {
        const char* output;
        const char* badge;
    };
    const Case cases[] = {{"same", ""}, {"en", "→ EN"}, {"es", "→ ES"}};
    const double plain = bar.pillRect().width();
    for (const Case& c : cases) {
        store.setString(QStringLiteral("output"), QString::fromUtf8(c.output));
        settle();
        const QString badge = QString::fromUtf8(c.badge);
        EXPECT_EQ(BarContent::badgeText(QString::fromUtf8(c.output)), badge);
        // A translation badge adds a gap of 8 plus its text in 10-pixel bold; "same" adds nothing.
        const double extra =
            badge.isEmpty() ? 0 : 8 + QFontMetricsF(BarContent::systemFont(10, QFont::Bold)).horizontalAdvance(badge);
        EXPECT_NEAR(bar.pillRect().width(), plain + extra, 1e-9) << c.output;
    }
}

TEST_F(BarViewTest, ANoticeStaysOnOneLineInsideThePanel) {
    state.setMessage(QStringLiteral("Curto"));
    show(Phase::notice);
    const double shortWidth = bar.pillRect().width();
    state.setMessage(QString(300, QLatin1Char('m')));
    settle();
    // A long message widens the pill but never past the 560 panel, and it stays one line, 34 high.
    EXPECT_GT(bar.pillRect().width(), shortWidth);
    EXPECT_LE(bar.pillRect().width(), 560);
    EXPECT_DOUBLE_EQ(bar.pillRect().height(), 34);
}

TEST_F(BarViewTest, PhaseChangesSpringAndHoverEasesOut) {
    state.setPhase(Phase::recording);
    QCoreApplication::processEvents();
    clock.advance(50ms);
    // 50 ms into the spring, the height lies between idle's 18 and recording's 34.
    EXPECT_GT(bar.pillRect().height(), 18);
    EXPECT_LT(bar.pillRect().height(), 34);
    clock.advance(2s);
    EXPECT_DOUBLE_EQ(bar.pillRect().height(), 34);

    show(Phase::idle);
    bar.withAnimation(AnimationCurve::easeOut(0.15), [&] { state.setHovering(true); });
    QCoreApplication::processEvents();
    clock.advance(75ms);
    // 21 is halfway between 18 and 24.
    EXPECT_GT(bar.pillRect().height(), 21);  // ease-out: past halfway at half time
    EXPECT_LT(bar.pillRect().height(), 24);
    clock.advance(75ms);
    EXPECT_DOUBLE_EQ(bar.pillRect().height(), 24);

    // Outside a transaction a change jumps.
    state.setHovering(false);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(bar.pillRect().height(), 18);
}

TEST_F(BarViewTest, DrawsOnATimerOnlyWhileSomethingMoves) {
    // The virtual clock stands still, so a running transition would keep frames coming:
    // settle() has moved past every transition before each check.
    struct Case {
        Phase phase;
        bool animating;
    };
    const Case cases[] = {{Phase::idle, false},   {Phase::recording, false}, {Phase::notice, false},
                          {Phase::loading, true}, {Phase::processing, true}, {Phase::idle, false}};
    for (const Case& c : cases) {
        show(c.phase);
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar.animating() == c.animating; }, 1000)) << static_cast<int>(c.phase);
    }
    // A transition draws frames until it ends.
    bar.withAnimation(AnimationCurve::easeOut(0.15), [&] { state.setHovering(true); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.animating());
    clock.advance(150ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.animating(); }, 1000));
}

TEST_F(BarViewTest, TooltipsForThePillAndTheGear) {
    show(Phase::idle, true);
    struct Case {
        QPointF at;
        QString tip;
    };
    const Case cases[] = {{bar.gearRect().center(), BarContent::gearTip},
                          {bar.pillRect().topLeft() + QPointF(14, 12), BarContent::pillTip},
                          {QPointF(20, 20), QString()}};
    for (const Case& c : cases) {
        QHelpEvent help(QEvent::ToolTip, c.at.toPoint(), bar.mapToGlobal(c.at.toPoint()));
        QCoreApplication::sendEvent(&bar, &help);
        // Outside the pill the request is passed on, to whatever lies beneath.
        EXPECT_EQ(help.isAccepted(), !c.tip.isEmpty());
        if (!c.tip.isEmpty()) {
            EXPECT_EQ(QToolTip::text(), c.tip);
        }
    }
}

}  // namespace

// Pictures of the button in every phase, for a person to look at: build/screenshots/.
class BarScreenshots : public BarViewTest {
protected:
    // The panel drawn over a light backdrop with a dark band, at twice the size.
    QImage picture() {
        // At a device pixel ratio of 2, the 1120×380 image is the 560×190 panel in logical units.
        // The dark band across the light backdrop shows the panel clear over both.
        QImage image(1120, 380, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        QPainter painter(&image);
        painter.fillRect(QRectF(0, 0, 560, 190), backdrop);
        painter.fillRect(QRectF(0, 20, 560, 10), QColor(70, 90, 120));
        bar.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        return image;
    }
    void save(const QImage& image, const QString& name) {
        // Falls back to the working directory when ZUVO_BINARY_DIR is unset.
        const QString dir = qEnvironmentVariable("ZUVO_BINARY_DIR", QStringLiteral(".")) + "/screenshots";
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(dir + "/" + name + ".png")) << name.toStdString();
    }
    // Logical points are doubled to reach the pixel in the double-size image.
    QColor at(const QImage& image, QPointF p) { return image.pixelColor((p * 2).toPoint()); }

    const QColor backdrop{226, 230, 236};
};

TEST_F(BarScreenshots, EveryPhaseAndTheBubble) {
    struct Shot {
        const char* name;
        Phase phase;
        bool hovering;
        const char* output;
        const char* liveText;
        const char* message;
    };
    const Shot shots[] = {
        {"pill-loading", Phase::loading, false, "same", "", ""},
        {"pill-idle", Phase::idle, false, "same", "", ""},
        {"pill-idle-hover", Phase::idle, true, "same", "", ""},
        {"pill-idle-badge-hover", Phase::idle, true, "en", "", ""},
        {"pill-recording", Phase::recording, false, "same", "", ""},
        {"pill-recording-bubble", Phase::recording, false, "same",
         "Então, como eu estava dizendo, a reunião de amanhã começa às nove e meia e vai até o "
         "meio-dia, com uma pausa para o café. Depois disso cada equipe apresenta o que fez na "
         "semana, e no fim a gente decide juntos as prioridades do próximo mês, com calma e sem "
         "pressa, anotando tudo o que for combinado para não esquecer nada depois.",
         ""},
        {"pill-processing", Phase::processing, false, "same", "", ""},
        {"pill-notice", Phase::notice, false, "same", "", "Não ouvi nada"},
    };
    for (const Shot& s : shots) {
        store.setString(QStringLiteral("output"), QString::fromUtf8(s.output));
        state.setLiveText(QString::fromUtf8(s.liveText));
        state.setMessage(QString::fromUtf8(s.message));
        state.setLevel(0.55F);
        show(s.phase, s.hovering);
        // Set after show(), so at 2 s the loading phase shows the preparing line at full opacity,
        // as the loading test's 2000 ms sample has it.
        state.setLoadingSince(clock.now() - 2s);
        const QImage image = picture();
        save(image, QString::fromUtf8(s.name));

        // The pill is drawn dark over the backdrop; the panel around it is left clear.
        const QRectF pill = bar.pillRect();
        // At left + height / 2 the rounded end meets the straight top edge, so 3 below the top
        // edge is inside the dark fill.
        const QColor inside = at(image, QPointF(pill.left() + pill.height() / 2, pill.top() + 3));
        EXPECT_LT(inside.lightness(), 60) << s.name;
        // Both points lie outside the pill, where the panel must leave the backdrop untouched.
        EXPECT_EQ(at(image, QPointF(4, 4)), backdrop) << s.name;
        EXPECT_EQ(at(image, QPointF(pill.left() - 3, pill.bottom() - 2)), backdrop) << s.name;
        if (s.phase == Phase::recording && *s.liveText != 0) {
            EXPECT_LT(at(image, bar.bubbleRect().topLeft() + QPointF(8, 8)).lightness(), 60);
        }
    }
    // The longest loading line, at full opacity.
    show(Phase::loading);
    // 9.1 s into loading shows the second cycling line at opacity 0.99.
    state.setLoadingSince(clock.now() - 9100ms);
    ASSERT_EQ(bar.loadingLabel().text, BarContent::loadingLines()[1]);
    save(picture(), QStringLiteral("pill-loading-first-time"));
}

namespace {

// Collects what Qt logs while it lives.
class QtMessages {
public:
    // The previous handler is kept and put back on destruction.
    QtMessages() { previous_ = qInstallMessageHandler(&QtMessages::handle); }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        // Static storage lets the plain handler function reach the list. It outlives each test, so
        // each test clears it first.
        static QStringList collected;
        return collected;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines() << message; }
    QtMessageHandler previous_;
};

}  // namespace

TEST(BarContentTest, OpacitiesPastTheirRangeFadeWithoutComplaint) {
    QtMessages messages;
    QtMessages::lines().clear();
    // A spring's overshoot above 1, and below 0 on its way back.
    struct Case {
        QColor colour;
        double opacity;
        double alpha;
    };
    const Case cases[] = {
        {Qt::white, 1.00196, 1.0}, {QColor(0, 0, 0, 224), 1.2, 1.0}, {Qt::white, -0.01, 0.0}, {Qt::white, 0.5, 0.5}};
    for (const Case& c : cases)
        EXPECT_NEAR(BarContent::faded(c.colour, c.opacity).alphaF(), c.alpha, 0.003) << c.opacity;
    // An empty log shows that no out-of-range value reached Qt in a form it complains about.
    EXPECT_TRUE(QtMessages::lines().isEmpty()) << QtMessages::lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(BarScreenshots, DuringASpringTheContentStaysCentredInsideTheCapsule) {
    struct Step {
        Phase from;
        Phase to;
        const char* name;
    };
    const Step steps[] = {{Phase::idle, Phase::processing, "idle-processing"},
                          {Phase::processing, Phase::notice, "processing-notice"},
                          {Phase::notice, Phase::idle, "notice-idle"},
                          {Phase::processing, Phase::idle, "processing-idle"}};
    state.setMessage(QStringLiteral("Erro ao carregar o modelo"));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        show(s.from);
        state.setPhase(s.to);
        // The view takes the change in on the next turn of the event loop.
        QTest::qWait(1);
        // Six frames over the spring, stacked into one picture.
        QImage strip(1120, 6 * 90, QImage::Format_ARGB32_Premultiplied);
        QPainter stack(&strip);
        for (int frame = 0; frame < 6; ++frame) {
            SCOPED_TRACE(frame);
            const QImage image = picture();
            stack.drawImage(QRect(0, frame * 90, 1120, 90), image, QRect(0, 290, 1120, 90));
            // The white content (text, bars, spinner): its extent against the capsule's.
            const QRectF pill = bar.pillRect();
            // Inside the outline, whose antialiased edge mixes with the light backdrop.
            const QPainterPath capsule = BarSymbols::capsule(pill.adjusted(2, 2, -2, -2));
            // Pixels are scanned at double resolution, and x / 2.0 turns each one back into a
            // logical coordinate. Only pixels lighter than 150 inside the inset capsule count as
            // content.
            double left = 1e9, right = -1e9;
            for (int y = qRound(pill.top() * 2); y < qRound(pill.bottom() * 2); ++y) {
                for (int x = qRound(pill.left() * 2); x < qRound(pill.right() * 2); ++x) {
                    if (capsule.contains(QPointF(x / 2.0, y / 2.0)) && image.pixelColor(x, y).lightness() > 150) {
                        left = std::min(left, x / 2.0);
                        right = std::max(right, x / 2.0);
                    }
                }
            }
            // The clock moves after measuring, so frame 0 is taken right as the spring begins.
            clock.advance(60ms);
            // The new content fades in as the capsule springs: at first there may be none.
            if (left > right) {
                EXPECT_LT(frame, 2) << "the content shows within the spring";
                continue;
            }
            // For a 34-high pill the rim is 8.5, and the content's centre must be within 3 of the
            // pill's.
            const double rim = pill.height() / 4;
            EXPECT_GE(left, pill.left() + rim) << "content reaches the left rim";
            EXPECT_LE(right, pill.right() - rim) << "content reaches the right rim";
            EXPECT_NEAR((left + right) / 2, pill.center().x(), 3) << "content off-centre";
        }
        stack.end();
        save(strip, QStringLiteral("spring-") + QString::fromLatin1(s.name));
    }
}

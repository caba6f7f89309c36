/*
 * Turns the session's state into an animated pill. read() snapshots the AppState and the output
 * setting, metricsFor() sizes that phase's content, and commit() retargets the tweens for size,
 * padding, opacities and level bars towards it. Changes from the state or from the "output"
 * setting are gathered by scheduleCommit into one commit per turn of the event loop. tick()
 * repaints, emits shapeChanged when the pill or bubble rectangle moves, and has updateTimer run
 * frameTimer_ only while something animates. Every geometry query evaluates the tweens at the
 * clock's current time.
 */
#include "interface/BarView.h"

#include "interface/BarContent.h"
#include "interface/BarSymbols.h"
#include "text/Settings.h"

#include <QScreen>

#include <cmath>

using namespace BarContent;

using namespace BarContent::Size;
using BarSymbols::capsule;

namespace {

// Fractional advance, so widths summed from several pieces do not gather rounding errors.
double textWidth(const QString& text, const QFont& f) {
    return QFontMetricsF(f).horizontalAdvance(text);
}

}  // namespace

BarView::BarView(AppState& state,
                 Callback onTap,
                 Callback onGear,
                 Callback onDragChanged,
                 Callback onDragEnded,
                 const Scheduler& clock,
                 QWidget* parent)
    : QWidget(parent),
      state_(&state),
      onTap_(std::move(onTap)),
      onGear_(std::move(onGear)),
      onDragChanged_(std::move(onDragChanged)),
      onDragEnded_(std::move(onDragEnded)),
      clock_(clock) {
    // Mouse tracking makes move events arrive without a pressed button.
    setMouseTracking(true);
    bubbleLayout_.setFont(bubbleFont());
    setAttribute(Qt::WA_NoSystemBackground);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &BarView::tick);
    connect(&state, &AppState::changed, this, &BarView::scheduleCommit);
    connect(&Settings::d(), &DefaultsStore::changed, this, [this](const QString& key) {
        if (key == QLatin1String("output"))
            scheduleCommit();
    });
    // The first commit runs at once and, with committed_ still false, shows the state immediately
    // without animation.
    commit();
}

// The curve waits in pendingCurve_ until the next commit, which a state change queues for a later
// turn. If `change` alters nothing, that curve still applies to whatever commit comes next.
void BarView::withAnimation(const AnimationCurve& curve, const std::function<void()>& change) {
    pendingCurve_ = curve;
    change();
}

// With the state gone (the QPointer is null) the snapshot keeps its defaults, phase loading
// included.
BarView::Snapshot BarView::read() const {
    Snapshot s;
    if (state_) {
        s.phase = state_->phase();
        s.hovering = state_->hovering();
        s.level = state_->level();
        s.message = state_->message();
        s.liveText = state_->liveText();
        // Shown as a notice for as long as its key is held; the phase itself goes on.
        if (!state_->heldNote().isEmpty()) {
            s.phase = Phase::notice;
            s.message = state_->heldNote();
        }
    }
    s.output = Settings::output();
    return s;
}

// Returns padding, height and content width; the pill is content + 2 × padding wide. An idle pill
// grows from 9/18 to 12/24 while hovered and adds room for the gear.
BarView::Metrics BarView::metricsFor(const Snapshot& s) const {
    switch (s.phase) {
        case Phase::idle: {
            double content = idleBarsWidth;
            if (const QString badge = badgeText(s.output); !badge.isEmpty())
                content += spacing + textWidth(badge, badgeFont());
            if (s.hovering)
                content += spacing + gearPad + gearGlyph;
            return {s.hovering ? 12.0 : 9.0, s.hovering ? 24.0 : 18.0, content};
        }
        case Phase::loading:
            return {16, 34, loadingBarsFrame + loadingSpacing + loadingLabelWidth};
        case Phase::recording:
            return {16, 34, dot + spacing + levelBarsWidth};
        case Phase::processing:
            return {16, 34, spinner + spacing + textWidth(writingText, labelFont())};
        case Phase::notice:
            // One line, cut at the end once it would overflow the panel.
            return {16, 34, std::max(0.0, std::min(textWidth(s.message, labelFont()), width() - 32.0))};
    }
    // Reached only by a value outside the enum; all metrics are then zero.
    return {};
}

void BarView::scheduleCommit() {
    // Changes made in one turn of the event loop show as one update, so a notice's text and
    // its phase arrive together and spring together.
    if (commitQueued_)
        return;
    commitQueued_ = true;
    QTimer::singleShot(0, this, &BarView::commit);
}

void BarView::commit() {
    // Cleared first, so a change made during this commit queues another one instead of being lost.
    commitQueued_ = false;
    const auto now = clock_.now();
    const Snapshot next = read();
    AnimationCurve curve = AnimationCurve::immediate();
    // A phase change always springs and overrides any pending curve; the very first commit is
    // always immediate.
    if (committed_ && next.phase != shown_.phase)
        curve = AnimationCurve::spring(0.4, 0.8);
    else if (committed_ && pendingCurve_)
        curve = *pendingCurve_;
    pendingCurve_.reset();

    const Metrics m = metricsFor(next);
    contentWidth_ = m.contentWidth;
    if (committed_ && next.phase != shown_.phase) {
        // Snapped to 0 and then sent back to 1, so the new phase's content fades in from nothing.
        contentOpacity_.retarget(0, AnimationCurve::immediate(), now);
        contentOpacity_.retarget(1, curve, now);
    }
    width_.retarget(m.contentWidth + 2 * m.padding, curve, now);
    height_.retarget(m.height, curve, now);
    padding_.retarget(m.padding, curve, now);
    gearOpacity_.retarget(next.phase == Phase::idle && next.hovering ? 1 : 0, curve, now);
    glowOpacity_.retarget(next.phase == Phase::loading ? 1 : 0, curve, now);
    // Level bars follow the audio with a short ease-out, except on the first commit.
    const AnimationCurve levelCurve = committed_ ? AnimationCurve::easeOut(0.08) : AnimationCurve::immediate();
    for (std::size_t i = 0; i < bars_.size(); ++i)
        bars_[i].retarget(barHeight(static_cast<int>(i), next.level), levelCurve, now);

    // The bubble is laid out again only when the live text changes. It is cut to bubbleLines lines
    // of the inner width and then wrapped to that width.
    if (!committed_ || next.liveText != shown_.liveText) {
        bubbleText_ = headTruncated(next.liveText, bubbleFont(), bubbleWidth - 2 * bubbleHPad, bubbleLines);
        bubbleLayout_.setText(bubbleText_);
        wrap(bubbleLayout_, bubbleWidth - 2 * bubbleHPad);
    }
    // Replaced only after the comparisons above, which need the previous snapshot.
    shown_ = next;
    committed_ = true;
    // tick() starts the frame timer for the new tweens and reports the new shape at once.
    tick();
}

void BarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A notice is cut to the width available.
    if (committed_)
        commit();
}

void BarView::tick() {
    update();
    const auto now = clock_.now();
    const QRectF pill = pillRectAt(now);
    const QRectF bubble = bubbleRectAt(pill);
    // Emitted only on a real change, so shape listeners do not run on frames where nothing moved.
    if (pill != lastPill_ || bubble != lastBubble_) {
        lastPill_ = pill;
        lastBubble_ = bubble;
        Q_EMIT shapeChanged();
    }
    updateTimer();
}

bool BarView::moving(Scheduler::TimePoint now) const {
    if (width_.running(now) || height_.running(now) || padding_.running(now) || gearOpacity_.running(now) ||
        glowOpacity_.running(now) || contentOpacity_.running(now))
        return true;
    return std::any_of(bars_.begin(), bars_.end(), [&](const Tween& t) { return t.running(now); });
}

void BarView::updateTimer() {
    // Frames only while something moves: the loading animation, the spinner, or a transition.
    const bool everyFrame = shown_.phase == Phase::loading || moving(clock_.now());
    const bool spinner = shown_.phase == Phase::processing;
    if (!everyFrame && !spinner) {
        frameTimer_.stop();
        return;
    }
    const double rate = screen() != nullptr && screen()->refreshRate() > 0 ? screen()->refreshRate() : 60.0;
    // At 60 Hz this gives lround(16.67) = 17 ms, and at 144 Hz 7 ms. Without a screen or refresh
    // rate it assumes 60 Hz.
    const int interval = everyFrame ? std::max(1, static_cast<int>(std::lround(1000 / rate))) : 1000 / 12;
    // Restarted only when the interval differs or the timer stopped, since start() resets the
    // timer's countdown.
    if (frameTimer_.interval() != interval || !frameTimer_.isActive())
        frameTimer_.start(interval);
}

QRectF BarView::pillRectAt(Scheduler::TimePoint now) const {
    const double w = width_.at(now), h = height_.at(now);
    // The pill sits at the view's bottom edge, centred horizontally.
    return {width() / 2.0 - w / 2, height() - h, w, h};
}

QRectF BarView::bubbleRectAt(const QRectF& pill) const {
    // A bubble exists only while recording with non-empty live text.
    if (shown_.phase != Phase::recording || shown_.liveText.isEmpty())
        return {};
    const double h = bubbleLayout_.boundingRect().height() + 2 * bubbleVPad;
    // Centred above the pill, spacing pixels clear of its top, and as tall as the wrapped text
    // plus vertical padding.
    return {width() / 2.0 - bubbleWidth / 2, pill.top() - spacing - h, bubbleWidth, h};
}

QRectF BarView::gearRectAt(const QRectF& pill) const {
    if (shown_.phase != Phase::idle || !shown_.hovering)
        return {};
    // Follows the same order as paintIdle (bars, optional badge, then gear), so the hit rectangle
    // lies over the drawn glyph.
    double x = contentLeft(pill) + idleBarsWidth + spacing;
    if (const QString badge = badgeText(shown_.output); !badge.isEmpty())
        x += textWidth(badge, badgeFont()) + spacing;
    const double h = gearGlyph + 2 * gearPad;
    return {x, pill.center().y() - h / 2, gearPad + gearGlyph, h};
}

double BarView::contentLeft(const QRectF& pill) const {
    // Centred on the capsule: at rest that is the padding from its left edge; while the
    // capsule springs to another size the content keeps its own width and stays centred.
    return pill.center().x() - contentWidth_ / 2;
}

QRectF BarView::pillRect() const {
    return pillRectAt(clock_.now());
}

QPainterPath BarView::pillShape() const {
    return capsule(pillRect());
}

QRectF BarView::gearRect() const {
    const auto now = clock_.now();
    return gearRectAt(pillRectAt(now));
}

QRectF BarView::bubbleRect() const {
    return bubbleRectAt(pillRect());
}

double BarView::levelBarHeight(int index) const {
    return bars_.at(static_cast<std::size_t>(index)).at(clock_.now());
}

BarContent::LoadingLabel BarView::loadingLabel() const {
    // Passes −1 once the state is gone.
    const double elapsed = state_ ? Scheduler::secondsBetween(state_->loadingSince(), clock_.now()) : -1;
    return BarContent::loadingLabel(elapsed);
}

QRegion BarView::shapeRegion() const {
    // Half a point beyond the outlines, so their antialiased edge is kept.
    const QRectF pill = pillRect().adjusted(-0.5, -0.5, 0.5, 0.5);
    // toPolygon() rounds the outline to whole pixels, which the half-point margin covers.
    QRegion region(capsule(pill).toFillPolygon().toPolygon());
    if (const QRectF bubble = bubbleRect(); !bubble.isEmpty()) {
        QPainterPath path;
        const QRectF r = bubble.adjusted(-0.5, -0.5, 0.5, 0.5);
        path.addRoundedRect(r, bubbleRadius, bubbleRadius);
        region += QRegion(path.toFillPolygon().toPolygon());
    }
    return region;
}

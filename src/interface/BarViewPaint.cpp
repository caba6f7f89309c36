// Drawing and pointer handling of the floating button.
#include "interface/BarContent.h"
#include "interface/BarSymbols.h"
#include "interface/BarView.h"
#include "interface/Look.h"

#include <QConicalGradient>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

using namespace BarContent;
using namespace BarContent::Size;
using BarSymbols::capsule;

namespace {

// Both the pill and the bubble use this nearly opaque black fill and faint white rim.
const QColor fill = faded(Qt::black, 0.88);
const QColor edge = faded(Qt::white, 0.18);

// Seconds since the clock's epoch drive the phase of the spinner, the loading bars and the glow,
// so these follow the clock and not the frame count.
double seconds(Scheduler::TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void drawLine(QPainter& p,
              const QString& text,
              const QFont& f,
              double left,
              double midY,
              double maxWidth,
              const QColor& colour) {
    const QFontMetricsF m(f);
    p.setFont(f);
    p.setPen(colour);
    // The baseline is placed so the span from ascent to descent is centred on midY. Text wider
    // than maxWidth ends in an ellipsis, and callers pass 1e6 where no cut is wanted.
    p.drawText(QPointF(left, midY + (m.ascent() - m.descent()) / 2), m.elidedText(text, Qt::ElideRight, maxWidth));
}

void fillCapsules(QPainter& p,
                  double left,
                  double midY,
                  double barWidth,
                  double gap,
                  const double* heights,
                  int n,
                  const QBrush& brush) {
    p.setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
        // Bars sit at a pitch of barWidth + gap, each centred vertically on midY; with width 3 and
        // gap 2 they start at left, left + 5, left + 10.
        const QRectF bar(left + i * (barWidth + gap), midY - heights[i] / 2, barWidth, heights[i]);
        p.setBrush(brush);
        p.drawPath(capsule(bar));
    }
}

}  // namespace

// Painting order: the bubble, then the pill's fill and rim, then the clipped and faded content,
// and the glow last so it lies over the rim.
void BarView::paintEvent(QPaintEvent*) {
    const auto now = clock_.now();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QRectF pill = pillRectAt(now);
    if (const QRectF bubble = bubbleRectAt(pill); !bubble.isEmpty())
        paintBubble(p, bubble);

    const QPainterPath shape = capsule(pill);
    p.fillPath(shape, fill);
    p.strokePath(shape, QPen(edge, 1));
    p.save();
    // Inside the rim: while the capsule springs narrower than its new content, the content
    // is cut short of the outline instead of running over it.
    const double inset = std::max(0.0, padding_.at(now) - 3);
    // The inset capsule lies inside the outline already.
    p.setClipPath(capsule(pill.adjusted(inset, 1, -inset, -1)));
    // Kept within 0 to 1 whatever value the tween yields.
    p.setOpacity(std::clamp(contentOpacity_.at(now), 0.0, 1.0));
    paintContent(p, pill, now);
    p.restore();
    if (glowOpacity_.at(now) > 0.001)
        paintGlow(p, pill, now);
}

void BarView::paintBubble(QPainter& p, const QRectF& rect) const {
    QPainterPath path;
    path.addRoundedRect(rect, bubbleRadius, bubbleRadius);
    p.fillPath(path, fill);
    p.strokePath(path, QPen(edge, 1));
    p.setPen(Qt::white);
    // The wrapped layout is drawn inside the bubble's padding with the white pen just set.
    bubbleLayout_.draw(&p, rect.topLeft() + QPointF(bubbleHPad, bubbleVPad));
}

void BarView::paintContent(QPainter& p, const QRectF& pill, Scheduler::TimePoint now) const {
    // The content is centred on the pill using the committed content width, not the pill's current
    // width.
    const double left = contentLeft(pill);
    const double midY = pill.center().y();
    switch (shown_.phase) {
        case Phase::idle:
            paintIdle(p, left, midY, pill, now);
            break;
        case Phase::loading:
            paintLoading(p, left, midY, now);
            break;
        case Phase::recording: {
            p.setPen(Qt::NoPen);
            p.setBrush(Look::destructive());
            p.drawEllipse(QRectF(left, midY - dot / 2, dot, dot));
            // Nine heights, one per entry of bars_.
            std::array<double, 9> heights{};
            for (std::size_t i = 0; i < heights.size(); ++i)
                heights[i] = bars_[i].at(now);
            fillCapsules(p, left + dot + spacing, midY, levelBarWidth, levelBarSpacing, heights.data(), 9, Qt::white);
            break;
        }
        case Phase::processing:
            BarSymbols::paintSpinner(p, QRectF(left, midY - spinner / 2, spinner, spinner), seconds(now));
            drawLine(p, writingText, labelFont(), left + spinner + spacing, midY, 1e6, Qt::white);
            break;
        case Phase::notice:
            // The same width() − 32 limit that metricsFor puts on the notice, so the elided text
            // and the capsule's width agree.
            drawLine(p, shown_.message, labelFont(), left, midY, width() - 32.0, Qt::white);
            break;
    }
}

void BarView::paintIdle(QPainter& p, double left, double midY, const QRectF& pill, Scheduler::TimePoint now) const {
    const auto& heights = idleBarHeights;
    // Five fixed idle bars at 90% white.
    fillCapsules(p, left, midY, idleBarWidth, idleBarSpacing, heights.data(), 5, faded(Qt::white, 0.9));
    double x = left + idleBarsWidth + spacing;
    if (const QString badge = badgeText(shown_.output); !badge.isEmpty()) {
        const QFont f = badgeFont();
        drawLine(p, badge, f, x, midY, 1e6, Qt::white);
        x += QFontMetricsF(f).horizontalAdvance(badge) + spacing;
    }
    // A gear at near-zero opacity is skipped altogether.
    if (const double opacity = gearOpacity_.at(now); opacity > 0.001) {
        const QRectF hit = gearRectAt(pill);
        // While fading out the gear keeps its last place.
        const QRectF glyph(hit.isEmpty() ? x + gearPad : hit.left() + gearPad, midY - gearGlyph / 2, gearGlyph,
                           gearGlyph);
        p.fillPath(BarSymbols::gear(glyph), faded(Qt::white, opacity));
    }
}

void BarView::paintLoading(QPainter& p, double left, double midY, Scheduler::TimePoint now) const {
    const double t = seconds(now);
    std::array<double, 6> heights{};
    for (std::size_t i = 0; i < heights.size(); ++i)
        heights[i] = loadingBarHeight(static_cast<int>(i), t);
    // The six bars form a group centred inside loadingBarsFrame.
    const double groupWidth = 6 * loadingBarWidth + 5 * loadingBarSpacing;
    const auto colours = brand();
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const QRectF bar(
            left + (loadingBarsFrame - groupWidth) / 2 + static_cast<double>(i) * (loadingBarWidth + loadingBarSpacing),
            midY - heights[i] / 2, loadingBarWidth, heights[i]);
        // Each bar runs from the first brand colour at its top, through the second, to the third
        // at its bottom.
        QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
        gradient.setColorAt(0, colours[0]);
        gradient.setColorAt(0.5, colours[1]);
        gradient.setColorAt(1, colours[2]);
        p.setBrush(gradient);
        p.drawPath(capsule(bar));
    }
    const LoadingLabel label = loadingLabel();
    // The label starts after the bar frame and its spacing, is cut at loadingLabelWidth, and fades
    // with the label's own opacity.
    drawLine(p, label.text, loadingFont(), left + loadingBarsFrame + loadingSpacing, midY, loadingLabelWidth,
             faded(Qt::white, label.opacity));
}

void BarView::paintGlow(QPainter& p, const QRectF& pill, Scheduler::TimePoint now) const {
    // The ring turns clockwise; Qt's conical gradients run counter-clockwise, so the angle is
    // negated and the colours are listed backwards.
    const auto colours = brand();
    QConicalGradient gradient(pill.center(), -glowAngle(seconds(now)));
    gradient.setColorAt(0, colours[0]);
    gradient.setColorAt(1.0 / 3, colours[2]);
    gradient.setColorAt(2.0 / 3, colours[1]);
    // The stops start and end on the same colour, so the ring shows no seam where they meet.
    gradient.setColorAt(1, colours[0]);
    const QPainterPath ring = capsule(pill);
    p.save();
    // A soft halo under the line stands in for its slight blur.
    p.setOpacity(glowOpacity_.at(now) * 0.35);
    // The wide, faint stroke goes first, and the full-strength narrow line is drawn over it.
    p.strokePath(ring, QPen(QBrush(gradient), 2.4));
    p.setOpacity(glowOpacity_.at(now));
    p.strokePath(ring, QPen(QBrush(gradient), 1.5));
    p.restore();
}

void BarView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Ignored, so the event goes on to the parent.
        event->ignore();
        return;
    }
    const QPointF at = event->position();
    // The gear lies inside the pill, so it is tested first; otherwise every gear press would count
    // as a pill press.
    if (gearRect().contains(at))
        press_ = Press::gear;
    else if (pillShape().contains(at))
        press_ = Press::pill;
    else {
        press_ = Press::none;
        event->ignore();
        return;
    }
    pressAt_ = at;
    dragging_ = false;
}

void BarView::mouseMoveEvent(QMouseEvent* event) {
    if (press_ == Press::none)
        return;
    const QPointF d = event->position() - pressAt_;
    // The drag starts once the pointer is 6 pixels from the press point; a move of (4, 5) is 6.4
    // away. After that, every move calls onDragChanged_.
    if (!dragging_ && std::hypot(d.x(), d.y()) >= dragThreshold)
        dragging_ = true;
    if (dragging_ && onDragChanged_)
        onDragChanged_();
}

void BarView::mouseReleaseEvent(QMouseEvent* event) {
    if (press_ == Press::none || event->button() != Qt::LeftButton)
        return;
    const Press pressed = press_;
    // Cleared before any callback runs, so the next press starts fresh whichever branch is taken.
    press_ = Press::none;
    // A drag outranks the gear and the tap, so releasing after a drag never counts as a click.
    if (dragging_) {
        dragging_ = false;
        if (onDragEnded_)
            onDragEnded_();
    } else if (pressed == Press::gear) {
        if (onGear_)
            onGear_();
    } else if (onTap_) {
        onTap_();
    }
}

void BarView::contextMenuEvent(QContextMenuEvent* event) {
    // Without a handler, or outside the pill, the event is ignored so it goes on to the parent.
    if (!onSecondaryClick || !pillShape().contains(event->pos())) {
        event->ignore();
        return;
    }
    onSecondaryClick();
}

bool BarView::event(QEvent* event) {
    // Only tooltip events are handled here; everything else goes to QWidget.
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QPointF at = help->pos();
    // Gear before pill, as in mousePressEvent, because the gear lies inside the pill.
    if (gearRect().contains(at))
        QToolTip::showText(help->globalPos(), gearTip, this);
    else if (pillShape().contains(at))
        QToolTip::showText(help->globalPos(), pillTip, this);
    else {
        QToolTip::hideText();
        event->ignore();
    }
    // Handled in every case here; a point outside both parts hides any tip already shown.
    return true;
}

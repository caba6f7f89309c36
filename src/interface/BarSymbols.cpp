/*
 * Builds the floating button's vector shapes as painter paths fitted to a box, and paints its
 * spinner straight onto a painter. The gear and spinner are centred in the box and sized to its
 * shorter side, so a wide box gives a figure no wider than the box is tall. The capsule fills the
 * whole box. No state is shared between the three functions.
 */
#include "interface/BarSymbols.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace BarSymbols {

QPainterPath capsule(const QRectF& box) {
    QPainterPath path;
    // Half the shorter side makes both ends full half circles; a 40 × 16 box gets radius 8.
    const double radius = std::min(box.width(), box.height()) / 2;
    path.addRoundedRect(box, radius, radius);
    return path;
}

QPainterPath gear(const QRectF& box) {
    const QPointF c = box.center();
    const double outer = std::min(box.width(), box.height()) / 2;
    // The tooth roots sit at 74% of the outer radius and the hole at 34%, so teeth and hole keep
    // their proportions at any size.
    const double root = outer * 0.74;
    const double hole = outer * 0.34;
    constexpr int teeth = 8;
    constexpr double step = 2 * std::numbers::pi / teeth;
    // Each tooth narrows towards its tip; the root arc between teeth is drawn in a few steps.
    const double rootHalf = step * 0.29, tipHalf = step * 0.18;
    auto at = [&](double radius, double angle) {
        return QPointF(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
    };
    QPolygonF outline;
    for (int k = 0; k < teeth; ++k) {
        // Subtracting a quarter turn puts tooth 0 straight up, since screen y grows downwards.
        const double a = k * step - std::numbers::pi / 2;
        // Four corners per tooth: root, tip, tip, root, with the tip half as wide as 0.18 of a
        // step against the root's 0.29.
        outline << at(root, a - rootHalf) << at(outer, a - tipHalf) << at(outer, a + tipHalf) << at(root, a + rootHalf);
        // The gap up to the next tooth spans step − 2·rootHalf, that is 0.42 of a step, and gets
        // three points at its quarters.
        for (int s = 1; s < 4; ++s)
            outline << at(root, a + rootHalf + (step - 2 * rootHalf) * s / 4);
    }
    QPainterPath path;
    // With odd-even fill, the ellipse inside the polygon is cut out as a hole instead of filled
    // again.
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(outline);
    path.closeSubpath();
    path.addEllipse(c, hole, hole);
    return path;
}

void paintSpinner(QPainter& painter, const QRectF& box, double seconds) {
    constexpr int spokes = 8;
    const QPointF c = box.center();
    // One pixel in from the edge keeps the 1.8-wide round caps inside the box.
    const double outer = std::min(box.width(), box.height()) / 2 - 1;
    const double inner = outer * 0.45;
    // The lead spoke moves one place every eighth of a second: at 2.3 s, floor(18.4) = 18, and 18
    // % 8 = 2.
    const int lead = static_cast<int>(std::floor(seconds * spokes)) % spokes;
    // Saved and restored so the pen set for the spokes does not leak back to the caller.
    painter.save();
    for (int i = 0; i < spokes; ++i) {
        const double a = 2 * std::numbers::pi * i / spokes - std::numbers::pi / 2;
        // The leading spoke is brightest; the ones behind it dim.
        const int behind = (lead - i + spokes) % spokes;
        QColor colour(Qt::white);
        colour.setAlphaF(static_cast<float>(1.0 - 0.8 * behind / (spokes - 1)));
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(c.x() + inner * std::cos(a), c.y() + inner * std::sin(a)),
                         QPointF(c.x() + outer * std::cos(a), c.y() + outer * std::sin(a)));
    }
    painter.restore();
}

}  // namespace BarSymbols

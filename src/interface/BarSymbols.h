#pragma once

#include <QPainterPath>
#include <QRectF>

class QPainter;

// The floating button's own vector symbols.
namespace BarSymbols {

// A capsule (a rounded rectangle whose ends are half circles) filling `box`.
QPainterPath capsule(const QRectF& box);
// A filled gear with eight teeth and a round hole, fitted to `box` (odd-even fill).
QPainterPath gear(const QRectF& box);
// A small indeterminate spinner: eight spokes whose brightness turns once a second at
// `seconds`, light on dark.
void paintSpinner(QPainter& painter, const QRectF& box, double seconds);

}  // namespace BarSymbols

#pragma once

#include "platform/desktop/Screens.h"

#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

// Where the floating button's panel goes. The rules are written in a placement space whose
// origin is the bottom left of the primary screen, with y upward: "posY" is a height above
// a screen's visible bottom. FlippedSpace is the one place that converts to and from Qt's
// top-left, y-downward coordinates.
namespace PanelPlacement {

// A rectangle in placement space: (x, y) is its bottom-left corner.
struct Frame {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double midX() const { return x + width / 2; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    // Left and bottom edges inside, right and top edges outside.
    bool contains(QPointF p) const { return p.x() >= minX() && p.x() < maxX() && p.y() >= minY() && p.y() < maxY(); }
    friend bool operator==(const Frame&, const Frame&) = default;
};

struct Screen {
    quint64 id = 0;
    Frame frame;
    Frame visibleFrame;
};

// Qt coordinates <-> placement space. The flip y' = primaryBottom - y is its own inverse.
class FlippedSpace {
public:
    // `primary` is the primary screen's frame in Qt coordinates.
    explicit FlippedSpace(const QRectF& primary) : bottom_(primary.y() + primary.height()) {}

    QPointF point(QPointF p) const { return {p.x(), bottom_ - p.y()}; }
    Frame frame(const QRectF& r) const { return {r.x(), bottom_ - (r.y() + r.height()), r.width(), r.height()}; }
    QRectF rect(const Frame& f) const { return {f.x, bottom_ - f.maxY(), f.width, f.height}; }
    Screen screen(const ScreenInfo& s) const { return {s.id, frame(s.frame), frame(s.visibleFrame)}; }
    // The space of the first (primary) screen of the list; an empty list gives the identity flip at 0.
    static FlippedSpace of(const std::vector<ScreenInfo>& screens);

private:
    double bottom_;
};

// The three position settings.
struct SavedPosition {
    bool custom = false;  // "posCustom"
    double x = 0;         // "posX": the centre as a fraction of the visible width
    double y = 0;         // "posY": the bottom's height above the visible bottom
};

// The panel's origin on a screen whose visible frame is `vf`: the saved position clamped so
// the button's centre stays 40 inside the left and right edges and its bottom between the
// visible bottom and 60 below the visible top; else the bottom centre, 14 above the bottom.
QPointF origin(const Frame& vf, double panelWidth, const SavedPosition& saved);

// The first screen whose frame holds `p`.
std::optional<Screen> screenAt(const std::vector<Screen>& screens, QPointF p);

// The screen a placement without a pointer uses: the home screen while it is connected, else
// the main screen, else the first one; absent with no screens.
std::optional<Screen> repositionTarget(const std::vector<Screen>& screens,
                                       std::optional<quint64> home,
                                       const std::optional<Screen>& main);

// What a drop saves: the screen that becomes home and the new "posX" / "posY".
struct Drop {
    Screen screen;
    double x = 0;
    double y = 0;
};
// The screen is the first that holds the point 20 above the panel's bottom on its centre line,
// else the home screen, else the main screen; absent when none of them exists.
std::optional<Drop> drop(const Frame& panel,
                         const std::vector<Screen>& screens,
                         const std::optional<Screen>& home,
                         const std::optional<Screen>& main);

}  // namespace PanelPlacement

/*
 * Computes where the floating button's panel sits and what a drop stores, working in the bottom-up
 * placement space. origin turns saved settings into a clamped position on a visible frame,
 * screenAt and repositionTarget pick a screen through fallbacks, and drop does the reverse of
 * origin, turning a panel frame into a home screen plus a fraction-of-width x and a
 * height-above-bottom y.
 */
#include "interface/PanelPlacement.h"

#include <algorithm>

namespace PanelPlacement {

FlippedSpace FlippedSpace::of(const std::vector<ScreenInfo>& screens) {
    // The front entry is taken as the primary screen; with no screens a null rect puts the bottom
    // at 0, so y' = -y.
    return FlippedSpace(screens.empty() ? QRectF() : screens.front().frame);
}

QPointF origin(const Frame& vf, double panelWidth, const SavedPosition& saved) {
    const double w = panelWidth;
    if (!saved.custom)
        return {vf.midX() - w / 2, vf.minY() + 14};
    // On a frame at x 0 and width 1000, with a panel 200 wide and saved x 0.5, this gives 0 + 500
    // - 100 = 400.
    double x = vf.minX() + saved.x * vf.width - w / 2;
    x = std::max(x, vf.minX() - w / 2 + 40);
    // The right-hand bound last: on a frame narrower than 80 it wins.
    x = std::min(x, vf.maxX() - w / 2 - 40);
    // Kept at or above the visible bottom, then at most 60 below the top; on a frame shorter than
    // 60 the second bound wins and the panel sits below the bottom.
    double y = std::max(vf.minY() + saved.y, vf.minY());
    y = std::min(y, vf.maxY() - 60);
    return {x, y};
}

std::optional<Screen> screenAt(const std::vector<Screen>& screens, QPointF p) {
    const auto it = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.frame.contains(p); });
    return it != screens.end() ? std::optional<Screen>(*it) : std::nullopt;
}

std::optional<Screen> repositionTarget(const std::vector<Screen>& screens,
                                       std::optional<quint64> home,
                                       const std::optional<Screen>& main) {
    if (home) {
        const auto it = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.id == *home; });
        if (it != screens.end())
            return *it;
    }
    if (main)
        return main;
    if (!screens.empty())
        return screens.front();
    return std::nullopt;
}

std::optional<Drop> drop(const Frame& panel,
                         const std::vector<Screen>& screens,
                         const std::optional<Screen>& home,
                         const std::optional<Screen>& main) {
    // The probe is the panel's lower centre, not a corner, so a panel across two screens goes to
    // the one under that point.
    const QPointF probe(panel.midX(), panel.minY() + 20);
    std::optional<Screen> target = screenAt(screens, probe);
    if (!target)
        target = home;
    if (!target)
        target = main;
    if (!target)
        return std::nullopt;
    const Frame& vf = target->visibleFrame;
    // A width of 1 or less counts as 1, so the fraction never divides by zero; a centre at 500 on
    // a frame from 0 and 1000 wide stores 0.5.
    const double width = vf.width <= 1 ? 1 : vf.width;
    return Drop{*target, (panel.midX() - vf.minX()) / width, panel.minY() - vf.minY()};
}

}  // namespace PanelPlacement

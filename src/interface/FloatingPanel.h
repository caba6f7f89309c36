#pragma once

#include "interface/PanelPlacement.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class BarView;
class ClickHostingView;
class Scheduler;
class Screens;
class WindowHints;

// The desktop services the floating panel uses; a null one is replaced by the real one.
struct PanelServices {
    Screens* screens = nullptr;
    WindowHints* hints = nullptr;
    const Scheduler* clock = nullptr;
};

// The borderless, always-on-top window of the floating button. It never takes the keyboard
// focus, so the user's application keeps it and receives the dictated text. It sits at the
// bottom centre of its screen or where the user dropped it ("posX", "posY", "posCustom"),
// and can follow the pointer from screen to screen.
class FloatingPanel final : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    using Services = PanelServices;

    // `state` is observed and held weakly. `onTap`: a click on the button; `onGear`: a click
    // on its gear. Places itself at once; show it with orderFrontRegardless().
    FloatingPanel(AppState& state, Callback onTap, Callback onGear, Services services = {});
    ~FloatingPanel() override;

    // Places the panel on its home screen while that is connected, else on the main screen,
    // else on the first; with no screen nothing happens.
    void reposition();
    // Moves the panel to the screen under the pointer, unless a drag is in progress or that
    // screen already is its home.
    void followCursor();
    // Ends a drag and saves where the button was dropped.
    void dragEnded();
    // Shows the panel above other windows without activating it.
    void orderFrontRegardless();

    // The panel's frame in placement space (bottom-left origin, y upward).
    PanelPlacement::Frame frame() const;
    std::optional<quint64> homeScreen() const { return homeScreen_ ? std::optional(homeScreen_->id) : std::nullopt; }
    BarView* barView() const { return bar_; }
    ClickHostingView* hostingView() const { return host_; }
    // False when no compositor runs: the panel is then cut to the button's shape.
    bool translucent() const { return translucent_; }

    static constexpr int panelWidth = 560;
    static constexpr int panelHeight = 190;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct DragStart {
        QPointF mouse;
        QPointF origin;
    };

    void dragStep();
    void place(const std::optional<PanelPlacement::Screen>& screen);
    void setFrameOrigin(QPointF origin);
    std::vector<PanelPlacement::Screen> screenList(const PanelPlacement::FlippedSpace& space) const;
    std::optional<PanelPlacement::Screen> mainScreen(const PanelPlacement::FlippedSpace& space) const;
    PanelPlacement::FlippedSpace space() const;
    void updateShape();

    std::unique_ptr<Screens> ownScreens_;
    std::unique_ptr<WindowHints> ownHints_;
    std::unique_ptr<Scheduler> ownClock_;
    Screens* screens_;
    WindowHints* hints_;

    std::optional<DragStart> dragStart_;
    std::optional<PanelPlacement::Screen> homeScreen_;
    bool translucent_ = false;
    BarView* bar_ = nullptr;
    ClickHostingView* host_ = nullptr;
};

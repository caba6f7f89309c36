#include "interface/FloatingPanel.h"

#include "interface/BarView.h"
#include "interface/ClickHostingView.h"
#include "platform/base/Scheduler.h"
#include "platform/desktop/Screens.h"
#include "platform/desktop/WindowHints.h"
#include "session/AppState.h"
#include "text/Settings.h"

#include <QPointer>
#include <QWindow>

using namespace PanelPlacement;

FloatingPanel::FloatingPanel(AppState& state, Callback onTap, Callback onGear, Services services)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                  Qt::NoDropShadowWindowHint) {
    if (services.screens == nullptr) {
        ownScreens_ = std::make_unique<QtScreens>();
        services.screens = ownScreens_.get();
    }
    if (services.hints == nullptr) {
        ownHints_ = std::make_unique<X11WindowHints>();
        services.hints = ownHints_.get();
    }
    if (services.clock == nullptr) {
        ownClock_ = std::make_unique<SystemScheduler>();
        services.clock = ownClock_.get();
    }
    screens_ = services.screens;
    hints_ = services.hints;

    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(panelWidth, panelHeight);
    // Transparent pixels need a compositor; without one they come out black, so the window
    // is then cut to the drawn shapes instead.
    translucent_ = hints_->compositorActive();
    if (translucent_) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
        setAutoFillBackground(true);
    }

    QPointer<FloatingPanel> self(this);
    bar_ = new BarView(
        state, std::move(onTap), std::move(onGear),
        [self] {
            if (self)
                self->dragStep();
        },
        [self] {
            if (self)
                self->dragEnded();
        },
        *services.clock);
    host_ = new ClickHostingView(bar_, size(), this);
    QPointer<AppState> weakState(&state);
    QPointer<BarView> weakBar(bar_);
    host_->onHoverChange = [weakState, weakBar](bool inside) {
        if (!weakState || !weakBar)
            return;
        weakBar->withAnimation(AnimationCurve::easeOut(0.15), [&] { weakState->setHovering(inside); });
    };
    if (!translucent_) {
        // Cut to the pill, the window sees no pointer over the rest of the band: ask where
        // the pointer is instead, often enough to look immediate (one small round trip).
        Screens* screens = screens_;
        host_->followPointer([screens] { return screens->cursorPosition(); }, std::chrono::milliseconds(60));
    }
    connect(bar_, &BarView::shapeChanged, this, &FloatingPanel::updateShape);
    updateShape();
    reposition();
}

FloatingPanel::~FloatingPanel() = default;

FlippedSpace FloatingPanel::space() const {
    return FlippedSpace::of(screens_->screens());
}

std::vector<Screen> FloatingPanel::screenList(const FlippedSpace& flip) const {
    std::vector<Screen> result;
    for (const ScreenInfo& s : screens_->screens())
        result.push_back(flip.screen(s));
    return result;
}

std::optional<Screen> FloatingPanel::mainScreen(const FlippedSpace& flip) const {
    const auto main = screens_->mainScreen();
    return main ? std::optional(flip.screen(*main)) : std::nullopt;
}

Frame FloatingPanel::frame() const {
    return space().frame(QRectF(QPointF(pos()), QSizeF(panelWidth, panelHeight)));
}

void FloatingPanel::setFrameOrigin(QPointF origin) {
    const QRectF r = space().rect(Frame{origin.x(), origin.y(), panelWidth, panelHeight});
    move(r.topLeft().toPoint());
}

void FloatingPanel::place(const std::optional<Screen>& screen) {
    if (!screen)
        return;
    homeScreen_ = screen;
    const DefaultsStore& d = Settings::d();
    const SavedPosition saved{d.boolean(QStringLiteral("posCustom")), d.real(QStringLiteral("posX")),
                              d.real(QStringLiteral("posY"))};
    setFrameOrigin(origin(screen->visibleFrame, panelWidth, saved));
}

void FloatingPanel::reposition() {
    const FlippedSpace flip = space();
    const std::optional<quint64> home = homeScreen();
    place(repositionTarget(screenList(flip), home, mainScreen(flip)));
}

void FloatingPanel::followCursor() {
    if (dragStart_)
        return;
    const FlippedSpace flip = space();
    const std::vector<Screen> screens = screenList(flip);
    // One screen that already holds the panel leaves nowhere to go: spare the pointer query,
    // a round trip to the display server at every tick of an idle program.
    if (screens.size() == 1 && homeScreen_ && homeScreen_->id == screens.front().id)
        return;
    const std::optional<Screen> under = screenAt(screens, flip.point(screens_->cursorPosition()));
    if (!under || (homeScreen_ && homeScreen_->id == under->id))
        return;
    place(under);
}

void FloatingPanel::dragStep() {
    // The pointer's global position, not the gesture's: the view moves with the window.
    const QPointF mouse = space().point(screens_->cursorPosition());
    if (!dragStart_) {
        const Frame f = frame();
        dragStart_ = DragStart{mouse, QPointF(f.x, f.y)};
    }
    setFrameOrigin(dragStart_->origin + (mouse - dragStart_->mouse));
}

void FloatingPanel::dragEnded() {
    dragStart_.reset();
    const FlippedSpace flip = space();
    const std::vector<Screen> screens = screenList(flip);
    // The home screen as it is now, if it is still connected.
    std::optional<Screen> home = homeScreen_;
    if (home)
        home = repositionTarget(screens, home->id, home);
    const std::optional<Drop> dropped = drop(frame(), screens, home, mainScreen(flip));
    if (!dropped)
        return;
    homeScreen_ = dropped->screen;
    DefaultsStore& d = Settings::d();
    d.setReal(QStringLiteral("posX"), dropped->x);
    d.setReal(QStringLiteral("posY"), dropped->y);
    d.setBool(QStringLiteral("posCustom"), true);
}

void FloatingPanel::orderFrontRegardless() {
    show();
    raise();
}

void FloatingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window exists now but is not mapped yet: the manager reads these properties at map.
    hints_->keepOnAllWorkspaces(windowHandle());
    updateShape();
}

void FloatingPanel::updateShape() {
    if (!translucent_) {
        setMask(bar_->shapeRegion());
        return;
    }
    // Translucent: clicks on the transparent parts reach the windows beneath, except in
    // the hover band, which must see the pointer to show the gear.
    if (windowHandle() != nullptr)
        hints_->setInputRegion(windowHandle(), bar_->shapeRegion() + host_->hoverArea().toAlignedRect());
}

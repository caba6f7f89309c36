#pragma once

#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class BarView;

// The panel's content: hosts the floating button's view and watches the hover band, the
// 200 × 48 strip along the bottom centre where the button sits. X11 delivers a click on a
// window that is not focused straight to it, so the first click acts at once.
class ClickHostingView final : public QWidget {
    Q_OBJECT
public:
    // Takes `root` as its child, filling it; `size` is the view's size.
    ClickHostingView(BarView* root, QSize size, QWidget* parent = nullptr);

    // True when the pointer enters the band, false when it leaves. Set once by the panel.
    std::function<void(bool)> onHoverChange;

    BarView* rootView() const { return root_; }
    // For a window cut to the button's shape, which sees the pointer only over the pill:
    // asks `globalPointer` every `interval` ms where the pointer is, so the band's edge is
    // found over the whole band; while the pointer is far from the band it asks less often.
    // Null stops asking.
    void followPointer(std::function<QPointF()> globalPointer, std::chrono::milliseconds interval);
    // The hover band in this view's coordinates.
    QRectF hoverArea() const;

    static constexpr double bandWidth = 200;
    static constexpr double bandHeight = 48;
    // Beyond this distance (pixels) from the band the pointer is asked for every farInterval.
    static constexpr double farDistance = 400;
    static constexpr std::chrono::milliseconds farInterval{500};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void track(bool inside);
    void trackPointer();

    BarView* root_;
    bool inside_ = false;
    std::function<QPointF()> globalPointer_;
    QTimer poll_;
    std::chrono::milliseconds nearInterval_{0};
};

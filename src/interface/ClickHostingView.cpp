#include "interface/ClickHostingView.h"

#include "interface/BarView.h"

#include <QEnterEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

ClickHostingView::ClickHostingView(BarView* root, QSize size, QWidget* parent) : QWidget(parent), root_(root) {
    // Sized here: a hidden widget gets its resize events only when first shown.
    resize(size);
    root_->setParent(this);
    root_->setGeometry(rect());
    // Pointer motion arrives without a pressed button too, whichever window has the focus.
    setMouseTracking(true);
    root_->setMouseTracking(true);
    root_->installEventFilter(this);
    connect(&poll_, &QTimer::timeout, this, &ClickHostingView::trackPointer);
}

void ClickHostingView::followPointer(std::function<QPointF()> globalPointer, std::chrono::milliseconds interval) {
    globalPointer_ = std::move(globalPointer);
    nearInterval_ = interval;
    if (globalPointer_)
        poll_.start(interval);
    else
        poll_.stop();
}

void ClickHostingView::trackPointer() {
    if (!globalPointer_ || !isVisible())
        return;
    const QPointF at = mapFromGlobal(globalPointer_());
    const QRectF band = hoverArea();
    track(band.contains(at));
    // A pointer far from the band cannot reach it before a slower look: an idle desktop
    // then wakes the program a few times a second instead of many.
    const double dx = std::max({band.left() - at.x(), 0.0, at.x() - band.right()});
    const double dy = std::max({band.top() - at.y(), 0.0, at.y() - band.bottom()});
    const bool far = std::hypot(dx, dy) > farDistance;
    const std::chrono::milliseconds next = far ? std::max(nearInterval_, farInterval) : nearInterval_;
    if (poll_.intervalAsDuration() != next)
        poll_.setInterval(next);
}

void ClickHostingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    root_->setGeometry(rect());
}

QRectF ClickHostingView::hoverArea() const {
    return {width() / 2.0 - bandWidth / 2, height() - bandHeight, bandWidth, bandHeight};
}

bool ClickHostingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_) {
        switch (event->type()) {
            case QEvent::Enter:
                track(hoverArea().contains(static_cast<QEnterEvent*>(event)->position()));
                break;
            case QEvent::MouseMove:
                track(hoverArea().contains(static_cast<QMouseEvent*>(event)->position()));
                break;
            case QEvent::Leave:
                // Leaving the pill of a cut window may still leave the pointer in the band.
                if (globalPointer_)
                    trackPointer();
                else
                    track(false);
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ClickHostingView::track(bool inside) {
    // Report crossings of the band's edge only, as entering and leaving.
    if (inside == inside_)
        return;
    inside_ = inside;
    if (onHoverChange)
        onHoverChange(inside);
}

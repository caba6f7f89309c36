/*
 * Draws a key name as a label on a rounded translucent plate. Painting and the tooltip check both
 * elide the name to the content width, so they agree on what is shown.
 */
#include "interface/KeyCap.h"

#include "interface/Look.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

// The narrowest text a plate ever shows, used for its minimum width.
const QString ellipsis = QString(QChar(0x2026));

}  // namespace

KeyCap::KeyCap(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(Look::font(12, QFont::DemiBold, true));
    setTextFormat(Qt::PlainText);
    setContentsMargins(8, 3, 8, 3);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    Look::setTextColor(this, Look::label());
}

void KeyCap::setHighlighted(bool highlighted) {
    // Calling again with the same value causes no repaint.
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    update();
}

QString KeyCap::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize KeyCap::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {margins.left() + fontMetrics().horizontalAdvance(ellipsis) + margins.right(),
            QLabel::minimumSizeHint().height()};
}

bool KeyCap::event(QEvent* event) {
    // A cut name shows whole under the pointer; a whole one leaves the row's own tip.
    if (event->type() == QEvent::ToolTip && shownText() != text()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = highlighted_ ? Look::accent() : Look::secondary();
    // The alpha is multiplied, not set, so a theme colour that is already translucent stays
    // proportionally fainter.
    fill.setAlphaF(fill.alphaF() * (highlighted_ ? 0.25F : 0.18F));
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(plate, fill);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
}

#include "interface/KeyCap.h"

#include "interface/Look.h"

#include <QPainter>
#include <QPainterPath>

KeyCap::KeyCap(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(Look::font(12, QFont::DemiBold, true));
    setTextFormat(Qt::PlainText);
    setContentsMargins(8, 3, 8, 3);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    Look::setTextColor(this, Look::label());
}

void KeyCap::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    update();
}

void KeyCap::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = highlighted_ ? Look::accent() : Look::secondary();
        fill.setAlphaF(fill.alphaF() * (highlighted_ ? 0.25F : 0.18F));
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(plate, fill);
    }
    QLabel::paintEvent(event);
}

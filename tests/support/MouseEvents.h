#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

// Delivers one left-button mouse event to `widget` at `at` (widget coordinates), through
// the widget's event filters, without a real pointer.
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

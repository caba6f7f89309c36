#include "interface/PickerWheel.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>

PickerWheel::PickerWheel(QAbstractScrollArea* form) : QObject(form), form_(form) {}

void PickerWheel::scrollFormInstead(QAbstractScrollArea* form) {
    auto* guard = new PickerWheel(form);
    for (QComboBox* picker : form->findChildren<QComboBox*>()) {
        // The wheel no longer hands out the focus (a list's default), so scrolling over a
        // list leaves it unfocused and unchanged.
        picker->setFocusPolicy(Qt::StrongFocus);
        picker->installEventFilter(guard);
    }
}

bool PickerWheel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel)
        return false;
    const auto* picker = qobject_cast<QWidget*>(watched);
    if (picker == nullptr || picker->hasFocus())
        return false;
    // The form's viewport scrolls on the wheel as if the list were not there.
    QCoreApplication::sendEvent(form_->viewport(), event);
    return true;
}

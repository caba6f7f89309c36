#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QString>

// A button's label as the user reads it (what assistive technology is told too): mnemonic
// markers are not shown, a doubled "&" shows as one.
inline QString shownText(QAbstractButton* button) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

#pragma once

#include <QList>

class QAction;
class QMenu;

// The keys a menu shows beside its commands, made to work while a menu of the program is
// open: an open menu holds the keyboard, and Qt looks for an item's keys only in the
// window the item belongs to, never in an open menu.
namespace MenuKeys {

// While `menu` or one of its submenus is open, the key sequence of each of `commands`
// closes the open menus and then runs that command. Commands without keys are skipped.
void answer(QMenu* menu, const QList<QAction*>& commands);

}  // namespace MenuKeys

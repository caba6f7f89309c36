#include "interface/MenuKeys.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QShortcut>

namespace MenuKeys {

void answer(QMenu* menu, const QList<QAction*>& commands) {
    for (QAction* command : commands) {
        if (command->shortcut().isEmpty())
            continue;
        // Bound to the menu's own window: it answers only while that menu has the keyboard.
        auto* keys = new QShortcut(command->shortcut(), menu);
        keys->setContext(Qt::WindowShortcut);
        QObject::connect(keys, &QShortcut::activated, menu, [command = QPointer<QAction>(command)] {
            // As after a click on an item: the menus close, then the command runs.
            for (QWidget* open = QApplication::activePopupWidget(); open != nullptr;) {
                open->close();
                QWidget* next = QApplication::activePopupWidget();
                open = next != open ? next : nullptr;
            }
            if (command)
                command->trigger();
        });
    }
    for (const QAction* item : menu->actions()) {
        if (QMenu* submenu = item->menu())
            answer(submenu, commands);
    }
}

}  // namespace MenuKeys

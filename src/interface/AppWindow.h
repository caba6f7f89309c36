#pragma once

#include <QList>
#include <QString>

class QAction;
class QWidget;

// The program's ordinary windows (settings, history, correction): a title bar with a close
// button only, the view's own fixed size, and the commands whose keys work in every window.
namespace AppWindow {

// A hidden window holding `view` (which it takes) at the view's fixed size. `commands`
// become the window's own actions, so their shortcuts work while it has the keyboard.
// Closing the window hides it.
QWidget* make(QWidget* view, const QString& title, const QList<QAction*>& commands);

// Shows the window centred on the primary screen, above the others, with the keyboard focus.
void bringToFront(QWidget* window);

}  // namespace AppWindow

#pragma once

#include <QString>

class QMenu;
class QWidget;

// The program's ordinary windows (settings, history, correction): a title bar with a close
// button only, the view's own fixed size, and the "Editar" commands.
namespace AppWindow {

// A hidden window holding `view` (which it takes) at the view's fixed size. `editMenu`'s
// actions, when given, become the window's own so their shortcuts work in it. Closing the
// window hides it.
QWidget* make(QWidget* view, const QString& title, const QMenu* editMenu);

// Shows the window centred on the primary screen, above the others, with the keyboard focus.
void bringToFront(QWidget* window);

}  // namespace AppWindow

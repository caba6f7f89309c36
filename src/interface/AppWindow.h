#pragma once

#include <QList>
#include <QString>

class QAction;
class QWidget;

// The program's ordinary windows (settings, history, correction): a title bar with a close
// button only, the view's preferred size within the screen, and the commands whose keys
// work in every window.
namespace AppWindow {

// How a view fits a window smaller than it would like.
enum class Fit {
    viewScrolls,    // the view has a scrolling area of its own that takes up what is missing
    windowScrolls,  // below the view's minimum the whole view scrolls
};

// A hidden, resizable window holding `view` (which it takes), at the view's preferred size
// (its sizeHint). `commands` become the window's own actions, so their shortcuts work while
// it has the keyboard; Esc closes the window as its close button does. Closing the window
// hides it.
QWidget* make(QWidget* view, const QString& title, const QList<QAction*>& commands, Fit fit);

// Shows the window centred in the primary screen's available area (panels and docks left
// out), made smaller first where it would not fit there, above the others, with the
// keyboard focus.
void bringToFront(QWidget* window);

}  // namespace AppWindow

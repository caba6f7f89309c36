#include "interface/AppWindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace AppWindow {

QWidget* make(QWidget* view, const QString& title, const QList<QAction*>& commands) {
    // Title and close button only: no minimise or maximise, and a fixed size leaves no
    // resize handle.
    auto* window =
        new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view);
    const QSize size = view->minimumSize() == view->maximumSize() ? view->minimumSize() : view->sizeHint();
    window->setFixedSize(size);
    window->addActions(commands);
    return window;
}

void bringToFront(QWidget* window) {
    // A minimised window is unmapped: showing it again does nothing and its activation would
    // wait for a map that never comes, so it is restored first.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    // Centred with its frame, which is known only once the window is shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->raise();
    window->activateWindow();
}

}  // namespace AppWindow

#include "interface/AppWindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

// Room for the title bar and borders while the window manager has not told their size (before
// the first map, or without a manager): generous, so that the first showing fits too.
constexpr QMargins assumedFrame(6, 36, 6, 6);
// A window is never made smaller than this to fit, unless the view itself wants less.
constexpr QSize smallest(360, 240);

QMargins frameOf(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    return margins.isNull() ? assumedFrame : margins;
}

}  // namespace

namespace AppWindow {

QWidget* make(QWidget* view, const QString& title, const QList<QAction*>& commands, Fit fit) {
    // Title and close button only: no minimise or maximise; the edges still resize it.
    auto* window =
        new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (fit == Fit::windowScrolls) {
        auto* scroll = new QScrollArea(window);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(view);
        layout->addWidget(scroll);
    } else {
        layout->addWidget(view);
    }
    const QSize preferred = view->sizeHint();
    window->setMinimumSize(smallest.boundedTo(preferred));
    window->resize(preferred);
    window->addActions(commands);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
    return window;
}

void bringToFront(QWidget* window) {
    // A minimised window is unmapped: showing it again does nothing and its activation would
    // wait for a map that never comes, so it is restored first.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    // Made to fit with its frame before it shows, so it never appears larger than the area.
    if (area.isValid()) {
        const QMargins frame = frameOf(window);
        const QSize room = area.size().shrunkBy(frame);
        if (window->width() > room.width() || window->height() > room.height())
            window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));
    }
    window->show();
    // Centred with its frame, which is known only once the window is shown.
    if (area.isValid()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(area.center());
        // A window larger than the area (at its smallest) keeps its title bar on screen.
        frame.moveTop(std::max(frame.top(), area.top()));
        frame.moveLeft(std::max(frame.left(), area.left()));
        window->move(frame.topLeft());
    }
    window->raise();
    window->activateWindow();
}

}  // namespace AppWindow

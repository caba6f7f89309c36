#include "platform/desktop/Screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

QtScreens::QtScreens(QObject* parent) : QObject(parent) {
    // A screen object that goes away must not lend its identity to the next one that
    // happens to be allocated at the same address.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen* screen) { ids_.remove(screen); });
}

quint64 QtScreens::idOf(const QScreen* screen) const {
    auto it = ids_.find(screen);
    if (it == ids_.end())
        it = ids_.insert(screen, nextId_++);
    return it.value();
}

std::vector<ScreenInfo> QtScreens::screens() const {
    std::vector<ScreenInfo> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result.push_back({idOf(screen), QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    return result;
}

std::optional<ScreenInfo> QtScreens::mainScreen() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return std::nullopt;
    return ScreenInfo{idOf(screen), QRectF(screen->geometry()), QRectF(screen->availableGeometry())};
}

QPointF QtScreens::cursorPosition() const {
    return QPointF(QCursor::pos());
}

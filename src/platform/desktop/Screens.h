#pragma once

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

class QScreen;

// One screen as the desktop reports it, in Qt's global coordinates (origin at the top left
// of the primary screen, y downward, device-independent pixels).
struct ScreenInfo {
    quint64 id = 0;       // stable while the screen stays connected; never reused
    QRectF frame;         // the whole screen
    QRectF visibleFrame;  // without panels and docks (the work area)

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The connected screens and the pointer. Main thread only.
class Screens {
public:
    Screens() = default;
    Screens(const Screens&) = delete;
    Screens& operator=(const Screens&) = delete;
    virtual ~Screens() = default;

    // Every connected screen, the primary one first; empty when there is none.
    virtual std::vector<ScreenInfo> screens() const = 0;
    // The screen the desktop treats as main (the primary one); absent when there is none.
    virtual std::optional<ScreenInfo> mainScreen() const = 0;
    // The pointer's current global position; never blocks on the pointer's owner.
    virtual QPointF cursorPosition() const = 0;
};

// QGuiApplication's screens and QCursor.
class QtScreens final : public QObject, public Screens {
    Q_OBJECT
public:
    explicit QtScreens(QObject* parent = nullptr);

    std::vector<ScreenInfo> screens() const override;
    std::optional<ScreenInfo> mainScreen() const override;
    QPointF cursorPosition() const override;

private:
    quint64 idOf(const QScreen* screen) const;

    mutable QHash<const QScreen*, quint64> ids_;
    mutable quint64 nextId_ = 1;
};

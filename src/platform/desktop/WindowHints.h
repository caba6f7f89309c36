#pragma once

#include <QRegion>

class QWindow;

// What a floating tool window asks of the X11 window manager and compositor beyond Qt's
// own window flags. Main thread only; every call is a no-op (false) away from X11.
class WindowHints {
public:
    WindowHints() = default;
    WindowHints(const WindowHints&) = delete;
    WindowHints& operator=(const WindowHints&) = delete;
    virtual ~WindowHints() = default;

    // True when a compositing manager owns the screen's _NET_WM_CM_Sn selection, so that
    // transparent pixels show what lies beneath. One round trip to the X server.
    virtual bool compositorActive() const = 0;
    // Shows `window` on every workspace, above normal windows, out of taskbars and pagers.
    // Call before the first show (sets the properties) or while shown (asks the manager).
    virtual void keepOnAllWorkspaces(QWindow* window) = 0;
    // Pointer events reach `window` only inside `region` (window coordinates); elsewhere
    // they go to whatever lies beneath. An empty region restores the whole window.
    virtual void setInputRegion(QWindow* window, const QRegion& region) = 0;
};

// The EWMH properties and the SHAPE extension on Qt's own XCB connection.
class X11WindowHints final : public WindowHints {
public:
    bool compositorActive() const override;
    void keepOnAllWorkspaces(QWindow* window) override;
    void setInputRegion(QWindow* window, const QRegion& region) override;
};

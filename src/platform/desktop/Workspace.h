#pragma once

#include <QString>

#include <memory>
#include <optional>

// The desktop's notion of the application in front.
class Workspace {
public:
    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    virtual ~Workspace() = default;

    // The user-visible name of the application whose window is active; absent when no
    // window is active or it has no name. Blocks for a few server round trips.
    virtual std::optional<QString> frontmostApplicationName() = 0;
};

// X11: _NET_ACTIVE_WINDOW, its WM_CLASS, and the localized Name of the desktop entry made
// for that class (else the class itself). The empty value some window managers set for a
// moment while switching windows stands for the window that was active before it.
class X11Workspace final : public Workspace {
public:
    X11Workspace();
    ~X11Workspace() override;

    std::optional<QString> frontmostApplicationName() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

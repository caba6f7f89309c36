#pragma once

#include <QString>

#include <cstdint>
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
    // The top-level window that holds the active one: the same number that ClickMonitor
    // gives for a click into it. Absent when none is active or it cannot be told. Blocks
    // for a few server round trips.
    virtual std::optional<std::uint32_t> activeTopLevel() { return std::nullopt; }
};

// X11: _NET_ACTIVE_WINDOW, its WM_CLASS, and the localized Name of the desktop entry made
// for that class (else the class itself). The empty value some window managers set for a
// moment while switching windows stands for the window that was active before it.
class X11Workspace final : public Workspace {
public:
    X11Workspace();
    ~X11Workspace() override;

    std::optional<QString> frontmostApplicationName() override;
    // The child of the root window that holds _NET_ACTIVE_WINDOW (its frame, under a
    // reparenting window manager).
    std::optional<std::uint32_t> activeTopLevel() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

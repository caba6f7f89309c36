#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Watches presses of the pointer's buttons anywhere on the desktop, whichever program's
// window they land in. Scrolling is no press.
class ClickMonitor {
public:
    // `window`: the top-level window under the pointer at the press, numbered as
    // Workspace::activeTopLevel numbers it; 0 when there is none.
    using Handler = std::function<void(std::uint32_t window)>;

    ClickMonitor() = default;
    ClickMonitor(const ClickMonitor&) = delete;
    ClickMonitor& operator=(const ClickMonitor&) = delete;
    virtual ~ClickMonitor() = default;

    // Calls `handler` on the main thread for each press from now on, in place of the one
    // set before; an empty handler stops the reports. Returns false when presses cannot be
    // watched here.
    virtual bool setHandler(Handler handler) = 0;
};

// X11: XInput 2 raw button events on the root window (which come whatever grabs are held),
// and the root's child under the pointer when one comes.
class X11ClickMonitor final : public ClickMonitor {
public:
    X11ClickMonitor();
    ~X11ClickMonitor() override;

    bool setHandler(Handler handler) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#pragma once

#include "platform/desktop/ClickMonitor.h"

// The handler kept in memory; the test makes the clicks.
class FakeClickMonitor final : public ClickMonitor {
public:
    bool setHandler(Handler h) override {
        handler = std::move(h);
        return watchable;
    }
    // A press with the pointer over `window`.
    void click(std::uint32_t window) {
        if (handler)
            handler(window);
    }

    Handler handler;
    bool watchable = true;
};

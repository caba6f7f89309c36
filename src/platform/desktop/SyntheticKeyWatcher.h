#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// A keyboard watcher of this process (global shortcuts, the modifier monitor) that must
// neither catch nor report the keys the program sends itself (the synthetic paste and
// copy). Whoever sends keys runs the sending through `around`; every live watcher is told
// just before the first key goes out and once the server has handled the last one.
// Main thread only.
class SyntheticKeyWatcher {
public:
    SyntheticKeyWatcher(const SyntheticKeyWatcher&) = delete;
    SyntheticKeyWatcher& operator=(const SyntheticKeyWatcher&) = delete;

    // Runs `send`, which returns once the server has handled the keys, between the
    // watchers' `beforeSyntheticKeys` and `afterSyntheticKeys`. `keycodes`: the X key codes
    // that `send` presses (the modifiers it lets go and presses again aside).
    static void around(const std::vector<std::uint8_t>& keycodes, const std::function<void()>& send);

protected:
    // Registers the watcher for as long as it lives.
    SyntheticKeyWatcher();
    ~SyntheticKeyWatcher();

    // Gives up whatever would catch those keys and notes where the program's own keys
    // begin. Blocks for a server round trip at most.
    virtual void beforeSyntheticKeys(const std::vector<std::uint8_t>& keycodes) = 0;
    // Notes where they end, after which events are the user's again, and takes back what
    // was given up. Blocks for a server round trip at most.
    virtual void afterSyntheticKeys() = 0;
};

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// System-wide shortcuts: a key code with exact modifiers that reaches the program whatever
// window has the keyboard. Key codes and modifiers are the stored ones (see KeyCodes).
class GlobalHotKeys {
public:
    using Ref = std::uint64_t;
    // Called on the main thread for each press and release of a registered key, in order.
    using Handler = std::function<void(std::uint32_t id, bool pressed)>;

    GlobalHotKeys() = default;
    GlobalHotKeys(const GlobalHotKeys&) = delete;
    GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;
    virtual ~GlobalHotKeys() = default;

    // Replaces the handler of every registered key. Never fails.
    virtual void setHandler(Handler handler) = 0;
    // Grabs the combination under `id`; blocks for one server round trip. Absent when the
    // combination cannot be had (taken by another program, no key for the code, no display).
    virtual std::optional<Ref> registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    // Releases a registration; unknown references are ignored.
    virtual void unregisterHotKey(Ref ref) = 0;
};

// X11: XGrabKey on the root window over a connection of its own, for each combination also
// with NumLock and CapsLock on. The grab is given up as soon as the press arrives (a held
// grab takes the keyboard focus away from the user's window) and the release is followed
// through XInput2 raw key events. Detectable auto-repeat keeps a held key from producing
// releases; repeated presses are not reported. While the program sends keys of its own
// (KeySynth) the grabs are given up, so that they reach the focused window, and those keys'
// releases are not reported.
class X11GlobalHotKeys final : public GlobalHotKeys {
public:
    X11GlobalHotKeys();
    ~X11GlobalHotKeys() override;

    void setHandler(Handler handler) override;
    std::optional<Ref> registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey(Ref ref) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

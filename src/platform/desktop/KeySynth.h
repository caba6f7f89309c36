#pragma once

#include <memory>

// Synthetic key presses sent to the window that has the keyboard focus.
class KeySynth {
public:
    enum class Chord { paste, copy };
    // What the focused window is, for a paste: terminals take pasted line breaks as Enter,
    // and those of the xterm family paste from the primary selection.
    enum class Target { editor, terminal, primaryTerminal };

    KeySynth() = default;
    KeySynth(const KeySynth&) = delete;
    KeySynth& operator=(const KeySynth&) = delete;
    virtual ~KeySynth() = default;

    // What the focused window is. Blocks for a few server round trips.
    virtual Target focusedTarget() const = 0;
    // Presses and releases the chord so the focused window sees exactly its modifiers:
    // modifiers the user still holds are let go around it and pressed again after. Returns
    // once the events are sent; does nothing when keys cannot be sent.
    virtual void post(Chord chord) = 0;
    // Presses and releases a key that no program acts on, leaving held modifiers down: to
    // the focused window a modifier held meanwhile was pressed with another key, not alone.
    // Returns once the events are sent; does nothing when keys cannot be sent.
    virtual void postMask() = 0;
};

// X11 through XTEST. Paste is Ctrl+V, copy Ctrl+C; terminal emulators get Ctrl+Shift+V
// and Ctrl+Shift+C, except those of the xterm family, which paste with Shift+Insert. The
// mask is a key code that the keyboard map leaves without any symbol. The program's own
// shortcuts and modifier monitor of this process never see these keys.
class X11KeySynth final : public KeySynth {
public:
    X11KeySynth();
    ~X11KeySynth() override;

    Target focusedTarget() const override;
    void post(Chord chord) override;
    void postMask() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

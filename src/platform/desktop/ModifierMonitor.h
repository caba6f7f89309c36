#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One key event: the stored key code of the key (61 = right Option, 58 = left Option,
// 56 = Shift, 2 = D ...; 0 for a key without one), the modifier flags held after it, and
// whether the key went down.
struct FlagsEvent {
    int keyCode = 0;
    std::uint64_t flags = 0;
    bool down = false;
};

// Flag bits of FlagsEvent::flags.
namespace ModifierFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace ModifierFlags

// Watches presses and releases of modifier keys, and presses of the other keys (which
// leave the flags as they were): whoever holds a modifier down can tell whether it was
// used alone.
class ModifierMonitor {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void(const FlagsEvent&)>;
    // global: keys typed while any other program has the keyboard; local: this program's.
    enum class Scope { global, local };

    ModifierMonitor() = default;
    ModifierMonitor(const ModifierMonitor&) = delete;
    ModifierMonitor& operator=(const ModifierMonitor&) = delete;
    virtual ~ModifierMonitor() = default;

    // Calls `handler` on the main thread for each modifier change and each press of another
    // key in `scope`. Absent when the keys cannot be watched.
    virtual std::optional<Token> addMonitor(Scope scope, Handler handler) = 0;
    // Stops a monitor; unknown tokens are ignored.
    virtual void removeMonitor(Token token) = 0;
    // Hands the monitors, before it returns, every key event the desktop sent until now.
    // Blocks for a round trip to the display at most.
    virtual void catchUp() = 0;
};

// X11: XInput2 raw key events on the root window, which arrive whatever window has the
// focus, this program's own included; a local monitor therefore adds nothing and never
// fires. The monitor keeps its own key state, so a release of a key that is not down (raw
// events can report one) changes nothing and is not reported, nor are auto-repeated
// presses. The keys the program sends itself (KeySynth) are not reported either; what the
// user pressed or let go meanwhile is, once they have all been handled.
class X11ModifierMonitor final : public ModifierMonitor {
public:
    X11ModifierMonitor();
    ~X11ModifierMonitor() override;

    std::optional<Token> addMonitor(Scope scope, Handler handler) override;
    void removeMonitor(Token token) override;
    void catchUp() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;

// The keyboard map of one X connection: keysyms of key codes and back, and which modifier
// bit holds NumLock.
class XcbKeys final {
public:
    explicit XcbKeys(xcb_connection_t* connection);
    ~XcbKeys();
    XcbKeys(const XcbKeys&) = delete;
    XcbKeys& operator=(const XcbKeys&) = delete;

    // The keysym a key gives without modifiers (0 = none).
    std::uint32_t keysym(std::uint8_t keycode) const;
    // Every key code that gives `keysym` at some level.
    std::vector<std::uint8_t> keycodes(std::uint32_t keysym) const;
    // Key codes that act as modifiers.
    std::vector<std::uint8_t> modifierKeycodes() const;
    // The highest key code that gives no keysym at any level and is no modifier, for a key
    // press that means nothing; 0 when every key code is taken.
    std::uint8_t unusedKeycode() const { return unusedKeycode_; }
    std::uint16_t numLockMask() const { return numLockMask_; }
    // Reloads the map after the server reports a change (a MappingNotify event).
    void refresh(const void* mappingNotify);

private:
    void readModifiers();
    void findUnusedKeycode();

    xcb_connection_t* connection_;
    struct Symbols;
    std::unique_ptr<Symbols> symbols_;
    std::vector<std::uint8_t> modifierKeycodes_;
    std::uint16_t numLockMask_ = 0;
    std::uint8_t unusedKeycode_ = 0;
};

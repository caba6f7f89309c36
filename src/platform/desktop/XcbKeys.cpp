/*
 * Keeps one connection's keyboard map. A key symbol table from xcb-keysyms answers the keysym and
 * keycode lookups. The constructor and refresh read the modifier mapping and then the full
 * keyboard mapping, which gives the NumLock bit and a spare key code. readModifiers has to run
 * before findUnusedKeycode, because the spare key code is chosen only among keys that are not
 * modifiers. With a null connection nothing is loaded, and every lookup returns 0 or empty.
 */
#include "platform/desktop/XcbKeys.h"
#include "platform/desktop/XcbReply.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

struct XcbKeys::Symbols {
    struct Free {
        void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
    };
    std::unique_ptr<xcb_key_symbols_t, Free> table;
};

// The Symbols holder is made even without a connection, so the lookups can test its table rather
// than the connection pointer.
XcbKeys::XcbKeys(xcb_connection_t* connection) : connection_(connection), symbols_(std::make_unique<Symbols>()) {
    if (connection_ == nullptr)
        return;
    symbols_->table.reset(xcb_key_symbols_alloc(connection_));
    readModifiers();
    findUnusedKeycode();
}

XcbKeys::~XcbKeys() = default;

std::uint32_t XcbKeys::keysym(std::uint8_t keycode) const {
    if (!symbols_->table)
        return 0;
    // Column 0 is the keysym of the first group at the unshifted level; a key code with nothing
    // there gives 0.
    return xcb_key_symbols_get_keysym(symbols_->table.get(), keycode, 0);
}

std::vector<std::uint8_t> XcbKeys::keycodes(std::uint32_t sym) const {
    std::vector<std::uint8_t> out;
    if (!symbols_->table)
        return out;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_->table.get(), sym);
    // The library's list ends with a 0 entry. Duplicates are dropped, so codes {38, 38, 52} give
    // {38, 52}.
    for (xcb_keycode_t* code = codes; code != nullptr && *code != XCB_NO_SYMBOL; ++code) {
        if (std::find(out.begin(), out.end(), *code) == out.end())
            out.push_back(*code);
    }
    // The library allocates the array with malloc and leaves it to the caller to free.
    std::free(codes);
    return out;
}

std::vector<std::uint8_t> XcbKeys::modifierKeycodes() const {
    return modifierKeycodes_;
}

void XcbKeys::readModifiers() {
    modifierKeycodes_.clear();
    numLockMask_ = 0;
    const auto mapping =
        reply(xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!mapping)
        return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    // The reply holds eight rows, one per modifier bit from Shift to Mod5, each of
    // keycodes_per_modifier entries and padded with 0.
    const int perModifier = mapping->keycodes_per_modifier;
    const std::vector<std::uint8_t> numLock = keycodes(XK_Num_Lock);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            if (code == 0)
                continue;
            modifierKeycodes_.push_back(code);
            // A NumLock key in row 4 (Mod2) gives mask 1 << 4 = 16; when NumLock keys sit in
            // several rows, the last row found wins.
            if (std::find(numLock.begin(), numLock.end(), code) != numLock.end())
                numLockMask_ = static_cast<std::uint16_t>(1U << modifier);
        }
    }
}

void XcbKeys::findUnusedKeycode() {
    unusedKeycode_ = 0;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const auto map = reply(xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (!map)
        return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int perKey = map->keysyms_per_keycode;
    // Searching down from max_keycode returns the highest key with NoSymbol at every level that is
    // not a modifier; with codes 8 to 255 and 255 free, 255 is taken at once.
    for (int code = setup->max_keycode; code >= setup->min_keycode; --code) {
        const xcb_keysym_t* own = syms + (code - setup->min_keycode) * perKey;
        if (std::all_of(own, own + perKey, [](xcb_keysym_t sym) { return sym == XCB_NO_SYMBOL; }) &&
            std::find(modifierKeycodes_.begin(), modifierKeycodes_.end(), code) == modifierKeycodes_.end()) {
            unusedKeycode_ = static_cast<std::uint8_t>(code);
            return;
        }
    }
}

void XcbKeys::refresh(const void* mappingNotify) {
    if (!symbols_->table)
        return;
    auto* event = static_cast<xcb_mapping_notify_event_t*>(const_cast<void*>(mappingNotify));
    // The keysym table is refreshed first because readModifiers looks NumLock up through it, and
    // findUnusedKeycode then needs the new modifier list.
    xcb_refresh_keyboard_mapping(symbols_->table.get(), event);
    readModifiers();
    findUnusedKeycode();
}

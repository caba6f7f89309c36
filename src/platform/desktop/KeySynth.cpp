/*
 * Sends copy and paste chords, plus a neutral mask key, to the focused window through the XTEST
 * extension over a connection of its own. Impl holds the connection, a keysym-to-keycode map that
 * is refreshed when the keyboard mapping changes, and whether XTEST is present; every sending path
 * returns early without XTEST. Before each chord it reads the focused window's WM_CLASS to choose
 * the keys for terminals. It then wraps the fake events in SyntheticKeyWatcher::around and syncs,
 * so the call returns only after the server has handled them.
 */
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/XcbReply.h"

#include "platform/desktop/SyntheticKeyWatcher.h"
#include "platform/desktop/XcbConnection.h"
#include "platform/desktop/XcbKeys.h"

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <array>
#include <vector>

namespace {

// WM_CLASS names (instance or class, any case) of terminal emulators.
constexpr std::array terminals{
    "xterm",
    "uxterm",
    "gnome-terminal",
    "gnome-terminal-server",
    "konsole",
    "kitty",
    "alacritty",
    "tilix",
    "terminator",
    "xfce4-terminal",
    "wezterm",
    "org.wezfurlong.wezterm",
    "foot",
    "footclient",
    "urxvt",
    "rxvt",
    "st",
    "st-256color",
    "lxterminal",
    "mate-terminal",
    "qterminal",
    "sakura",
    "terminology",
    "guake",
    "tilda",
    "yakuake",
    "kgx",
    "org.gnome.console",
    "ptyxis",
    "org.gnome.ptyxis",
    "cool-retro-term",
    "deepin-terminal",
    "contour",
    "ghostty",
};
// Those that paste only the primary selection from the keyboard, with Shift+Insert.
constexpr std::array xtermFamily{"xterm", "uxterm", "urxvt", "rxvt"};

// True when any WM_CLASS string equals any list entry, ignoring case. An empty names list, which
// focusedClass returns on failure, gives false and so leads to the editor choice.
template <std::size_t N>
bool among(const QList<QByteArray>& names, const std::array<const char*, N>& list) {
    for (const QByteArray& name : names) {
        for (const char* entry : list) {
            if (name.compare(entry, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace

struct X11KeySynth::Impl {
    XcbConnection x;
    // Built from the connection's handle, so it must stay declared after x, because members are
    // initialized in declaration order.
    XcbKeys keys{x.get()};
    // Stays false when the connection failed or the server lacks XTEST, which turns post and
    // postMask into no-ops.
    bool xtest = false;

    Impl() {
        if (!x.isOpen())
            return;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.get(), &xcb_test_id);
        xtest = ext != nullptr && ext->present != 0;
        x.setEventHandler([this](const void* event) {
            // Masking with 0x7f drops the bit X sets on events sent by clients, so a forwarded
            // MappingNotify also triggers a refresh. Without the refresh, keycode lookups would go
            // stale after a keymap change.
            if ((static_cast<const xcb_generic_event_t*>(event)->response_type & 0x7f) == XCB_MAPPING_NOTIFY)
                keys.refresh(event);
        });
    }

    // WM_CLASS of the focused window or of the nearest ancestor that has one.
    QList<QByteArray> focusedClass() const {
        if (!x.isOpen())
            return {};
        xcb_connection_t* c = x.get();
        // A failed reply yields XCB_NONE, which ends the loop at once.
        auto focus = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_window_t window = focus ? focus->focus : XCB_NONE;
        // Walks at most 16 levels, and the root window is never asked for a class. The focus may
        // sit on a child window without WM_CLASS, so its parents are tried in turn.
        for (int depth = 0; depth < 16 && window != XCB_NONE && window != x.root(); ++depth) {
            if (QList<QByteArray> names = x.windowClass(window); !names.isEmpty())
                return names;
            auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            window = tree ? tree->parent : XCB_NONE;
        }
        return {};
    }

    std::uint8_t keycode(std::uint32_t sym) const {
        const std::vector<std::uint8_t> codes = keys.keycodes(sym);
        // Returns 0 when the map has no keycode for the keysym; fake skips code 0, so such a key
        // is simply not sent.
        return codes.empty() ? 0 : codes.front();
    }

    void fake(std::uint8_t type, std::uint8_t code) const {
        if (code != 0)
            xcb_test_fake_input(x.get(), type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    // Modifier keys down right now.
    std::vector<std::uint8_t> heldModifiers() const {
        std::vector<std::uint8_t> held;
        xcb_connection_t* c = x.get();
        // QueryKeymap returns one bit per keycode: code 50 is bit 2 of byte 6. Only keycodes of
        // the modifier map are checked, so ordinary held keys are left alone.
        auto map = reply(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
        if (!map)
            return held;
        for (std::uint8_t code : keys.modifierKeycodes()) {
            if ((map->keys[code / 8] & (1U << (code % 8))) != 0)
                held.push_back(code);
        }
        return held;
    }

    void post(Chord chord) {
        if (!xtest)
            return;
        const QList<QByteArray> names = focusedClass();
        const bool terminal = among(names, terminals);
        std::vector<std::uint32_t> mods;
        // Example: a paste into xterm is Shift+Insert; a paste into another terminal is
        // Ctrl+Shift+V; a copy in any terminal, xterm included, is Ctrl+Shift+C; anywhere else the
        // chord is Ctrl+V or Ctrl+C.
        std::uint32_t key = chord == Chord::paste ? XK_v : XK_c;
        if (terminal && chord == Chord::paste && among(names, xtermFamily)) {
            mods = {XK_Shift_L};
            key = XK_Insert;
        } else {
            mods = {XK_Control_L};
            if (terminal)
                mods.push_back(XK_Shift_L);
        }

        // The program's own shortcuts and hold key stand aside meanwhile: a grab of this very
        // chord would take it from the focused window, and the modifiers let go and pressed
        // again would read as the user's.
        std::vector<std::uint8_t> sent{keycode(key)};
        for (std::uint32_t sym : mods)
            sent.push_back(keycode(sym));
        // Held modifiers are released first and pressed again last. The chord's own modifiers go
        // down before its key and come up after it in reverse order, so the focused window sees
        // exactly the chord.
        SyntheticKeyWatcher::around(sent, [&] {
            // Read inside the wrapped call, right before the releases, so the set matches the keys
            // that are down at that moment.
            const std::vector<std::uint8_t> held = heldModifiers();
            for (std::uint8_t code : held)
                fake(XCB_KEY_RELEASE, code);
            for (std::uint32_t sym : mods)
                fake(XCB_KEY_PRESS, keycode(sym));
            fake(XCB_KEY_PRESS, keycode(key));
            fake(XCB_KEY_RELEASE, keycode(key));
            for (auto sym = mods.rbegin(); sym != mods.rend(); ++sym)
                fake(XCB_KEY_RELEASE, keycode(*sym));
            for (std::uint8_t code : held)
                fake(XCB_KEY_PRESS, code);
            // The server handles fake input as it reads it: once this returns, every key
            // has been delivered.
            x.sync();
        });
    }

    void postMask() {
        if (!xtest)
            return;
        // A keycode with no symbol in the current map; 0 when every keycode has one, and then
        // nothing is sent.
        const std::uint8_t code = keys.unusedKeycode();
        if (code == 0)
            return;
        SyntheticKeyWatcher::around({code}, [&] {
            fake(XCB_KEY_PRESS, code);
            fake(XCB_KEY_RELEASE, code);
            x.sync();
        });
    }
};

X11KeySynth::X11KeySynth() : impl_(std::make_unique<Impl>()) {}

X11KeySynth::~X11KeySynth() = default;

// The xterm family is tested first because those names also appear in terminals, and this order is
// what makes primaryTerminal win over terminal.
KeySynth::Target X11KeySynth::focusedTarget() const {
    const QList<QByteArray> names = impl_->focusedClass();
    if (among(names, xtermFamily))
        return Target::primaryTerminal;
    return among(names, terminals) ? Target::terminal : Target::editor;
}

void X11KeySynth::post(Chord chord) {
    impl_->post(chord);
}

void X11KeySynth::postMask() {
    impl_->postMask();
}

/*
 * Carries out the X11 window hints on the connection Qt already holds, so nothing here opens a
 * connection of its own. Atoms are interned anew on each call, with a blocking round trip each.
 * The compositor check reads a selection owner. The workspace hint writes the EWMH properties
 * directly to a hidden window, or sends client messages to the root for a visible one. The input
 * region goes through the SHAPE extension. Every request is flushed before the call returns, so
 * the server sees it at once.
 */
#include "platform/desktop/WindowHints.h"
#include "platform/desktop/XcbReply.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtMath>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

xcb_connection_t* connection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Takes the screen from $DISPLAY, so ":0.1" gives 1. When parsing fails the screen is 0. The host
// string that xcb allocated is freed in both cases.
int screenNumber() {
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    return screen;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Stops at the last screen, so a number past the count falls back to the last root. With two
    // screens and screen 3, the loop stops after one step.
    for (int n = screenNumber(); n > 0 && it.rem > 1; --n)
        xcb_screen_next(&it);
    return it.data != nullptr ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
    const auto answer = reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
    // A failed intern request gives XCB_ATOM_NONE, which compositorActive reads as no compositor.
    return answer ? answer->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::array<uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    // EWMH requests go to the root window with the substructure redirect and notify masks, so the
    // window manager receives them.
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// EWMH desktop value meaning every desktop.
constexpr uint32_t allDesktops = 0xFFFFFFFF;
// _NET_WM_STATE action "add".
constexpr uint32_t addState = 1;
// EWMH source indication for a normal application.
constexpr uint32_t sourceApplication = 1;

}  // namespace

bool X11WindowHints::compositorActive() const {
    xcb_connection_t* c = connection();
    if (c == nullptr)
        return false;
    // The selection name carries the screen number, for example "_NET_WM_CM_S0" for screen 0.
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S" + QByteArray::number(screenNumber()));
    if (selection == XCB_ATOM_NONE)
        return false;
    const auto answer = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return answer && answer->owner != XCB_WINDOW_NONE;
}

void X11WindowHints::keepOnAllWorkspaces(QWindow* window) {
    xcb_connection_t* c = connection();
    if (c == nullptr || window == nullptr)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const std::vector<xcb_atom_t> wanted = {atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_ABOVE"),
                                            atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (window->isVisible()) {
        // A managed window changes state only through requests to the window manager.
        sendToRoot(c, id, desktop, {allDesktops, sourceApplication, 0, 0, 0});
        // One _NET_WM_STATE message carries at most two properties, so the four states take two
        // messages.
        sendToRoot(c, id, state, {addState, wanted[0], wanted[1], sourceApplication, 0});
        sendToRoot(c, id, state, {addState, wanted[2], wanted[3], sourceApplication, 0});
    } else {
        // Before mapping, the manager reads the properties; keep whatever Qt has put there.
        std::vector<xcb_atom_t> atoms;
        // Reads up to 64 atoms (the length is in 32-bit units) of the state that Qt may already
        // have set.
        const auto answer =
            reply(xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr));
        if (answer && answer->format == 32) {
            const auto* existing = static_cast<const xcb_atom_t*>(xcb_get_property_value(answer.get()));
            // The value length is in bytes, so dividing it by four gives the atom count.
            atoms.assign(existing, existing + xcb_get_property_value_length(answer.get()) / 4);
        }
        for (xcb_atom_t a : wanted)
            if (std::find(atoms.begin(), atoms.end(), a) == atoms.end())
                atoms.push_back(a);
        // Replaces the property with the merged list. Qt's own states stay, and no wanted atom
        // appears twice.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                            atoms.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    }
    xcb_flush(c);
}

void X11WindowHints::setInputRegion(QWindow* window, const QRegion& region) {
    xcb_connection_t* c = connection();
    if (c == nullptr || window == nullptr)
        return;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (shape == nullptr || shape->present == 0)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (region.isEmpty()) {
        // An input shape set from no pixmap removes the input shape, so the whole window takes
        // pointer input again.
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_PIXMAP_NONE);
    } else {
        const qreal ratio = window->devicePixelRatio();
        std::vector<xcb_rectangle_t> rects;
        for (const QRect& r : region) {
            // Maps logical to device pixels, flooring the top-left and ceiling the exclusive
            // bottom-right, so every pixel even partly inside is covered. At ratio 1.5, logical
            // 1..3 becomes pixels 1..5.
            const QRect px(QPoint(qFloor(r.left() * ratio), qFloor(r.top() * ratio)),
                           QPoint(qCeil((r.right() + 1) * ratio) - 1, qCeil((r.bottom() + 1) * ratio) - 1));
            // Narrowed to the 16-bit fields of the protocol rectangle.
            rects.push_back({static_cast<int16_t>(px.x()), static_cast<int16_t>(px.y()),
                             static_cast<uint16_t>(px.width()), static_cast<uint16_t>(px.height())});
        }
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                             static_cast<uint32_t>(rects.size()), rects.data());
    }
    xcb_flush(c);
}

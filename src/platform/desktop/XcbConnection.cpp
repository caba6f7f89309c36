/*
 * Opens its own connection to the X server named by $DISPLAY and finds the root of the screen it
 * names. When asked to read events, it hands each event to handler_ from the Qt event loop. Events
 * are read when the socket notifier fires, and also whenever the loop is about to sleep. The
 * connection also caches interned atoms, gives a round-trip sync, selects XInput2 raw key events
 * on the root, and reads WM_CLASS. A failed connect leaves connection_ empty. atom, sync, drain
 * and handlePending then return early.
 */
#include "platform/desktop/XcbConnection.h"
#include "platform/desktop/XcbReply.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

void XcbConnection::Disconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

XcbConnection::XcbConnection(bool readEvents, QObject* parent) : QObject(parent) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    int screenNumber = 0;
    // The deleter closes the connection on each early return. A failed xcb_connect still returns a
    // connection in an error state, which must be disconnected too.
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get()) != 0)
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Steps to the screen from $DISPLAY. A number past the screen count leaves rem at 0, and the
    // constructor gives up.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return;
    root_ = screens.data->root;
    connection_ = std::move(connection);
    if (!readEvents)
        return;

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_.get()), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(true); });
    // Replies read by a blocking call can bring events along that the socket no longer
    // announces: look at the queue each time the loop is about to sleep.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { drain(false); });
}

XcbConnection::~XcbConnection() = default;

void XcbConnection::drain(bool readSocket) {
    if (!connection_)
        return;
    while (true) {
        // true reads the socket as well. false only takes events already queued, without touching
        // the socket.
        xcb_generic_event_t* event =
            readSocket ? xcb_poll_for_event(connection_.get()) : xcb_poll_for_queued_event(connection_.get());
        if (event == nullptr)
            break;
        if (handler_)
            handler_(event);
        // xcb allocates each event with malloc, and it is freed once the handler returns, so a
        // handler must not keep the pointer.
        std::free(event);
    }
    if (xcb_connection_has_error(connection_.get()) != 0 && notifier_ != nullptr) {
        // The server went away; stop listening to a socket that would fire forever.
        notifier_->setEnabled(false);
    }
}

void XcbConnection::handlePending() {
    if (!connection_)
        return;
    sync();  // whatever the server sent before its reply is queued by now
    drain(true);
}

// Found atoms are cached. A failed request is not cached and gets asked again next time.
std::uint32_t XcbConnection::atom(const char* name) const {
    if (!connection_)
        return 0;
    if (const auto known = atoms_.constFind(QByteArray(name)); known != atoms_.cend())
        return known.value();
    const auto cookie = xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const auto answer = reply(xcb_intern_atom_reply(connection_.get(), cookie, nullptr));
    if (!answer)
        return 0;
    atoms_.insert(QByteArray(name), answer->atom);
    return answer->atom;
}

// A GetInputFocus round trip. Once its reply arrives, every event the server sent earlier is in
// the queue. Returns that request's sequence number.
std::uint32_t XcbConnection::sync() const {
    if (!connection_)
        return 0;
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection_.get());
    std::free(xcb_get_input_focus_reply(connection_.get(), cookie, nullptr));
    return cookie.sequence;
}

std::uint8_t XcbConnection::selectRawKeyEvents(std::uint32_t mask) const {
    xcb_connection_t* c = get();
    if (c == nullptr)
        return 0;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (ext == nullptr || ext->present == 0)
        return 0;
    // Asks for XInput 2.2. A server below major version 2 gives 0.
    auto version = reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2)
        return 0;
    // The mask header is followed by one 32-bit word of bits, and its mask length of 1 counts
    // 4-byte units, so the layout matches the request.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
    xcb_input_xi_select_events(c, root(), 1, &selection.head);
    xcb_flush(c);
    // The XInput major opcode, which tells XInput's generic events apart. 0 means raw key events
    // were not selected.
    return ext->major_opcode;
}

QList<QByteArray> XcbConnection::windowClass(std::uint32_t window) const {
    xcb_connection_t* c = get();
    if (c == nullptr)
        return {};
    // Reads up to 256 32-bit units, that is 1024 bytes.
    const auto property = reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    const int length = property ? xcb_get_property_value_length(property.get()) : 0;
    if (length <= 0)
        return {};
    // Splits on NUL: "xterm\0XTerm\0" gives "xterm", "XTerm" and a trailing empty part.
    return QByteArray(static_cast<const char*>(xcb_get_property_value(property.get())), length).split('\0');
}

/*
 * Reads an X selection by acting as a requestor. A Reader opens a connection of its own that hands
 * no events to a handler and makes a hidden input-only window. It asks the owner to convert the
 * selection into a property of that window, then polls the socket itself until one deadline shared
 * by all conversions. read checks that the selection has an owner, then fetches either the text
 * alone or the TARGETS list followed by each content target. release sets the owner to None and
 * waits for the server.
 */
#include "platform/desktop/XcbSelection.h"
#include "platform/desktop/XcbReply.h"

#include "platform/desktop/XcbConnection.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace XcbSelection {
namespace {

using Clock = std::chrono::steady_clock;

// Targets that ask the owner to do something or describe the selection, rather than hold
// its content.
constexpr std::array notContent{
    "TARGETS",          "MULTIPLE",        "TIMESTAMP", "SAVE_TARGETS",  "DELETE",
    "INSERT_SELECTION", "INSERT_PROPERTY", "TEXT",      "COMPOUND_TEXT",
};

// Events from xcb_poll_for_event are allocated with malloc and must be freed with free().
struct FreeEvent {
    void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

// data: bytes arrived; refused: the owner answered with property None; late: the deadline passed,
// the connection broke, or the property could not be read.
enum class Got { data, refused, late };

class Reader {
public:
    // The connection is made with event reading off, since waitFor reads the socket itself; every
    // conversion reuses the one property interned here.
    Reader(const char* selection, Clock::time_point deadline) : x_(false), deadline_(deadline) {
        c_ = x_.get();
        if (c_ == nullptr)
            return;
        selection_ = x_.atom(selection);
        property_ = x_.atom("ZUVO_SELECTION");
        incr_ = x_.atom("INCR");
        window_ = xcb_generate_id(c_);
        // Property changes tell the pieces of a large transfer.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // The 1x1 input-only window is not mapped; it serves only as the requestor and as the
        // holder of the property.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, x_.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }

    ~Reader() {
        if (c_ != nullptr)
            xcb_destroy_window(c_, window_);
    }

    bool open() const { return c_ != nullptr && xcb_connection_has_error(c_) == 0; }
    XcbConnection& x() { return x_; }

    bool owned() {
        auto owner = reply(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    // Asks the owner for `target` and waits for the bytes.
    Got convert(xcb_atom_t target, QByteArray& out) {
        // Deleting the property first removes whatever an earlier conversion left there.
        out.clear();
        xcb_delete_property(c_, window_, property_);
        xcb_convert_selection(c_, window_, selection_, target, property_, XCB_CURRENT_TIME);
        // The 0x7f mask clears the bit X sets on events sent with SendEvent, which is how owners
        // deliver SelectionNotify; matching requestor and selection skips notices meant for other
        // requests.
        Event notify = waitFor([&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
            return n->requestor == window_ && n->selection == selection_;
        });
        if (!notify)
            return Got::late;
        if (reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property == XCB_NONE)
            return Got::refused;
        xcb_atom_t type = XCB_NONE;
        if (!take(out, type))
            return Got::late;
        // A type of INCR means the owner sends in pieces; take has already deleted the property,
        // which is the owner's cue to write the first piece.
        if (type != incr_)
            return Got::data;
        // A large content comes in pieces: each one is written to the property once the
        // previous one has been taken (deleted); an empty one ends it.
        out.clear();
        while (true) {
            // Only NEW_VALUE notices count: take's own deletion also produces a property notice,
            // with state Delete, which must not be taken for a piece.
            Event piece = waitFor([&](const xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return p->window == window_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece)
                return Got::late;
            QByteArray bytes;
            if (!take(bytes, type))
                return Got::late;
            if (bytes.isEmpty())
                return Got::data;
            out += bytes;
        }
    }

    std::vector<xcb_atom_t> atoms(const QByteArray& bytes) const {
        // Each atom is 4 bytes, so a 12-byte TARGETS reply gives 3 atoms; a trailing partial atom
        // is dropped.
        std::vector<xcb_atom_t> list(static_cast<std::size_t>(bytes.size()) / sizeof(xcb_atom_t));
        if (!list.empty())
            std::memcpy(list.data(), bytes.constData(), list.size() * sizeof(xcb_atom_t));
        return list;
    }

    QList<QByteArray> names(const std::vector<xcb_atom_t>& list) const {
        // All name requests are sent before any reply is awaited, so the list costs one round trip
        // rather than one per atom; a failed lookup yields an empty name, which isContent rejects.
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(list.size());
        for (xcb_atom_t atom : list)
            cookies.push_back(xcb_get_atom_name(c_, atom));
        QList<QByteArray> result;
        for (xcb_get_atom_name_cookie_t cookie : cookies) {
            auto name = reply(xcb_get_atom_name_reply(c_, cookie, nullptr));
            result.append(
                name ? QByteArray(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()))
                     : QByteArray());
        }
        return result;
    }

private:
    // Reads and deletes the property, which tells an owner sending pieces to send the next.
    bool take(QByteArray& out, xcb_atom_t& type) {
        // The second argument asks the server to delete the property once read; the type is passed
        // back so convert can spot INCR.
        auto value = reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff), nullptr));
        if (!value)
            return false;
        type = value->type;
        out = QByteArray(static_cast<const char*>(xcb_get_property_value(value.get())),
                         xcb_get_property_value_length(value.get()));
        return true;
    }

    // The first event that `match` accepts, others dropped; null once the deadline passes
    // or the connection breaks.
    template <typename Match>
    Event waitFor(Match match) {
        // The queued requests are flushed first, or the server would never see the conversion and
        // no answer could come.
        xcb_flush(c_);
        while (true) {
            // Every buffered event is checked before waiting again, and unmatched ones are freed
            // on the spot.
            while (Event e{xcb_poll_for_event(c_)}) {
                if (match(e.get()))
                    return e;
            }
            if (xcb_connection_has_error(c_) != 0)
                return nullptr;
            // Rounding up keeps a remainder below one millisecond from counting as passed: 0.4 ms
            // left becomes a 1 ms poll, not a return.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0)
                return nullptr;
            // poll wakes on incoming data or when the remaining time runs out; the loop then
            // checks the buffer, the error state and the deadline again.
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    XcbConnection x_;
    xcb_connection_t* c_ = nullptr;
    Clock::time_point deadline_;
    xcb_atom_t selection_ = XCB_NONE;
    xcb_atom_t property_ = XCB_NONE;
    xcb_atom_t incr_ = XCB_NONE;
    xcb_window_t window_ = XCB_NONE;
};

// Empty names come from atoms whose names could not be fetched.
bool isContent(const QByteArray& name) {
    if (name.isEmpty())
        return false;
    for (const char* other : notContent) {
        if (name == other)
            return false;
    }
    return true;
}

// The text alone: UTF8_STRING, else STRING.
Snapshot readText(Reader& reader) {
    Snapshot snapshot;
    // A refused target falls through to the next; when both are refused the snapshot is held with
    // no formats, telling that the owner offers no text.
    for (const char* target : {"UTF8_STRING", "STRING"}) {
        QByteArray bytes;
        const Got got = reader.convert(reader.x().atom(target), bytes);
        // Late ends the read in the default state, unreadable.
        if (got == Got::late)
            return snapshot;
        if (got == Got::data) {
            snapshot.formats.append({QByteArray(target), bytes});
            break;
        }
    }
    snapshot.state = Snapshot::State::held;
    return snapshot;
}

Snapshot readEverything(Reader& reader) {
    QByteArray list;
    const Got got = reader.convert(reader.x().atom("TARGETS"), list);
    if (got == Got::late)
        return {};
    if (got == Got::refused)
        return readText(reader);  // an owner too old to list its targets
    const std::vector<xcb_atom_t> atoms = reader.atoms(list);
    const QList<QByteArray> names = reader.names(atoms);

    // The text first: if the owner stops answering part way, the text is what matters most.
    std::vector<std::pair<xcb_atom_t, QByteArray>> order;
    const bool utf8 = names.contains("UTF8_STRING");
    const bool latin1 = names.contains("STRING");
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const QByteArray& name = names.at(static_cast<qsizetype>(i));
        if (!isContent(name))
            continue;
        // The text is kept once, as the program's own text format serves it again under
        // every text target.
        if ((name == "STRING" && utf8) || (name == "text/plain" && (utf8 || latin1)))
            continue;
        // After the skips above only one text target can remain, so inserting it at the front puts
        // it first. For example, TARGETS, text/html, UTF8_STRING, STRING and text/plain give the
        // order UTF8_STRING, text/html.
        if (name == "UTF8_STRING" || name == "STRING")
            order.insert(order.begin(), {atoms[i], name});
        else
            order.emplace_back(atoms[i], name);
    }

    Snapshot snapshot;
    snapshot.state = Snapshot::State::held;
    // A refused target is left out and the rest are still tried. A late one stops the loop,
    // because the shared deadline has passed or the connection is gone. The snapshot becomes
    // unreadable only when nothing was read before that.
    for (const auto& [atom, name] : order) {
        QByteArray bytes;
        const Got answer = reader.convert(atom, bytes);
        if (answer == Got::late) {
            if (snapshot.formats.isEmpty())
                snapshot.state = Snapshot::State::unreadable;
            break;
        }
        if (answer == Got::data)
            snapshot.formats.append({name, bytes});
    }
    return snapshot;
}

}  // namespace

// The bound becomes a single deadline covering every conversion of this read.
Snapshot read(const char* selection, Which which, std::chrono::milliseconds bound) {
    Reader reader(selection, Clock::now() + bound);
    if (!reader.open())
        return {};
    // No owner gives an empty snapshot without formats; a failed owner query is treated the same
    // way.
    if (!reader.owned())
        return {Snapshot::State::empty, {}};
    return which == Which::text ? readText(reader) : readEverything(reader);
}

void release(const char* selection) {
    // The connection reads no events, and without a display nothing happens.
    XcbConnection x(false);
    if (!x.isOpen())
        return;
    // The server replaces CurrentTime with its own time, which is never earlier than the current
    // owner's, so the request is not ignored.
    xcb_set_selection_owner(x.get(), XCB_NONE, x.atom(selection), XCB_CURRENT_TIME);
    // sync is a round trip, so the function returns only after the server has processed the
    // change.
    x.sync();
}

}  // namespace XcbSelection

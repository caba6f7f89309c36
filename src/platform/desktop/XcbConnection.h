#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// A connection of the platform layer's own to the X server named by $DISPLAY, separate from
// Qt's so that its settings (detectable auto-repeat, event selections) are ours. Events are
// read on the main thread and handed to one handler as `const xcb_generic_event_t*`.
// Without a display the connection stays closed and every user of it does nothing.
class XcbConnection final : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const void* event)>;

    // `readEvents` false: the owner reads the events itself (on a thread of its own, say).
    explicit XcbConnection(bool readEvents = true, QObject* parent = nullptr);
    ~XcbConnection() override;

    bool isOpen() const { return connection_ != nullptr; }
    xcb_connection_t* get() const { return connection_.get(); }
    std::uint32_t root() const { return root_; }

    void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }
    // The atom of `name`, interned on first use; 0 when closed.
    std::uint32_t atom(const char* name) const;
    // Sends everything queued and waits until the server has handled it. Returns the
    // sequence number of that round trip: every event the server sends afterwards carries
    // this number or a later one, every event sent before it an earlier one.
    std::uint32_t sync() const;
    // Whether sequence number `a` comes before `b` (they wrap around).
    static bool sequenceBefore(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }
    // Hands every event the server sent before this call to the handler now (a round trip).
    void handlePending();
    // Asks for XInput 2 raw events (`mask`: XCB_INPUT_XI_EVENT_MASK_RAW_KEY_* or _BUTTON_* bits) of
    // every master device, on the root window, and flushes. Returns the extension's opcode,
    // which marks those events, or 0 when closed or the server has no XInput 2.
    std::uint8_t selectRawKeyEvents(std::uint32_t mask) const;
    // The instance and class names of a window's WM_CLASS, in that order; empty when the
    // window has none (or the connection is closed).
    QList<QByteArray> windowClass(std::uint32_t window) const;

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };
    void drain(bool readSocket);

    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    std::uint32_t root_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    EventHandler handler_;
    mutable QHash<QByteArray, std::uint32_t> atoms_;
};

#include "platform/desktop/ClickMonitor.h"

#include "platform/desktop/XcbConnection.h"
#include "platform/desktop/XcbReply.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace {

// Buttons 4 to 7 are the wheel's steps, up, down, left and right.
bool isWheel(std::uint32_t button) {
    return button >= 4 && button <= 7;
}

}  // namespace

struct X11ClickMonitor::Impl {
    XcbConnection x;
    std::uint8_t inputOpcode = 0;
    Handler handler;

    Impl() {
        if (!x.isOpen())
            return;
        inputOpcode = x.selectRawKeyEvents(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS);
        if (inputOpcode == 0)
            return;
        x.setEventHandler([this](const void* event) { handle(static_cast<const xcb_generic_event_t*>(event)); });
    }

    std::uint32_t windowUnderPointer() const {
        xcb_connection_t* c = x.get();
        auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, x.root()), nullptr));
        return pointer ? pointer->child : 0;
    }

    void handle(const xcb_generic_event_t* event) {
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
            return;
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (generic->extension != inputOpcode || generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS)
            return;
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
        if (isWheel(raw->detail) || !handler)
            return;
        const Handler call = handler;  // it may replace itself
        call(windowUnderPointer());
    }
};

X11ClickMonitor::X11ClickMonitor() : impl_(std::make_unique<Impl>()) {}

X11ClickMonitor::~X11ClickMonitor() = default;

bool X11ClickMonitor::setHandler(Handler handler) {
    impl_->handler = std::move(handler);
    return impl_->inputOpcode != 0;
}

#include "platform/desktop/GlobalHotKeys.h"
#include "platform/desktop/XcbReply.h"

#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/SyntheticKeyWatcher.h"
#include "platform/desktop/XcbConnection.h"
#include "platform/desktop/XcbKeys.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
// xkb.h names a struct field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QByteArray>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

struct X11GlobalHotKeys::Impl final : SyntheticKeyWatcher {
    struct Grab {
        std::uint32_t id;
        std::vector<std::uint8_t> keycodes;
        std::uint16_t modifiers;
    };

    // Events are read on a thread of their own: the keyboard must be given back within
    // a few tens of milliseconds of a press, however busy the main thread is.
    XcbConnection x{false};
    XcbKeys keys{x.get()};
    int wake = -1;  // eventfd that makes the reader look again (new events queued, or stop)
    std::atomic<bool> stopping{false};
    std::thread reader;
    std::uint8_t inputOpcode = 0;
    Handler handler;
    std::map<Ref, Grab> grabs;
    Ref next = 0;
    // Keys whose press was reported and whose release has not been: key code -> id.
    std::map<std::uint8_t, std::uint32_t> down;
    // Extra grabs of a held key, with the modifiers of its combination the user may let go
    // of first: its auto-repeat then comes to the program instead of the focused window.
    std::map<std::uint8_t, std::vector<std::uint16_t>> repeats;
    // The key that no program acts on, pressed for the focused window at each grabbed
    // press (0: none, or no XTEST). The reader thread reads it.
    std::atomic<std::uint8_t> maskKey{0};
    bool xtest = false;
    // Grabs given up while the program's own keys go out.
    std::vector<Ref> givenUp;
    // Stretches of this connection's event stream, by sequence number, that hold the
    // program's own synthetic keys: [first, end). The last one is open while keys go out.
    struct Stretch {
        std::uint32_t first;
        std::optional<std::uint32_t> end;
    };
    std::deque<Stretch> ownKeys;

    Impl() {
        if (!x.isOpen())
            return;
        xcb_connection_t* c = x.get();
        // Without detectable auto-repeat a held key would read as many presses and releases.
        if (reply(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr))) {
            const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            std::free(xcb_xkb_per_client_flags_reply(
                c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
        }
        inputOpcode = x.selectRawKeyEvents(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE);
        const xcb_query_extension_reply_t* test = xcb_get_extension_data(c, &xcb_test_id);
        xtest = test != nullptr && test->present != 0;
        if (xtest)
            maskKey = keys.unusedKeycode();
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake >= 0)
            reader = std::thread([this] { read(); });
    }

    ~Impl() {
        stopping = true;
        poke();
        if (reader.joinable())
            reader.join();
        if (wake >= 0)
            close(wake);
    }

    // After a blocking call on the main thread, which may have queued events on its way.
    void poke() const {
        if (wake < 0)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake, &one, sizeof one);
    }

    void read() {
        xcb_connection_t* c = x.get();
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
        while (!stopping) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                received(event);
                std::free(event);
            }
            if (xcb_connection_has_error(c) != 0)
                return;
            poll(fds, 2, -1);
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
            }
        }
    }

    // On the reader thread: give the keyboard back at once (a grab held while the key is
    // down moves the focus away from the user's window; the release then comes as a raw
    // event), and hand the event over to the main thread. The focused window then gets the
    // mask key, while the combination's modifiers are still down: for it they were pressed
    // with another key, never alone (a lone Alt gives the menu bar the keyboard in some
    // programs, whichever key the user lets go first).
    void received(const xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            xcb_connection_t* c = x.get();
            xcb_ungrab_keyboard(c, reinterpret_cast<const xcb_key_press_event_t*>(event)->time);
            if (const std::uint8_t mask = maskKey; mask != 0) {
                xcb_test_fake_input(c, XCB_KEY_PRESS, mask, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(c, XCB_KEY_RELEASE, mask, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            }
            xcb_flush(c);
        }
        // xcb stores an event as 32 bytes, the full sequence number, then any extra data.
        qsizetype size = 36;
        if (type == XCB_GE_GENERIC)
            size += 4 * static_cast<qsizetype>(reinterpret_cast<const xcb_ge_generic_event_t*>(event)->length);
        QByteArray copy(reinterpret_cast<const char*>(event), size);
        QMetaObject::invokeMethod(
            &x, [this, copy] { handle(reinterpret_cast<const xcb_generic_event_t*>(copy.constData())); },
            Qt::QueuedConnection);
    }

    // A round trip from the main thread (see XcbConnection::sync), which may have read
    // events for the reader on its way.
    std::uint32_t fence() {
        const std::uint32_t sequence = x.sync();
        poke();
        return sequence;
    }

    // A grab of a key the program sends would take it from the focused window: such grabs
    // (a shortcut on V, say, during the paste) are given up while the keys go out. The
    // others stay, so that no other program can take them meanwhile, and keys that none of
    // them catches (the mask key) cost nothing here.
    void beforeSyntheticKeys(const std::vector<std::uint8_t>& keycodes) override {
        givenUp.clear();
        if (!x.isOpen())
            return;
        for (const auto& [ref, g] : grabs) {
            const bool catches = std::any_of(g.keycodes.begin(), g.keycodes.end(), [&](std::uint8_t code) {
                return std::find(keycodes.begin(), keycodes.end(), code) != keycodes.end();
            });
            if (catches) {
                ungrab(g);
                givenUp.push_back(ref);
            }
        }
        if (!givenUp.empty())
            ownKeys.push_back({fence(), std::nullopt});
    }

    void afterSyntheticKeys() override {
        if (!x.isOpen() || givenUp.empty() || ownKeys.empty())
            return;
        ownKeys.back().end = fence();
        // A grab refused now (taken meanwhile by another program) simply stays out.
        for (const Ref ref : std::exchange(givenUp, {})) {
            const auto it = grabs.find(ref);
            if (it == grabs.end())
                continue;
            for (const xcb_void_cookie_t cookie : grabKeys(it->second))
                xcb_discard_reply(x.get(), cookie.sequence);
        }
        xcb_flush(x.get());
        poke();
        // Stretches are only looked at as events come; without any, keep just a few.
        while (ownKeys.size() > 8)
            ownKeys.pop_front();
    }

    // Whether an event (on the main thread, in the order of the stream) belongs to the
    // program's own keys; stretches the stream has passed are dropped.
    bool ownKey(std::uint32_t sequence) {
        while (!ownKeys.empty() && ownKeys.front().end &&
               !XcbConnection::sequenceBefore(sequence, *ownKeys.front().end))
            ownKeys.pop_front();
        return !ownKeys.empty() && !XcbConnection::sequenceBefore(sequence, ownKeys.front().first);
    }

    std::uint16_t lockVariants(std::size_t i) const {
        const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, keys.numLockMask(),
                                          static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | keys.numLockMask())};
        return variants[i];
    }

    std::optional<Ref> grab(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) {
        if (!x.isOpen())
            return std::nullopt;
        const auto sym = KeyCodes::keysym(static_cast<int>(keyCode));
        if (!sym)
            return std::nullopt;
        Grab g{id, keys.keycodes(*sym), KeyCodes::xModifiers(modifiers)};
        if (g.keycodes.empty())
            return std::nullopt;
        xcb_connection_t* c = x.get();
        const std::vector<xcb_void_cookie_t> cookies = grabKeys(g);
        bool refused = false;
        for (const xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
                refused = true;  // BadAccess: another program holds the combination
                std::free(error);
            }
        }
        poke();
        if (refused) {
            ungrab(g);
            return std::nullopt;
        }
        grabs.emplace(++next, std::move(g));
        return next;
    }

    // The grab requests of one combination, also with NumLock and CapsLock on.
    std::vector<xcb_void_cookie_t> grabKeys(const Grab& g) {
        std::vector<xcb_void_cookie_t> cookies;
        for (std::uint8_t code : g.keycodes) {
            const std::size_t count = keys.numLockMask() != 0 ? 4 : 2;
            for (std::size_t i = 0; i < count; ++i) {
                cookies.push_back(xcb_grab_key_checked(x.get(), 1, x.root(), g.modifiers | lockVariants(i), code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
        return cookies;
    }

    void ungrab(const Grab& g) {
        xcb_connection_t* c = x.get();
        for (std::uint8_t code : g.keycodes) {
            for (std::size_t i = 0; i < 4; ++i)
                xcb_ungrab_key(c, code, x.root(), g.modifiers | lockVariants(i));
        }
        xcb_flush(c);
    }

    const Grab* find(std::uint8_t keycode, std::uint16_t state) const {
        const auto relevant = static_cast<std::uint16_t>(state & ~(XCB_MOD_MASK_LOCK | keys.numLockMask()) & 0xff);
        for (const auto& [ref, g] : grabs) {
            if (g.modifiers != relevant)
                continue;
            for (std::uint8_t code : g.keycodes) {
                if (code == keycode)
                    return &g;
            }
        }
        return nullptr;
    }

    // While a grabbed key is down, the combinations of the same key with fewer of its
    // modifiers are grabbed too (with NumLock and CapsLock on as well; any the program
    // grabs anyway stays as it is), until its release.
    void catchRepeats(std::uint8_t keycode, const Grab& g) {
        std::vector<std::uint16_t>& extra = repeats[keycode];
        xcb_connection_t* c = x.get();
        for (std::uint16_t fewer = 0; fewer < g.modifiers; ++fewer) {
            if ((fewer & ~g.modifiers) != 0 || ownGrab(keycode, fewer))
                continue;
            extra.push_back(fewer);
            for (std::size_t i = 0; i < 4; ++i) {
                const xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, x.root(), fewer | lockVariants(i), keycode,
                                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                xcb_discard_reply(c, cookie.sequence);  // held by another program: its repeats stay its own
            }
        }
        xcb_flush(c);
    }

    void stopCatchingRepeats(std::uint8_t keycode) {
        const auto it = repeats.find(keycode);
        if (it == repeats.end())
            return;
        for (const std::uint16_t fewer : it->second) {
            for (std::size_t i = 0; i < 4; ++i)
                xcb_ungrab_key(x.get(), keycode, x.root(), fewer | lockVariants(i));
        }
        repeats.erase(it);
        xcb_flush(x.get());
    }

    bool ownGrab(std::uint8_t keycode, std::uint16_t modifiers) const {
        return std::any_of(grabs.begin(), grabs.end(), [&](const auto& entry) {
            const Grab& g = entry.second;
            return g.modifiers == modifiers &&
                   std::find(g.keycodes.begin(), g.keycodes.end(), keycode) != g.keycodes.end();
        });
    }

    // `own`: the release is one of the program's synthetic keys, which ends the key's press
    // but is not reported.
    void released(std::uint8_t keycode, bool own) {
        const auto it = down.find(keycode);
        if (it == down.end())
            return;
        const std::uint32_t id = it->second;
        down.erase(it);
        stopCatchingRepeats(keycode);
        if (handler && !own)
            handler(id, false);
    }

    void handle(const xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7f;
        const bool own = ownKey(event->full_sequence);
        if (type == XCB_KEY_PRESS) {
            if (own)
                return;
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            if (down.count(press->detail) != 0)
                return;  // a repeat of a held key
            if (const Grab* g = find(press->detail, press->state)) {
                down.emplace(press->detail, g->id);
                catchRepeats(press->detail, *g);
                if (handler)
                    handler(g->id, true);
            }
        } else if (type == XCB_KEY_RELEASE) {
            released(reinterpret_cast<const xcb_key_release_event_t*>(event)->detail, own);
        } else if (type == XCB_GE_GENERIC && inputOpcode != 0) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (generic->extension == inputOpcode && generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
                const auto* raw = reinterpret_cast<const xcb_input_raw_key_release_event_t*>(event);
                released(static_cast<std::uint8_t>(raw->detail), own);
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            keys.refresh(event);
            if (xtest)
                maskKey = keys.unusedKeycode();
        }
    }
};

X11GlobalHotKeys::X11GlobalHotKeys() : impl_(std::make_unique<Impl>()) {}

X11GlobalHotKeys::~X11GlobalHotKeys() {
    for (const auto& [ref, g] : impl_->grabs)
        impl_->ungrab(g);
}

void X11GlobalHotKeys::setHandler(Handler handler) {
    impl_->handler = std::move(handler);
}

std::optional<GlobalHotKeys::Ref> X11GlobalHotKeys::registerHotKey(std::uint32_t id,
                                                                   std::uint32_t keyCode,
                                                                   std::uint32_t modifiers) {
    return impl_->grab(id, keyCode, modifiers);
}

void X11GlobalHotKeys::unregisterHotKey(Ref ref) {
    const auto it = impl_->grabs.find(ref);
    if (it == impl_->grabs.end())
        return;
    impl_->ungrab(it->second);
    impl_->grabs.erase(it);
}

#pragma once

#include "platform/desktop/GlobalHotKeys.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

// Registrations kept in memory; the test presses and releases the keys.
class FakeGlobalHotKeys final : public GlobalHotKeys {
public:
    struct Key {
        std::uint32_t id;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        friend bool operator==(const Key&, const Key&) = default;
    };

    void setHandler(Handler handler) override {
        handler_ = std::move(handler);
        ++handlerInstalls;
    }
    std::optional<Ref> registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        ++registerCalls;
        if (taken.count({keyCode, modifiers}) != 0)
            return std::nullopt;
        keys_.emplace(++next_, Key{id, keyCode, modifiers});
        return next_;
    }
    void unregisterHotKey(Ref ref) override { keys_.erase(ref); }

    // Presses or releases the key registered under `id`, as the desktop would; false when
    // no such key is registered (the event then goes nowhere).
    bool send(std::uint32_t id, bool pressed) {
        for (const auto& [ref, key] : keys_) {
            if (key.id == id && handler_) {
                handler_(id, pressed);
                return true;
            }
        }
        return false;
    }
    // An event straight from the service, registered or not (an unreadable id, say).
    void sendRaw(std::uint32_t id, bool pressed) {
        if (handler_)
            handler_(id, pressed);
    }

    std::vector<Key> registered() const {
        std::vector<Key> out;
        for (const auto& [ref, key] : keys_)
            out.push_back(key);
        return out;
    }

    std::set<std::pair<std::uint32_t, std::uint32_t>> taken;  // (key code, modifiers) owned elsewhere
    int registerCalls = 0;
    int handlerInstalls = 0;

private:
    Handler handler_;
    std::map<Ref, Key> keys_;
    Ref next_ = 0;
};

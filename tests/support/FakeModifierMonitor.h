#pragma once

#include "platform/desktop/ModifierMonitor.h"

#include <map>
#include <utility>

// Monitors kept in memory; the test sends the modifier changes.
class FakeModifierMonitor final : public ModifierMonitor {
public:
    std::optional<Token> addMonitor(Scope scope, Handler handler) override {
        ++added;
        monitors_.emplace(++next_, std::make_pair(scope, std::move(handler)));
        return next_;
    }
    void removeMonitor(Token token) override { monitors_.erase(token); }

    // Delivers one change to every monitor of `scope`.
    void send(FlagsEvent event, Scope scope = Scope::global) {
        const auto copy = monitors_;
        for (const auto& [token, monitor] : copy) {
            if (monitor.first == scope)
                monitor.second(event);
        }
    }
    std::size_t count() const { return monitors_.size(); }

    int added = 0;

private:
    std::map<Token, std::pair<Scope, Handler>> monitors_;
    Token next_ = 0;
};

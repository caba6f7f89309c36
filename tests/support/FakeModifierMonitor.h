#pragma once

#include "platform/desktop/ModifierMonitor.h"

#include <map>
#include <utility>
#include <vector>

// Monitors kept in memory; the test sends the modifier changes.
class FakeModifierMonitor final : public ModifierMonitor {
public:
    std::optional<Token> addMonitor(Scope scope, Handler handler) override {
        ++added;
        monitors_.emplace(++next_, std::make_pair(scope, std::move(handler)));
        return next_;
    }
    void removeMonitor(Token token) override { monitors_.erase(token); }
    // Sends what the test left waiting in `queued`, as a desktop hands over events that
    // came before the call.
    void catchUp() override {
        ++catchUps;
        for (const FlagsEvent& event : std::exchange(queued, {}))
            send(event);
    }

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
    int catchUps = 0;
    std::vector<FlagsEvent> queued;

private:
    std::map<Token, std::pair<Scope, Handler>> monitors_;
    Token next_ = 0;
};

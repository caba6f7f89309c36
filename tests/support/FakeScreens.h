#pragma once

#include "platform/desktop/Screens.h"

#include <algorithm>

// Screens and a pointer that the test sets by hand, in Qt coordinates.
class FakeScreens final : public Screens {
public:
    std::vector<ScreenInfo> list;
    std::optional<quint64> mainId;  // absent: no main screen
    QPointF cursor;

    // Adds a screen and returns its id; the first one added is the main screen.
    quint64 add(QRectF frame, QRectF visibleFrame) {
        const quint64 id = nextId_++;
        list.push_back({id, frame, visibleFrame});
        if (!mainId)
            mainId = id;
        return id;
    }
    void remove(quint64 id) {
        std::erase_if(list, [&](const ScreenInfo& s) { return s.id == id; });
        if (mainId == id)
            mainId = list.empty() ? std::nullopt : std::optional(list.front().id);
    }

    std::vector<ScreenInfo> screens() const override { return list; }
    std::optional<ScreenInfo> mainScreen() const override {
        const auto it = std::find_if(list.begin(), list.end(), [&](const ScreenInfo& s) { return s.id == mainId; });
        return it != list.end() ? std::optional(*it) : std::nullopt;
    }
    QPointF cursorPosition() const override { return cursor; }

private:
    quint64 nextId_ = 1;
};

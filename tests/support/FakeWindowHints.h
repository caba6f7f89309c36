/*
 * Records the hint requests: the sticky count rises on each call and only the latest input region
 * is kept; the window pointer is ignored.
 */
#pragma once

#include "platform/desktop/WindowHints.h"

#include <QWindow>

// Window-manager hints that only record what was asked.
class FakeWindowHints final : public WindowHints {
public:
    bool compositor = false;
    int stickyRequests = 0;
    QRegion inputRegion;

    bool compositorActive() const override { return compositor; }
    void keepOnAllWorkspaces(QWindow*) override { ++stickyRequests; }
    void setInputRegion(QWindow*, const QRegion& region) override { inputRegion = region; }
};

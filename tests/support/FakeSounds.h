#pragma once

#include "platform/audio/Sounds.h"

#include <QStringList>

// Records the names of the sounds asked for, in order.
class FakeSounds final : public Sounds {
public:
    void play(const QString& name) override { played << name; }
    QStringList played;
};

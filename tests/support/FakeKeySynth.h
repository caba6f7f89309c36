#pragma once

#include "platform/desktop/KeySynth.h"

#include <functional>
#include <vector>

// Records the chords; `onPost` plays the focused program's part (reading the clipboard,
// copying its selection).
class FakeKeySynth final : public KeySynth {
public:
    bool focusIsTerminal() const override { return terminal; }
    void post(Chord chord) override {
        posted.push_back(chord);
        if (onPost)
            onPost(chord);
    }

    bool terminal = false;
    std::vector<Chord> posted;
    std::function<void(Chord)> onPost;
};

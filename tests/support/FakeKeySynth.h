#pragma once

#include "platform/desktop/KeySynth.h"

#include <functional>
#include <vector>

// Records the chords and masks; `onPost` plays the focused program's part (reading the
// clipboard, copying its selection).
class FakeKeySynth final : public KeySynth {
public:
    Target focusedTarget() const override { return target; }
    void post(Chord chord) override {
        posted.push_back(chord);
        if (onPost)
            onPost(chord);
    }

    void postMask() override {
        ++masks;
        if (onMask)
            onMask();
    }

    Target target = Target::editor;
    std::vector<Chord> posted;
    int masks = 0;
    std::function<void()> onMask;
    std::function<void(Chord)> onPost;
};

#pragma once

#include "platform/audio/Sounds.h"

#include <QString>

#include <memory>
#include <vector>

// The two sounds, made at start-up by a few lines of synthesis (no sound files), played
// through the PulseAudio server (PipeWire's pulse server too) on its own client thread.
// The connection is made in the background and made again after the server went away;
// until it is up, or without a server, a sound is simply not heard.
class PulseAudioSounds final : public Sounds {
public:
    static constexpr double sampleRate = 48000.0;

    PulseAudioSounds();
    ~PulseAudioSounds() override;

    void play(const QString& name) override;

    // Mono samples at sampleRate for "Tink" and "Pop"; empty for any other name.
    static std::vector<float> synthesise(const QString& name);
    // Sounds played to their end so far (any thread).
    int finished() const;

private:
    struct Impl;
    struct Playback;
    std::unique_ptr<Impl> d_;
};

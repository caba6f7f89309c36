#pragma once

#include "platform/audio/AudioInput.h"

#include <chrono>
#include <memory>

// The default PulseAudio source (PipeWire's pulse server too), captured as float32 at the
// source's own rate and channel count. Buffers arrive on PulseAudio's main-loop thread.
class PulseAudioInput final : public AudioInput {
public:
    // `timeout` bounds every wait on the sound server.
    explicit PulseAudioInput(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    ~PulseAudioInput() override;

    AudioFormat inputFormat() override;
    void installTap(std::uint32_t bufferFrames, AudioFormat format, Tap tap) override;
    void removeTap() override;
    Result<void> start() override;
    void stop() override;
    bool mayWait() const override { return true; }

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

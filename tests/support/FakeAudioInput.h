#pragma once

#include "platform/audio/AudioInput.h"

#include <QThread>

#include <mutex>
#include <optional>
#include <span>

// A microphone driven by the test: it reports `format`, fails to start with `startError`
// when set, and hands the test's samples to the installed tap from whatever thread calls
// deliver(), in buffers of the size the tap asked for.
class FakeAudioInput final : public AudioInput {
public:
    AudioFormat format{48000.0, 1};
    std::optional<Error> startError;
    // Says it may wait on a server, as a sound server's input does: the recorder then calls
    // it from a thread of its own.
    bool waits = false;

    AudioFormat inputFormat() override { return format; }
    void installTap(std::uint32_t bufferFrames, AudioFormat tapFormat, Tap tap) override;
    void removeTap() override;
    Result<void> start() override;
    void stop() override;
    bool mayWait() const override { return waits; }

    // Hands interleaved frames of `format.channels` values to the tap while capture runs.
    // Returns the number of buffers delivered (0 when stopped or without a tap).
    std::size_t deliver(std::span<const float> interleaved);
    // Hands one buffer exactly as given, e.g. one without data or frames.
    bool deliverBuffer(const AudioBuffer& buffer);

    bool hasTap() const;
    bool running() const {
        std::lock_guard guard(mutex_);
        return running_;
    }
    std::uint32_t tapFrames() const { return tapFrames_; }
    int installs() const { return installs_; }
    int starts() const {
        std::lock_guard guard(mutex_);
        return starts_;
    }
    int stops() const {
        std::lock_guard guard(mutex_);
        return stops_;
    }
    // The thread of the last start.
    QThread* startThread() const {
        std::lock_guard guard(mutex_);
        return startThread_;
    }

private:
    mutable std::mutex mutex_;  // deliver() may run on another thread than removeTap()
    Tap tap_;
    std::uint32_t tapFrames_ = 0;
    bool running_ = false;
    int installs_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    QThread* startThread_ = nullptr;
};

#pragma once

#include "platform/base/Result.h"

#include <cstdint>
#include <functional>

// What the default input device delivers natively. A rate of 0 or no channels means there
// is no usable input.
struct AudioFormat {
    double sampleRate = 0.0;
    std::uint32_t channels = 0;
};

// One captured buffer: `frames` frames of interleaved 32-bit floats, `channels` values per
// frame. `data` is null when the buffer carries no float samples.
struct AudioBuffer {
    const float* data = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t channels = 1;
};

// The microphone: the default input device, captured at its own rate and channel count.
// The functions are called from one thread at a time, in order: the main thread, or, for an
// input that may wait on a server, a thread of the recorder's own. Only the tap runs on the
// audio thread.
class AudioInput {
public:
    // Runs on the audio thread for every captured buffer; must not block.
    using Tap = std::function<void(const AudioBuffer&)>;

    AudioInput() = default;
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;
    virtual ~AudioInput() = default;

    // Native format of the default input device. Blocks for a bounded time at most; gives a
    // zero format when there is no device or no sound server.
    virtual AudioFormat inputFormat() = 0;
    // Sets the block that receives buffers of about `bufferFrames` frames in `format`
    // once capture runs, replacing any earlier one. Never blocks for long.
    virtual void installTap(std::uint32_t bufferFrames, AudioFormat format, Tap tap) = 0;
    // Removes the tap; when it returns the tap is not running and will not be called again.
    virtual void removeTap() = 0;
    // Starts capture from the default input device. Blocks for a bounded time at most; the
    // device's own error when it refuses.
    virtual Result<void> start() = 0;
    // Stops capture; does nothing when stopped. Never fails.
    virtual void stop() = 0;
    // Whether inputFormat() and start() may wait on a server (for up to their bound), so
    // that the main thread must never call them.
    virtual bool mayWait() const { return false; }
};

/*
 * A fake microphone. installTap stores the callback and the buffer size, start and stop count
 * their calls and switch running, and tests push samples through deliver or deliverBuffer. Samples
 * reach the tap only while a tap is set and the input is running. All state sits behind one mutex,
 * so tests may deliver from another thread.
 */
#include "support/FakeAudioInput.h"

#include <algorithm>

void FakeAudioInput::installTap(std::uint32_t bufferFrames, AudioFormat, Tap tap) {
    std::lock_guard guard(mutex_);
    tap_ = std::move(tap);
    tapFrames_ = bufferFrames;
    ++installs_;
}

void FakeAudioInput::removeTap() {
    std::lock_guard guard(mutex_);
    tap_ = nullptr;
}

Result<void> FakeAudioInput::start() {
    std::lock_guard guard(mutex_);
    ++starts_;
    startThread_ = QThread::currentThread();
    // The call count and the calling thread are recorded before startError is checked, so a failed
    // start still counts and leaves running false.
    if (startError)
        return *startError;
    running_ = true;
    return {};
}

void FakeAudioInput::stop() {
    std::lock_guard guard(mutex_);
    ++stops_;
    running_ = false;
}

bool FakeAudioInput::hasTap() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(tap_);
}

std::size_t FakeAudioInput::deliver(std::span<const float> interleaved) {
    std::lock_guard guard(mutex_);
    if (!tap_ || !running_ || format.channels == 0)
        return 0;
    const std::size_t frames = interleaved.size() / format.channels;
    // Example: with 2 channels and tapFrames 480, 1000 interleaved samples make 500 frames,
    // delivered as 480 and then 20, returning 2. Samples beyond the last whole frame are dropped,
    // and a tap size of 0 is treated as 1.
    const std::size_t step = std::max<std::uint32_t>(tapFrames_, 1);
    std::size_t buffers = 0;
    for (std::size_t first = 0; first < frames; first += step, ++buffers) {
        const auto count = static_cast<std::uint32_t>(std::min(step, frames - first));
        tap_(AudioBuffer{interleaved.data() + first * format.channels, count, format.channels});
    }
    return buffers;
}

bool FakeAudioInput::deliverBuffer(const AudioBuffer& buffer) {
    std::lock_guard guard(mutex_);
    if (!tap_ || !running_)
        return false;
    tap_(buffer);
    return true;
}

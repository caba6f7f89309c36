#pragma once

#include "platform/audio/AudioInput.h"
#include "platform/audio/Resampler.h"
#include "platform/base/Result.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// Captures the microphone for one dictation at a time: channel 0 of every buffer, appended
// to one array at the device's own rate. Positions in the recording ("raw indices") count
// samples of that array; only the slices handed out are converted to 16 kHz.
//
// Lives on the main thread. The tap runs on the audio thread and touches only the array,
// under the recorder's lock; levels come back to the main thread through its event queue.
// An input that may wait on its server is opened and closed on a thread of the recorder's
// own, in the order asked, so the main thread never waits on it.
class Recorder final {
public:
    // Rate of the slices handed to speech recognition.
    static constexpr double outputRate = 16000.0;
    // Frames asked of the device per buffer.
    static constexpr std::uint32_t bufferFrames = 2048;

    Recorder(std::unique_ptr<AudioInput> engine, std::unique_ptr<Resampler> resampler);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Discards the previous recording and starts capturing; does nothing while recording.
    // Fails with Zuvo code 1 when there is no usable input, or with the device's own error:
    // at once, or, for an input opened in the background, through onFailure later (the
    // capture counts as running until then, and keeps everything from its first buffer on).
    Result<void> start();
    // Stops capturing; the recording stays available until the next start(). Never waits.
    void stop();

    // Copy of the raw range [fromRaw, toRaw) (absent toRaw = up to the end), clamped to the
    // recording and converted to 16 kHz mono.
    std::vector<float> slice(std::int64_t fromRaw, std::optional<std::int64_t> toRaw = std::nullopt) const;
    // Raw index where a chunk that starts at fromRaw may end: the middle of the quietest
    // 0.3 s window at least 8 s in and ending 1.5 s before the end. Without force only a
    // window quieter than 0.01 RMS is accepted.
    std::optional<std::int64_t> findPause(std::int64_t fromRaw, bool force) const;

    // `samples` converted from one rate to another; rates less than 1 apart and any
    // conversion failure give the input back unchanged.
    static std::vector<float> resample(const Resampler& converter,
                                       std::span<const float> samples,
                                       double from,
                                       double to);
    // Root mean square, squares summed in order in single precision.
    static float rms(std::span<const float> samples);
    // The level shown for a buffer: min(rms × 12, 1).
    static float level(float rms);

    // Number of samples captured since the last start (taken under the lock).
    std::size_t sampleCount() const;
    // Samples per second of the recording: the device's rate at the last start.
    double sampleRate() const { return sampleRate_; }
    bool isRecording() const { return isRecording_; }

    // Receives the level of every captured buffer, on the main thread.
    std::function<void(float)> onLevel;
    // Receives the error of a start that failed after start() had returned, on the main
    // thread; the capture has stopped by then.
    std::function<void(const Error&)> onFailure;

private:
    // Opens the input for capture number `capture`.
    Result<void> open(std::uint64_t capture);
    void failed(std::uint64_t capture, const Error& error);
    void close();
    void tap(std::uint64_t capture, const AudioBuffer& buffer);

    std::unique_ptr<AudioInput> engine_;
    std::vector<float> samples_;  // guarded by lock_
    std::atomic<double> sampleRate_{48000.0};
    mutable std::mutex lock_;
    // The capture under way; buffers of an earlier one are dropped. Changed under lock_.
    std::atomic<std::uint64_t> capture_{0};
    bool isRecording_ = false;
    std::unique_ptr<Resampler> resampler_;
    QObject mainThread_;  // receives the level hops from the audio thread
    // One thread, so that opening and closing keep their order; made at the first start
    // of an input that may wait.
    std::unique_ptr<QThreadPool> opener_;
};

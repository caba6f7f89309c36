/*
 * Records channel 0 of the microphone. start opens the input either inline or on a one-thread
 * pool, the audio-thread tap appends samples to samples_ under lock_, and stop and close tear the
 * input down in the same queued order. capture_ is a generation number shared by all of these:
 * start, stop and the destructor bump it under the lock, and tap and failed drop anything tagged
 * with an older one. slice and findPause copy a range under the lock and work on the copy.
 */
#include "session/Recorder.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <limits>

Recorder::Recorder(std::unique_ptr<AudioInput> engine, std::unique_ptr<Resampler> resampler)
    : engine_(std::move(engine)), resampler_(std::move(resampler)) {}

Recorder::~Recorder() {
    // The tap points at this object: make sure it can no longer run before anything goes.
    {
        // Bumping the generation first makes a tap still running drop its buffer before the engine
        // and samples_ are destroyed.
        std::lock_guard guard(lock_);
        ++capture_;
    }
    close();
    // Waits for queued opens and closes, which capture this, before any member goes.
    if (opener_)
        opener_->waitForDone();
}

Result<void> Recorder::start() {
    if (isRecording_)
        return {};
    std::uint64_t capture = 0;
    {
        std::lock_guard guard(lock_);
        samples_.clear();  // keeps the capacity of the last recording
        capture = ++capture_;
    }
    // The pool is made once, at the first start of an input whose mayWait is true, and is reused
    // by every later start and close.
    if (!opener_ && engine_->mayWait()) {
        opener_ = std::make_unique<QThreadPool>();
        opener_->setMaxThreadCount(1);
    }
    if (!opener_) {
        Result<void> opened = open(capture);
        isRecording_ = opened.ok();
        return opened;
    }
    // Counts as recording before the open finishes, so a stop in the meantime bumps capture_ and
    // failed later ignores this capture.
    isRecording_ = true;
    opener_->start([this, capture] {
        Result<void> opened = open(capture);
        if (opened)
            return;
        // failed is queued to mainThread_, so isRecording_ and onFailure are only touched on the
        // main thread.
        QMetaObject::invokeMethod(
            &mainThread_, [this, capture, error = opened.error()] { failed(capture, error); }, Qt::QueuedConnection);
    });
    return {};
}

Result<void> Recorder::open(std::uint64_t capture) {
    const AudioFormat format = engine_->inputFormat();
    // The negated comparison also rejects a NaN rate.
    if (!(format.sampleRate > 0.0) || format.channels == 0)
        return Error::zuvo(1, QStringLiteral("Nenhum microfone disponível"));
    sampleRate_ = format.sampleRate;

    // Removing first keeps at most one tap installed when a start follows a failed one.
    engine_->removeTap();
    engine_->installTap(bufferFrames, format, [this, capture](const AudioBuffer& buffer) { tap(capture, buffer); });
    // On failure the tap stays installed; the next start replaces it.
    return engine_->start();
}

void Recorder::failed(std::uint64_t capture, const Error& error) {
    if (capture != capture_ || !isRecording_)
        return;  // stopped meanwhile: nobody waits for this capture any more
    stop();
    if (onFailure)
        onFailure(error);
}

void Recorder::stop() {
    if (!isRecording_)
        return;
    {
        std::lock_guard guard(lock_);
        ++capture_;
    }
    isRecording_ = false;
    close();
}

void Recorder::close() {
    if (!opener_) {
        engine_->removeTap();
        engine_->stop();
        return;
    }
    // After whatever opening is under way; buffers that come before are dropped by the tap.
    opener_->start([this] {
        engine_->removeTap();
        engine_->stop();
    });
}

void Recorder::tap(std::uint64_t capture, const AudioBuffer& buffer) {
    if (buffer.data == nullptr || buffer.frames == 0 || buffer.channels == 0)
        return;
    // The only allocation on the audio thread: the copy of channel 0.
    std::vector<float> copy(buffer.frames);
    // Frames are interleaved: sample i of channel 0 sits at i × channels, so stereo takes indices
    // 0, 2, 4 and so on.
    for (std::uint32_t i = 0; i < buffer.frames; ++i)
        copy[i] = buffer.data[std::size_t{i} * buffer.channels];
    // The level is computed before locking, so the lock is held only for the generation check and
    // the append.
    const float value = level(rms(copy));
    {
        std::lock_guard guard(lock_);
        if (capture != capture_)
            return;  // a stopped capture's last buffers
        samples_.insert(samples_.end(), copy.begin(), copy.end());
    }
    // onLevel is read on the main thread, so the audio thread never copies the callback.
    QMetaObject::invokeMethod(
        &mainThread_,
        [this, value] {
            if (onLevel)
                onLevel(value);
        },
        Qt::QueuedConnection);
}

std::size_t Recorder::sampleCount() const {
    std::lock_guard guard(lock_);
    return samples_.size();
}

std::vector<float> Recorder::slice(std::int64_t fromRaw, std::optional<std::int64_t> toRaw) const {
    std::vector<float> copy;
    {
        std::lock_guard guard(lock_);
        const auto count = static_cast<std::int64_t>(samples_.size());
        // toRaw is clamped to [0, count] and fromRaw to [0, end], so an out-of-range or inverted
        // range gives an empty slice; with count 100, fromRaw 120 and toRaw 50, start and end are
        // both 50.
        const std::int64_t end = std::clamp<std::int64_t>(toRaw.value_or(count), 0, count);
        const std::int64_t start = std::min(end, std::max<std::int64_t>(fromRaw, 0));
        copy.assign(samples_.begin() + start, samples_.begin() + end);
    }
    // Resampling runs after the lock is released; sampleRate_ is the rate of the last open.
    return resample(*resampler_, copy, sampleRate_, outputRate);
}

std::optional<std::int64_t> Recorder::findPause(std::int64_t fromRaw, bool force) const {
    std::vector<float> tail;
    {
        std::lock_guard guard(lock_);
        const auto count = static_cast<std::int64_t>(samples_.size());
        const std::int64_t from = std::min(count, std::max<std::int64_t>(fromRaw, 0));
        tail.assign(samples_.begin() + from, samples_.end());
    }
    const double r = sampleRate_;
    // At 48 kHz, w = 14400, m = 384000 and g = 72000, so a tail of 470400 samples (9.8 s) or fewer
    // gives no pause.
    const auto w = static_cast<std::int64_t>(r * 0.3);  // window: 0.3 s
    const auto m = static_cast<std::int64_t>(r * 8.0);  // earliest start: 8 s in
    const auto g = static_cast<std::int64_t>(r * 1.5);  // keep clear of the last 1.5 s
    const std::int64_t last = static_cast<std::int64_t>(tail.size()) - g - w;
    if (w < 2 || m >= last)
        return std::nullopt;
    // Windows overlap by half: they start every hop samples from m, and each one ends more than g
    // samples before the tail's end.
    const std::int64_t hop = w / 2;

    float bestRms = std::numeric_limits<float>::max();
    std::int64_t bestStart = m;
    const std::span<const float> all(tail);
    for (std::int64_t s = m; s < last; s += hop) {
        const float value = rms(all.subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(w)));
        if (value < bestRms) {  // strictly: the earliest of equally quiet windows wins
            bestRms = value;
            bestStart = s;
        }
    }
    // With force, the quietest window is taken however loud it is.
    if (!force && !(bestRms < 0.01F))
        return std::nullopt;
    // bestStart counts from the start of the tail, so adding fromRaw makes it a raw index, and
    // adding hop (w / 2) moves it to the window's middle.
    return fromRaw + bestStart + hop;
}

std::vector<float> Recorder::resample(const Resampler& converter,
                                      std::span<const float> samples,
                                      double from,
                                      double to) {
    if (samples.empty())
        return {};
    // Rates less than 1 apart count as equal, and the input is copied unchanged.
    if (std::abs(from - to) < 1.0)
        return {samples.begin(), samples.end()};
    if (std::optional<std::vector<float>> converted = converter.convert(samples, from, to))
        return std::move(*converted);
    // A conversion that returns no value gives the input back at its own rate.
    return {samples.begin(), samples.end()};
}

float Recorder::rms(std::span<const float> samples) {
    if (samples.empty())
        return 0.0F;
    float sum = 0.0F;
    for (const float s : samples)
        sum += s * s;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

float Recorder::level(float rms) {
    // An RMS of 0.05 shows as 0.6, and any RMS from about 0.083 upward shows as full.
    return std::min(rms * 12.0F, 1.0F);
}

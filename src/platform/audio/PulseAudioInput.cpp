/*
 * Captures the default PulseAudio source through a threaded main loop that starts on first use and
 * is shared by every call. Each public call takes the loop lock and makes sure a ready context
 * exists. Waits on the server happen only through wait(), which bounds each one by timeout.
 * inputFormat() reads the default source's rate, channels and name; installTap() stores the format
 * and tap that start() then uses to open a float32 record stream on that source. On the loop's
 * thread, onRead() peeks each fragment and deliver() hands it to the tap in pieces of at most
 * bufferFrames frames.
 */
#include "platform/audio/PulseAudioInput.h"

#include "platform/audio/PulseHandles.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

// Used as a state callback with the loop as its data. It wakes whoever sits in
// pa_threaded_mainloop_wait so that it checks its condition again.
void wakeWaiter(void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

Error pulseError(int code) {
    return {QStringLiteral("PulseAudio"), code, QString::fromUtf8(pa_strerror(code))};
}

}  // namespace

struct PulseAudioInput::Impl {
    std::chrono::milliseconds timeout;
    // Declared first so that it goes last: the context and stream belong to its thread.
    std::unique_ptr<pa_threaded_mainloop, PulseLoopFree> loop;
    std::unique_ptr<pa_context, PulseContextClose> context;
    std::unique_ptr<pa_stream, PulseStreamClose> stream;
    std::string sourceName;  // the source whose format was read last; empty = the default

    // Read on the loop's thread while it holds the loop lock; written under the same lock.
    Tap tap;
    // Clamped to at least 1 by installTap(). It also sets the record fragment size in start().
    std::uint32_t bufferFrames = 2048;
    // Zero until installTap() runs. Until then start() fails with PA_ERR_NOTSUPPORTED, because a
    // rate of 0 is not a valid sample spec.
    AudioFormat format;

    bool ensureLoop();
    bool ensureContext();
    bool wait(const std::function<bool()>& done);
    void dropStream() { stream.reset(); }
    void deliver(const float* data, std::size_t bytes) const;
    static void onRead(pa_stream* stream, std::size_t, void* self);
};

bool PulseAudioInput::Impl::ensureLoop() {
    if (loop)
        return true;
    loop.reset(pa_threaded_mainloop_new());
    if (!loop)
        return false;
    pa_threaded_mainloop_set_name(loop.get(), "zuvo-audio");
    // A loop that will not start is freed, so a later call tries again from scratch.
    if (pa_threaded_mainloop_start(loop.get()) < 0) {
        loop.reset();
        return false;
    }
    return true;
}

// Waits, with the loop lock held, until `done` holds or the time-out passes. The loop has
// no timed wait of its own, so a timer event on the loop wakes the waiter at the deadline.
bool PulseAudioInput::Impl::wait(const std::function<bool()>& done) {
    struct Deadline {
        pa_threaded_mainloop* loop = nullptr;
        bool passed = false;
    } deadline;
    deadline.loop = loop.get();
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(std::chrono::microseconds(timeout).count()));
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* d = static_cast<Deadline*>(data);
            d->passed = true;
            pa_threaded_mainloop_signal(d->loop, 0);
        },
        &deadline);
    // pa_threaded_mainloop_wait releases the lock while it sleeps and takes it back on waking.
    // Each state change, or the timer, ends one sleep, and the condition is checked again.
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(loop.get());
    // Freed before returning, because the timer's callback points at deadline on this stack frame.
    api->time_free(timer);
    // The condition itself is returned, so something that settled just as the deadline passed
    // still counts.
    return done();
}

bool PulseAudioInput::Impl::ensureContext() {
    if (context && pa_context_get_state(context.get()) == PA_CONTEXT_READY)
        return true;
    // A stream belongs to its context, so it is dropped before the context is replaced.
    dropStream();
    context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "Zuvo"));
    if (!context)
        return false;
    pa_context_set_state_callback(
        context.get(), [](pa_context*, void* data) { wakeWaiter(data); }, loop.get());
    // Never spawn a server of our own: no server means no microphone.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    pa_context* c = context.get();
    // Stops at READY or at any failed or terminated state. The outcome is read again below, which
    // also covers a time-out.
    wait([c] {
        const pa_context_state_t state = pa_context_get_state(c);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    return pa_context_get_state(c) == PA_CONTEXT_READY;
}

void PulseAudioInput::Impl::deliver(const float* data, std::size_t bytes) const {
    if (!tap || format.channels == 0)
        return;
    // Example: 16384 bytes of stereo float make 2048 frames; with bufferFrames at 512 the tap is
    // called four times with 512 frames each. Trailing bytes that do not fill a whole frame are
    // not handed on. The channel check above keeps this division away from zero.
    const std::size_t frames = bytes / (sizeof(float) * format.channels);
    // A burst larger than a buffer is handed on in buffer-sized pieces, without copying.
    for (std::size_t first = 0; first < frames; first += bufferFrames) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(bufferFrames, frames - first));
        tap(AudioBuffer{data + first * format.channels, count, format.channels});
    }
}

void PulseAudioInput::Impl::onRead(pa_stream* stream, std::size_t, void* self) {
    const auto* d = static_cast<const Impl*>(self);
    // Runs on the loop's thread with its lock held, so the tap cannot be swapped or removed during
    // a call. It drains every readable fragment and drops each one after peeking it.
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // A failed or empty peek leaves the loop without dropping anything.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        if (data != nullptr)  // null with a size is a gap in the stream: nothing to hand on
            d->deliver(static_cast<const float*>(data), bytes);
        pa_stream_drop(stream);
    }
}

PulseAudioInput::PulseAudioInput(std::chrono::milliseconds timeout) : d_(std::make_unique<Impl>()) {
    d_->timeout = timeout;
}

PulseAudioInput::~PulseAudioInput() {
    if (!d_->loop)
        return;
    {
        // The stream and context are released under the lock while the thread still runs. The loop
        // is stopped afterwards and freed last, along with Impl.
        PulseLoopLock lock(d_->loop.get());
        d_->dropStream();
        d_->context.reset();
    }
    pa_threaded_mainloop_stop(d_->loop.get());
}

AudioFormat PulseAudioInput::inputFormat() {
    if (!d_->ensureLoop())
        return {};
    PulseLoopLock lock(d_->loop.get());
    if (!d_->ensureContext())
        return {};

    struct Query {
        pa_threaded_mainloop* loop = nullptr;
        bool done = false;
        AudioFormat format;
        std::string name;
    } query;
    query.loop = d_->loop.get();
    // The callback runs once for each matching source and then once with eol set. Only that last
    // call marks the query done, so a missing default source ends with a zero format.
    pa_operation* op = pa_context_get_source_info_by_name(
        d_->context.get(), "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* q = static_cast<Query*>(data);
            if (eol == 0 && info != nullptr) {
                q->format = {static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
                q->name = info->name != nullptr ? info->name : "";
                return;
            }
            q->done = true;  // end of the list, or no default source
            wakeWaiter(q->loop);
        },
        &query);
    if (op == nullptr)
        return {};
    const bool answered = d_->wait([&query] { return query.done; });
    if (!answered)
        pa_operation_cancel(op);  // the query lives on this stack frame
    pa_operation_unref(op);
    if (!answered)
        return {};
    // Only an answered query replaces the remembered source. An empty name makes start() record
    // from the server's default.
    d_->sourceName = query.name;
    return query.format;
}

void PulseAudioInput::installTap(std::uint32_t bufferFrames, AudioFormat format, Tap tap) {
    if (!d_->ensureLoop())
        return;
    PulseLoopLock lock(d_->loop.get());
    // At least 1 frame, so that deliver()'s loop always moves forward.
    d_->bufferFrames = std::max<std::uint32_t>(bufferFrames, 1);
    d_->format = format;
    d_->tap = std::move(tap);
}

void PulseAudioInput::removeTap() {
    if (!d_->loop)
        return;
    PulseLoopLock lock(d_->loop.get());
    // Cleared under the loop lock, so once this returns no read callback is inside the tap.
    d_->tap = nullptr;
}

Result<void> PulseAudioInput::start() {
    if (!d_->ensureLoop())
        return pulseError(PA_ERR_INTERNAL);
    PulseLoopLock lock(d_->loop.get());
    if (!d_->ensureContext())
        return pulseError(d_->context ? pa_context_errno(d_->context.get()) : PA_ERR_CONNECTIONREFUSED);
    // A running capture is replaced: calling start() twice reopens the stream.
    d_->dropStream();

    const AudioFormat& format = d_->format;
    // Example: a rate of 44100.0 becomes 44100, and more channels than PA_CHANNELS_MAX are cut
    // down to that maximum.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(std::lround(format.sampleRate)),
                              static_cast<std::uint8_t>(std::min<std::uint32_t>(format.channels, PA_CHANNELS_MAX))};
    if (pa_sample_spec_valid(&spec) == 0)
        return pulseError(PA_ERR_NOTSUPPORTED);
    d_->stream.reset(pa_stream_new(d_->context.get(), "Zuvo", &spec, nullptr));
    if (!d_->stream)
        return pulseError(pa_context_errno(d_->context.get()));
    pa_stream* s = d_->stream.get();
    pa_stream_set_state_callback(
        s, [](pa_stream*, void* data) { wakeWaiter(data); }, d_->loop.get());
    // The read callback gets Impl itself, which outlives every stream it owns.
    pa_stream_set_read_callback(s, &Impl::onRead, d_.get());

    // Fragments of one buffer keep the level lively; the server may round them.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // With the default 2048 frames and two channels, a fragment is 2048 × 2 × 4 = 16384 bytes. The
    // -1 values above leave the other fields to the server.
    attr.fragsize = d_->bufferFrames * spec.channels * static_cast<std::uint32_t>(sizeof(float));
    const char* source = d_->sourceName.empty() ? nullptr : d_->sourceName.c_str();
    if (pa_stream_connect_record(s, source, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        const Error error = pulseError(pa_context_errno(d_->context.get()));
        d_->dropStream();
        return error;
    }
    const bool settled = d_->wait([s] {
        const pa_stream_state_t state = pa_stream_get_state(s);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(s) != PA_STREAM_READY) {
        // A stream that settled but failed reports the context's error. One that did not settle
        // within the time-out reports PA_ERR_TIMEOUT.
        const Error error = pulseError(settled ? pa_context_errno(d_->context.get()) : PA_ERR_TIMEOUT);
        d_->dropStream();
        return error;
    }
    return {};
}

void PulseAudioInput::stop() {
    if (!d_->loop)
        return;
    PulseLoopLock lock(d_->loop.get());
    // Dropping the stream under the lock means no read callback runs once this returns. The tap
    // stays installed for the next start().
    d_->dropStream();
}

#include "platform/audio/PulseAudioSounds.h"

#include "platform/audio/PulseHandles.h"

#include <QMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <set>

namespace {

// A decaying sum of sine partials: (frequency, weight) pairs, an attack of a few
// milliseconds against clicks, and a tail faded to exact silence.
std::vector<float> ring(double seconds,
                        std::initializer_list<std::pair<double, double>> partials,
                        double decay,
                        double peak,
                        double sweepTo = 0.0) {
    const auto count = static_cast<std::size_t>(seconds * PulseAudioSounds::sampleRate);
    std::vector<float> out(count);
    double weights = 0.0;
    for (const auto& partial : partials)
        weights += partial.second;
    std::vector<double> phase(partials.size(), 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / PulseAudioSounds::sampleRate;
        const double progress = static_cast<double>(i) / static_cast<double>(count);
        const double attack = std::min(1.0, t / 0.003);
        const double release = std::min(1.0, (1.0 - progress) * 20.0);  // the last 5 %
        const double envelope = attack * release * std::exp(-t / decay);
        double value = 0.0;
        std::size_t k = 0;
        for (const auto& [frequency, weight] : partials) {
            // A pitch glide (for the pop) bends every partial by the same ratio.
            const double bend = sweepTo > 0.0 ? std::pow(sweepTo / partials.begin()->first, progress) : 1.0;
            phase[k] += 2.0 * std::numbers::pi * frequency * bend / PulseAudioSounds::sampleRate;
            value += weight * std::sin(phase[k]);
            ++k;
        }
        out[i] = static_cast<float>(peak * envelope * value / weights);
    }
    return out;
}

}  // namespace

// One sound on its way to the server; lives until the server has played it out or the
// stream failed. Touched only on the client thread (with the loop's lock held).
struct PulseAudioSounds::Playback {
    Impl* owner = nullptr;
    pa_stream* stream = nullptr;
    const std::vector<float>* samples = nullptr;
    std::size_t written = 0;  // samples handed over so far
};

struct PulseAudioSounds::Impl {
    // First member, so it goes last: the context and the streams belong to its thread.
    std::unique_ptr<pa_threaded_mainloop, PulseLoopFree> loop;
    std::unique_ptr<pa_context, PulseContextClose> context;
    QMap<QString, std::vector<float>> sounds;
    std::vector<const std::vector<float>*> waiting;  // asked for while connecting
    std::set<Playback*> playing;
    std::atomic<int> finished{0};

    void connect();
    void begin(const std::vector<float>* samples);
    void end(Playback* playback, bool played);
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);
};

void PulseAudioSounds::Impl::connect() {
    context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "Zuvo"));
    if (!context)
        return;
    pa_context_set_state_callback(context.get(), &Impl::onContextState, this);
    // Asynchronous: the answer comes to onContextState; no server means it fails there.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        context.reset();
        waiting.clear();
    }
}

void PulseAudioSounds::Impl::onContextState(pa_context* c, void* self) {
    auto* d = static_cast<Impl*>(self);
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            const auto queued = std::exchange(d->waiting, {});
            for (const std::vector<float>* samples : queued)
                d->begin(samples);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // Dropped at the next play(), which connects again.
            d->waiting.clear();
            break;
        default:
            break;
    }
}

void PulseAudioSounds::Impl::begin(const std::vector<float>* samples) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sampleRate), 1};
    pa_stream* s = pa_stream_new(context.get(), "Zuvo", &spec, nullptr);
    if (s == nullptr)
        return;
    auto* playback = new Playback{this, s, samples, 0};
    playing.insert(playback);
    pa_stream_set_state_callback(s, &Impl::onStreamState, playback);
    pa_stream_set_write_callback(s, &Impl::onWrite, playback);
    if (pa_stream_connect_playback(s, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        end(playback, false);
}

void PulseAudioSounds::Impl::onStreamState(pa_stream* s, void* self) {
    auto* playback = static_cast<Playback*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        playback->owner->end(playback, false);
}

void PulseAudioSounds::Impl::onWrite(pa_stream* s, std::size_t bytes, void* self) {
    auto* playback = static_cast<Playback*>(self);
    const std::vector<float>& samples = *playback->samples;
    const std::size_t left = samples.size() - playback->written;
    const std::size_t count = std::min(left, bytes / sizeof(float));
    if (count > 0) {
        pa_stream_write(s, samples.data() + playback->written, count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        playback->written += count;
    }
    if (playback->written == samples.size()) {
        pa_stream_set_write_callback(s, nullptr, nullptr);
        if (pa_operation* op = pa_stream_drain(s, &Impl::onDrained, playback))
            pa_operation_unref(op);
        else
            playback->owner->end(playback, false);
    }
}

void PulseAudioSounds::Impl::onDrained(pa_stream*, int success, void* self) {
    auto* playback = static_cast<Playback*>(self);
    playback->owner->end(playback, success != 0);
}

void PulseAudioSounds::Impl::end(Playback* playback, bool played) {
    if (playing.erase(playback) == 0)
        return;
    PulseStreamClose()(playback->stream);
    delete playback;
    if (played)
        ++finished;
}

PulseAudioSounds::PulseAudioSounds() : d_(std::make_unique<Impl>()) {
    for (const QString& name : {QStringLiteral("Tink"), QStringLiteral("Pop")})
        d_->sounds.insert(name, synthesise(name));
    d_->loop.reset(pa_threaded_mainloop_new());
    if (d_->loop && pa_threaded_mainloop_start(d_->loop.get()) < 0)
        d_->loop.reset();
}

PulseAudioSounds::~PulseAudioSounds() {
    if (!d_->loop)
        return;
    pa_threaded_mainloop_stop(d_->loop.get());
    // The thread is gone: what is left is torn down here.
    for (Playback* playback : std::set<Playback*>(d_->playing))
        d_->end(playback, false);
    d_->context.reset();
}

void PulseAudioSounds::play(const QString& name) {
    const auto found = d_->sounds.constFind(name);
    if (found == d_->sounds.constEnd() || !d_->loop)
        return;
    const std::vector<float>* samples = &found.value();
    // The lock is only held for a few calls that never wait on the server.
    PulseLoopLock lock(d_->loop.get());
    const pa_context_state_t state = d_->context ? pa_context_get_state(d_->context.get()) : PA_CONTEXT_FAILED;
    if (state == PA_CONTEXT_READY) {
        d_->begin(samples);
        return;
    }
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        d_->connect();
    if (d_->context && d_->waiting.size() < 4)
        d_->waiting.push_back(samples);
}

int PulseAudioSounds::finished() const {
    return d_->finished.load();
}

std::vector<float> PulseAudioSounds::synthesise(const QString& name) {
    if (name == QLatin1String("Tink"))  // a small bright bell
        return ring(0.15, {{2637.0, 1.0}, {5274.0, 0.35}, {7911.0, 0.12}}, 0.035, 0.35);
    if (name == QLatin1String("Pop"))  // a soft falling drop
        return ring(0.09, {{880.0, 1.0}, {1760.0, 0.2}}, 0.025, 0.45, 330.0);
    return {};
}

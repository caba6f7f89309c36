#pragma once

#include "platform/base/SystemLog.h"
#include "session/AppDelegate.h"
#include "session/Paster.h"
#include "support/ControllerFakes.h"
#include "support/FakeAudioInput.h"
#include "support/FakeClickMonitor.h"
#include "support/FakeGlobalHotKeys.h"
#include "support/FakeKeySynth.h"
#include "support/FakeMicrophoneAccess.h"
#include "support/FakePasteboard.h"
#include "support/FakeSounds.h"
#include "support/FakeSpeechEngine.h"
#include "support/FakeWorkspace.h"
#include "text/Settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <numbers>
#include <vector>

// A controller over fakes in virtual time, with the default model loaded and the phase
// idle. The microphone runs at 48 kHz; the speech engine answers previews and final passes
// from two queues (then with "prévia" and "final").
class DictationTest : public ControllerFakes {
protected:
    static constexpr double rate = 48000.0;
    static constexpr float speech = 0.1F;  // sine peak: RMS about 0.07, well above every limit

    DictationTest() {
        Settings::registerDefaults();
        // No glossary prompt: every final pass is one engine call (no retry without it).
        Settings::d().setString(QStringLiteral("dictionary"), QString());
        SystemLog::useSink([this](const QString& line) { log << line; });
        Paster::use({&pasteboard, &keys, &accessibility, &clock});
        engine->scheduler = &clock;
        engine->respond = [this](const FakeSpeechEngine::Call& call) { return answer(call); };
        builder.setEngine(Settings::modelName(), engine);
        auto input = std::make_unique<FakeAudioInput>();
        mic = input.get();
        AppServices s = services(std::move(input));
        s.microphone = &access;
        s.workspace = &workspace;
        s.sounds = &sounds;
        s.typing = &monitor;
        s.clicks = &clicks;
        app = std::make_unique<AppDelegate>(std::move(s));
        app->loadModelIfNeeded();
        clock.advance(std::chrono::milliseconds(0));
    }
    void TearDown() override { letGo(app); }
    ~DictationTest() override {
        Paster::use({});
        SystemLog::useSink({});
    }

    static bool isFinal(const FakeSpeechEngine::Call& call) {
        return call.options.chunking == DecodingOptions::Chunking::voiceActivity;
    }
// GCC 12 takes the move out of the queued variant for a read of uninitialised memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    FakeSpeechEngine::Reply answer(const FakeSpeechEngine::Call& call) {
        std::deque<FakeSpeechEngine::Reply>& queue = isFinal(call) ? finals : previews;
        if (queue.empty())
            return std::vector<SpeechResult>{{isFinal(call) ? QStringLiteral("final") : QStringLiteral("prévia")}};
        FakeSpeechEngine::Reply reply = std::move(queue.front());
        queue.pop_front();
        return reply;
    }
#pragma GCC diagnostic pop
    static FakeSpeechEngine::Reply says(const QString& text) {
        if (text.isEmpty())
            return std::vector<SpeechResult>{};
        return std::vector<SpeechResult>{{text}};
    }
    // Calls of each kind so far.
    std::vector<FakeSpeechEngine::Call> calls(bool final) const {
        std::vector<FakeSpeechEngine::Call> out;
        for (const auto& call : engine->calls())
            if (isFinal(call) == final)
                out.push_back(call);
        return out;
    }

    // `seconds` of a 440 Hz tone with this peak (0 = silence) at the microphone's rate.
    static std::vector<float> tone(double seconds, float peak, double at = rate) {
        std::vector<float> out(static_cast<std::size_t>(std::llround(seconds * at)));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = peak * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / at));
        return out;
    }
    // Hands audio to the microphone at once, without moving the clock.
    void hear(const std::vector<float>& samples) {
        mic->deliver(samples);
    }
    void hear(double seconds, float peak) {
        hear(tone(seconds, peak));
    }
    // Real-time recording: 0.1 s of audio, then 0.1 s of virtual time, `seconds` long.
    void speak(double seconds, float peak = speech) {
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 10)); ++i) {
            hear(0.1, peak);
            clock.advance(std::chrono::milliseconds(100));
        }
    }
    void wait(std::chrono::nanoseconds by) {
        clock.advance(by);
    }
    bool escapeRegistered() const {
        const auto keysNow = hotKeys.registered();
        return std::any_of(keysNow.begin(), keysNow.end(),
                           [](const FakeGlobalHotKeys::Key& k) { return k.id == Hotkey::escapeId; });
    }

    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
    FakeMicrophoneAccess access;
    FakeWorkspace workspace;
    FakeClickMonitor clicks;
    FakeSounds sounds;
    FakePasteboard pasteboard;
    FakeKeySynth keys;
    FakeAudioInput* mic = nullptr;
    std::unique_ptr<AppDelegate> app;
    std::deque<FakeSpeechEngine::Reply> previews;
    std::deque<FakeSpeechEngine::Reply> finals;
    QStringList log;
};

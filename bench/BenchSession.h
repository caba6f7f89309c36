#pragma once

#include "platform/base/Scheduler.h"
#include "platform/speech/SpeechEngineBuilder.h"
#include "session/AppDelegate.h"

#include "support/FakeAccessibility.h"
#include "support/FakeAudioInput.h"
#include "support/FakeGlobalHotKeys.h"
#include "support/FakeKeySynth.h"
#include "support/FakeModifierMonitor.h"
#include "support/FakePasteboard.h"

#include <memory>
#include <optional>

// The application controller as the dictation benchmarks run it: in real time, with its
// speech engines from `speechEngines` and the tests' fakes for the microphone, clipboard,
// keys, shortcuts and accessibility. Notes when the paste key is sent; the target reads the
// clipboard at once.
class BenchSession {
public:
    explicit BenchSession(SpeechEngineBuilder& speechEngines);
    ~BenchSession();
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    // Starts the model load and waits for its end; false, with the reason printed, when no
    // model is ready.
    bool load();

    SystemScheduler scheduler;
    FakePasteboard pasteboard;
    FakeKeySynth keys;
    FakeAccessibility accessibility;
    FakeGlobalHotKeys hotKeys;
    FakeModifierMonitor monitor;
    FakeAudioInput* mic = nullptr;
    std::unique_ptr<AppDelegate> app;
    // When the last paste key went out; the benchmark clears it before a dictation.
    std::optional<Scheduler::Clock::time_point> pastedAt;
};

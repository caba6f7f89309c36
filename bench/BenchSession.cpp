/*
 * Assembles the application controller around the real scheduler and the tests' fakes, then loads
 * its speech model. The constructor points the paster at the fake clipboard, keys, accessibility
 * and scheduler before building the controller. The destructor drops the controller before
 * clearing the paster.
 */
#include "BenchSession.h"

#include "platform/audio/SoxrResampler.h"
#include "session/Paster.h"

#include "support/Await.h"

#include <cstdio>

using namespace std::chrono_literals;

BenchSession::BenchSession(SpeechEngineBuilder& speechEngines) {
    Paster::use({&pasteboard, &keys, &accessibility, &scheduler});
    auto input = std::make_unique<FakeAudioInput>();
    mic = input.get();
    app = std::make_unique<AppDelegate>(AppServices{
        .scheduler = scheduler,
        .speechEngines = speechEngines,
        .hotKeys = hotKeys,
        .modifierMonitor = monitor,
        .accessibility = accessibility,
        .audioInput = std::move(input),
        .resampler = std::make_unique<SoxrResampler>(),
        .bundle = nullptr,
        .makeUpdateController = {},
    });
    // Only the first paste chord since pastedAt was cleared gets stamped. Each post then fetches
    // the clipboard, as the target application would.
    keys.onPost = [this](KeySynth::Chord chord) {
        if (chord == KeySynth::Chord::paste && !pastedAt)
            pastedAt = Scheduler::Clock::now();
        pasteboard.fetch();
    };
}

BenchSession::~BenchSession() {
    // The controller goes first, while the paster's fakes are still registered.
    app.reset();
    Paster::use({});
}

bool BenchSession::load() {
    app->loadModelIfNeeded();
    // Polls every 20 ms while the phase stays at loading; await blocks until this coroutine ends.
    await([](AppDelegate& a, SystemScheduler& s) -> QCoro::Task<> {
        while (a.state.phase() == Phase::loading)
            co_await s.sleep(20ms);
    }(*app, scheduler));
    if (!app->modelReady())
        std::fprintf(stderr, "load failed: %s\n", qPrintable(app->state.message()));
    return app->modelReady();
}

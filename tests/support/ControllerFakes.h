#pragma once

#include "platform/audio/SoxrResampler.h"
#include "platform/store/DefaultsStore.h"
#include "session/AppDelegate.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAudioInput.h"
#include "support/FakeGlobalHotKeys.h"
#include "support/FakeModifierMonitor.h"
#include "support/FakeSpeechEngine.h"
#include "support/VirtualScheduler.h"
#include "text/Settings.h"

#include <gtest/gtest.h>

#include <memory>

// The fakes an application controller runs over in tests: virtual time, a settings store in
// memory (the one Settings reads while the test runs), speech engines, shortcuts, modifier
// keys and accessibility. Fixtures add their own fakes to what services() gives.
class ControllerFakes : public ::testing::Test {
protected:
    ControllerFakes() { Settings::useStore(&store); }
    ~ControllerFakes() override { Settings::useStore(nullptr); }
    // A test's controllers are gone by now; the sleeps they left run out while every fake
    // of the fixture, the derived ones' included, is still alive.
    void TearDown() override { clock.drain(); }

    // Lets go of a controller the way the program never has to mid-run. Its work in flight
    // holds it directly, so the clock first runs until no model load, no processing and no
    // engine call is left; what still sleeps after that (a preview loop between rounds,
    // notices, the trust poll) holds it weakly and ends in the drain once it is gone.
    // Fixtures that keep a controller call it from TearDown, while all their fakes live.
    void letGo(std::unique_ptr<AppDelegate>& app) {
        if (app)
            clock.drain([&] {
                return !app->loading && app->state.phase() != Phase::processing && builder.building() == 0 &&
                       FakeSpeechEngine::runningAnywhere() == 0;
            });
        app.reset();
        clock.drain();
    }

    // The controller's services over these fakes, with `input` as the microphone, a real
    // resampler and no build information or updater.
    AppServices services(std::unique_ptr<AudioInput> input = std::make_unique<FakeAudioInput>()) {
        return AppServices{
            .scheduler = clock,
            .speechEngines = builder,
            .hotKeys = hotKeys,
            .modifierMonitor = monitor,
            .accessibility = accessibility,
            .audioInput = std::move(input),
            .resampler = std::make_unique<SoxrResampler>(),
            .bundle = nullptr,
            .makeUpdateController = {},
        };
    }

    VirtualScheduler clock;
    DefaultsStore store;
    FakeSpeechEngineBuilder builder;
    FakeGlobalHotKeys hotKeys;
    FakeModifierMonitor monitor;
    FakeAccessibility accessibility;
};

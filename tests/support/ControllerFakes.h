#pragma once

#include "platform/DefaultsStore.h"
#include "platform/SoxrResampler.h"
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

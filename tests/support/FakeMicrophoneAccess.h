#pragma once

#include "platform/audio/MicrophoneAccess.h"

// Microphone permission as the test sets it; counts the access requests.
class FakeMicrophoneAccess final : public MicrophoneAccess {
public:
    bool authorised = true;
    int requests = 0;

    bool isAuthorised() const override { return authorised; }
    void requestAccess() override { ++requests; }
};

#pragma once

// Permission to use the microphone.
class MicrophoneAccess {
public:
    MicrophoneAccess() = default;
    MicrophoneAccess(const MicrophoneAccess&) = delete;
    MicrophoneAccess& operator=(const MicrophoneAccess&) = delete;
    virtual ~MicrophoneAccess() = default;

    // Whether recording is allowed right now. Main thread; never blocks.
    virtual bool isAuthorised() const = 0;
    // Asks the user for access; the answer arrives later, if ever. Main thread; never blocks.
    virtual void requestAccess() = 0;
};

// Linux desktops do not gate the microphone per application: always authorised.
class OpenMicrophoneAccess final : public MicrophoneAccess {
public:
    bool isAuthorised() const override { return true; }
    void requestAccess() override {}
};

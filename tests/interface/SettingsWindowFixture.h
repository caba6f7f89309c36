#pragma once

#include "ControllerFixture.h"
#include "platform/desktop/LoginItem.h"
#include "support/FakeSecretStore.h"
#include "text/Keychain.h"

// Never at login; says so without touching the disk.
class OffLoginItem final : public LoginItem {
public:
    bool isEnabled() const override { return false; }
    Result<void> enable() override { return {}; }
    Result<void> disable() override { return {}; }
};

// A controller that can open the settings window: the API key in a keyring in memory and a
// login item that touches nothing.
class SettingsWindowFixture : public ControllerFixture {
protected:
    SettingsWindowFixture() { Keychain::useStore(&secrets); }
    ~SettingsWindowFixture() override { Keychain::useStore(nullptr); }

    std::unique_ptr<AppDelegate> makeWithLogin() {
        auto app = make();
        app->services.loginItem = &login;
        return app;
    }

    FakeSecretStore secrets;
    OffLoginItem login;
};

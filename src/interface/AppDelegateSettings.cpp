// The settings window: built at the first opening and reused for the rest of the run.
#include "interface/AppWindow.h"
#include "interface/SettingsView.h"
#include "interface/ShortcutRecorder.h"
#include "platform/desktop/LoginItem.h"
#include "session/AppDelegate.h"
#include "text/Settings.h"

#include <QPointer>

#include <cstdint>

void AppDelegate::openSettings() {
    if (!settingsWindow) {
        LoginItem* login = services.loginItem;
        if (login == nullptr) {
            static AutostartLoginItem autostart;
            login = &autostart;
        }
        // The view reads its own starting values (the API key, the login switch) now, once.
        auto* view = new SettingsView(Settings::d(), *login, services.localModelAvailable);
        // A recorded combination is stored only when the desktop gives it to the program.
        const QPointer<AppDelegate> self(this);
        for (const int row : {0, 1}) {
            view->recorder(row)->setAvailability([self](int keyCode, std::uint32_t modifiers) {
                return !self || self->hotkey.isAvailable(keyCode, modifiers);
            });
        }
        settingsWindow =
            AppWindow::make(view, QStringLiteral("Ajustes do Zuvo"), windowCommands(), AppWindow::Fit::viewScrolls);
    }
    // Centred again at every opening, also after the user moved it.
    AppWindow::bringToFront(settingsWindow);
}

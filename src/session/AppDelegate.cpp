/*
 * Builds the controller's session objects from the desktop services, and deletes its windows that
 * have no parent when it goes.
 */
#include "session/AppDelegate.h"

// Members start in declaration order, so `services` is filled first and the others read from it;
// the recorder takes the audio input and resampler, which leaves both null in `services`.
AppDelegate::AppDelegate(AppServices s, QObject* parent)
    : QObject(parent),
      services(std::move(s)),
      state(services.scheduler.now()),
      recorder(std::move(services.audioInput), std::move(services.resampler)),
      transcriber(services.speechEngines),
      hotkey(services.hotKeys, services.modifierMonitor, services.accessibility, services.scheduler, services.keySynth),
      seam(services.typing, services.clicks, services.workspace, [this] { return state.phase() == Phase::recording; }),
      updater(services.bundle, services.makeUpdateController) {
    recorder.onFailure = [this](const Error&) { captureFailed(); };
}

// A window that is already deleted leaves its QPointer null, and deleting null does nothing.
AppDelegate::~AppDelegate() {
    // The windows are top-level widgets without a parent; they go with the controller.
    for (QPointer<QWidget>* window : {&settingsWindow, &correctionWindow, &welcomeWindow, &historyWindow})
        delete window->data();
}

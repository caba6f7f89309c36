#include "session/AppDelegate.h"

#include "platform/desktop/Accessibility.h"
#include "session/Paster.h"
#include "text/Trim.h"

void AppDelegate::toggleRecording() {
    if (state.phase() == Phase::recording)
        stopRecording();
    else
        startRecording();  // ignored unless idle
}

void AppDelegate::shortcutPressed() {
    if (const QString note = busyNote(); !note.isEmpty()) {
        state.setHeldNote(note);
        return;
    }
    toggleRecording();
}

void AppDelegate::shortcutReleased() {
    state.setHeldNote(QString());
}

void AppDelegate::startCommand() {
    if (state.phase() == Phase::recording) {
        stopRecording();
        return;
    }
    if (state.phase() != Phase::idle)
        return;
    // A copy that may not be alone sends no key either, not even the copy a command starts with.
    if (services.aloneUnsure) {
        notice(aloneUnsureNotice(), 4);
        return;
    }
    if (!services.accessibility.isTrusted()) {
        notice(QStringLiteral("Modo comando precisa colar sozinho (X11 com XTEST)"), 3);
        return;
    }
    [[maybe_unused]] auto task = commandAfterCopy(QPointer<AppDelegate>(this));
}

QCoro::Task<> AppDelegate::commandAfterCopy(QPointer<AppDelegate> self) {
    std::optional<QString> copied = co_await Paster::copySelection();
    if (!self)
        co_return;
    if (copied && !Trim::whitespaceAndNewlines(*copied).isEmpty()) {
        // Passed on as copied; a dictation started meanwhile keeps going (the phase check).
        self->startRecording(std::move(copied));
        co_return;
    }
    // A dictation started by another trigger during the copy refuses this notice.
    self->notice(QStringLiteral("Selecione um texto primeiro"), 2.5);
}

/*
 * Setters for what the floating button shows: each stores its value and emits changed(), and
 * setPhase emits phaseChanged first; setPhase, setMessage and setLoadingSince notify even when the
 * value is unchanged.
 */
#include "session/AppState.h"

// A new state starts in the loading phase with the loading message, timed from createdAt.
AppState::AppState(Scheduler::TimePoint createdAt, QObject* parent)
    : QObject(parent), message_(QStringLiteral("Carregando modelo…")), loadingSince_(createdAt) {}

void AppState::setPhase(Phase value) {
    // Observers are told of every assignment: a repeated notice restarts its animation.
    phase_ = value;
    Q_EMIT phaseChanged(value);
    Q_EMIT changed();
}

void AppState::setLevel(float value) {
    if (level_ == value)
        return;
    level_ = value;
    Q_EMIT changed();
}

void AppState::setMessage(const QString& value) {
    message_ = value;
    Q_EMIT changed();
}

void AppState::setLiveText(const QString& value) {
    if (liveText_ == value)
        return;
    liveText_ = value;
    Q_EMIT changed();
}

void AppState::setHovering(bool value) {
    if (hovering_ == value)
        return;
    hovering_ = value;
    Q_EMIT changed();
}

void AppState::setLoadingSince(Scheduler::TimePoint value) {
    loadingSince_ = value;
    Q_EMIT changed();
}

// An empty note means none, so clearing it again on each shortcut release emits nothing.
void AppState::setHeldNote(const QString& value) {
    if (heldNote_ == value)
        return;
    heldNote_ = value;
    Q_EMIT changed();
}

#pragma once

#include "platform/base/Scheduler.h"

#include <QObject>
#include <QString>

// The five states of the session and of the floating button, in this order.
enum class Phase { loading, idle, recording, processing, notice };

// Everything the floating button shows. Lives on the main thread; every field change emits
// its own signal and then changed(), which the views observe.
class AppState final : public QObject {
    Q_OBJECT
public:
    explicit AppState(Scheduler::TimePoint createdAt, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    float level() const { return level_; }
    const QString& message() const { return message_; }
    const QString& liveText() const { return liveText_; }
    bool hovering() const { return hovering_; }
    Scheduler::TimePoint loadingSince() const { return loadingSince_; }
    // What the button says, over whatever the phase shows, while a key that could not start
    // a dictation is held; empty: nothing.
    const QString& heldNote() const { return heldNote_; }

    void setPhase(Phase value);
    void setLevel(float value);
    void setMessage(const QString& value);
    void setLiveText(const QString& value);
    void setHovering(bool value);
    void setLoadingSince(Scheduler::TimePoint value);
    void setHeldNote(const QString& value);

Q_SIGNALS:
    void phaseChanged(Phase phase);
    void changed();

private:
    Phase phase_ = Phase::loading;
    float level_ = 0.0F;
    QString message_;
    QString liveText_;
    bool hovering_ = false;
    Scheduler::TimePoint loadingSince_;
    QString heldNote_;
};

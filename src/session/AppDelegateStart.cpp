#include "session/AppDelegate.h"

#include "platform/audio/MicrophoneAccess.h"
#include "platform/audio/Sounds.h"
#include "platform/desktop/Workspace.h"
#include "text/Settings.h"

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr auto previewPeriod = 900ms;
constexpr double commitAfter = 18.0;           // seconds uncommitted before a chunk is sought
constexpr double forceAfter = 26.0;            // past this the quietest window is taken, quiet or not
constexpr std::size_t previewMinimum = 16000;  // a tail must be longer than 1 s to preview
constexpr std::size_t quietWindow = 1600;      // 0.1 s at 16 kHz
constexpr float quietLimit = 0.012F;

}  // namespace

QString AppDelegate::aloneUnsureNotice() {
    return QStringLiteral("Outro Zuvo pode estar aberto: ditado desligado");
}

void AppDelegate::startRecording(std::optional<QString> command) {
    if (state.phase() != Phase::idle)
        return;
    // A hold still in its quiet moment becomes this dictation, with what it has heard.
    quietHold = 0;
    if (std::exchange(quietHoldFailed, false))
        recorder.stop();
    if (services.aloneUnsure) {
        notice(aloneUnsureNotice(), 4);
        return;
    }
    commandText = std::move(command);
    if (services.microphone != nullptr && !services.microphone->isAuthorised()) {
        notice(QStringLiteral("Libere o microfone nas configurações de som"), 4);
        // The answer is not waited for: the user starts again once access is granted.
        services.microphone->requestAccess();
        return;
    }
    targetApp.reset();
    if (services.workspace != nullptr) {
        std::optional<QString> front = services.workspace->frontmostApplicationName();
        if (front && !front->isEmpty())
            targetApp = std::move(front);
    }
    if (!recorder.start()) {
        // The device's own error means nothing to the user.
        notice(QStringLiteral("Não consegui abrir o microfone"), 4);
        return;
    }
    state.setLevel(0.0F);
    state.setLiveText(commandText ? QStringLiteral("Diga o que fazer com o texto selecionado…") : QString());
    lastPreviewText.clear();
    committedText.clear();
    lastPreviewCount = 0;
    lastPreviewRaw = 0;
    committedRaw = 0;
    ++session;
    state.setPhase(Phase::recording);
    hotkey.registerEscape();
    playSound(QStringLiteral("Tink"));
    startPreview();
}

void AppDelegate::startPreview() {
    if (previewTask)
        previewTask->cancellation.cancel();
    Cancellation cancellation;
    QCoro::Task<> task = previewLoop(QPointer<AppDelegate>(this), cancellation, session);
    previewTask = PreviewTask{std::move(task), std::move(cancellation)};
}

// One round every 0.9 s plus the time of its transcription. Between rounds the loop holds
// the controller weakly. A transcription in flight when the loop is cancelled still writes
// the session fields, which the stop pipeline reads after awaiting the loop; a result that
// comes back after another dictation has started is dropped instead.
QCoro::Task<> AppDelegate::previewLoop(QPointer<AppDelegate> self, Cancellation cancellation, std::uint64_t dictation) {
    if (!self || cancellation.isCancelled())
        co_return;
    Scheduler& scheduler = self->services.scheduler;
    for (;;) {
        co_await cancellation.sleep(scheduler, previewPeriod);
        if (!self || cancellation.isCancelled() || self->state.phase() != Phase::recording)
            co_return;
        AppDelegate& app = *self;

        const std::int64_t c = app.committedRaw;
        const auto n = static_cast<std::int64_t>(app.recorder.sampleCount());
        const double s =
            static_cast<double>(std::max<std::int64_t>(n - c, 0)) / std::max(app.recorder.sampleRate(), 1.0);

        bool committing = false;
        if (s > commitAfter) {
            if (const std::optional<std::int64_t> p = app.recorder.findPause(c, s > forceAfter)) {
                committing = true;
                QCoro::Task<Result<QString>> transcribing = app.transcriber.transcribe(app.recorder.slice(c, *p));
                Result<QString> chunk = co_await transcribing;
                if (!self || self->session != dictation)
                    co_return;
                // A failed chunk is dropped; the next round tries again from the same point.
                if (chunk) {
                    app.committedText = join(app.committedText, chunk.value());
                    app.committedRaw = *p;
                    app.lastPreviewCount = 0;
                    if (app.state.phase() == Phase::recording)
                        app.state.setLiveText(app.committedText);
                }
            }
        }

        if (!committing) {
            std::vector<float> tail = app.recorder.slice(c);
            if (tail.size() > previewMinimum) {
                const auto covered = static_cast<std::int64_t>(tail.size());
                QCoro::Task<QString> previewing = app.transcriber.preview(std::move(tail));
                const QString t = co_await previewing;
                if (!self || self->session != dictation)
                    co_return;
                if (t.isEmpty()) {
                    app.lastPreviewCount = 0;
                } else {
                    app.lastPreviewText = t;
                    app.lastPreviewCount = covered;
                    app.lastPreviewRaw = c;  // the commit point this preview started from
                }
                if (cancellation.isCancelled() || app.state.phase() != Phase::recording)
                    co_return;
                if (!t.isEmpty())
                    app.state.setLiveText(join(app.committedText, t));
            }
        }

        if (cancellation.isCancelled())
            co_return;
    }
}

void AppDelegate::cancelRecording() {
    if (state.phase() != Phase::recording)
        return;
    endCapture();
    notice(QStringLiteral("Cancelado"), 1);
}

void AppDelegate::startHoldRecording() {
    if (state.phase() != Phase::idle) {
        state.setHeldNote(busyNote());
        return;
    }
    const std::uint64_t hold = ++holdPresses;
    quietHold = hold;
    quietHoldFailed = false;
    // What would refuse the dictation is said once the moment is over, by startRecording.
    const bool refused =
        services.aloneUnsure || (services.microphone != nullptr && !services.microphone->isAuthorised());
    if (!refused && !recorder.start())
        quietHoldFailed = true;
    [[maybe_unused]] auto task = afterQuietMoment(QPointer<AppDelegate>(this), hold);
}

QCoro::Task<> AppDelegate::afterQuietMoment(QPointer<AppDelegate> self, std::uint64_t hold) {
    QCoro::Task<> moment = self->services.scheduler.sleep(holdQuiet);
    co_await moment;
    if (!self || self->quietHold != hold)
        co_return;
    // A chord typed within the moment may still wait in the desktop's queue.
    self->hotkey.catchUp();
    if (!self || self->quietHold != hold)
        co_return;
    AppDelegate& app = *self;
    app.quietHold = 0;
    if (std::exchange(app.quietHoldFailed, false)) {
        app.recorder.stop();
        app.notice(QStringLiteral("Não consegui abrir o microfone"), 4);
        co_return;
    }
    const std::uint64_t before = app.session;
    app.startRecording();
    if (app.session != before) {
        app.holdSession = app.session;
    } else if (app.state.phase() != Phase::recording) {
        app.recorder.stop();
        app.loadModelIfNeeded();
    }
}

void AppDelegate::stopHoldRecording() {
    state.setHeldNote(QString());
    if (quietHold != 0) {
        endQuietHold();
        return;
    }
    stopRecording();
}

void AppDelegate::dropRecording() {
    state.setHeldNote(QString());
    if (quietHold != 0) {
        endQuietHold();
        return;
    }
    if (state.phase() != Phase::recording || holdSession != session)
        return;
    endCapture();
    state.setLiveText(QString());
    state.setPhase(Phase::idle);
    // A load the model setting asked for while the microphone ran.
    loadModelIfNeeded();
}

void AppDelegate::endQuietHold() {
    quietHold = 0;
    quietHoldFailed = false;
    if (state.phase() != Phase::recording) {
        recorder.stop();
        state.setLevel(0.0F);
    }
    loadModelIfNeeded();
}

void AppDelegate::captureFailed() {
    if (quietHold != 0) {
        quietHoldFailed = true;
        return;
    }
    if (state.phase() != Phase::recording)
        return;
    endCapture();
    state.setLiveText(QString());
    notice(QStringLiteral("Não consegui abrir o microfone"), 4);
}

QString AppDelegate::busyNote() const {
    switch (state.phase()) {
        case Phase::processing:
            return QStringLiteral("Ainda escrevendo o ditado anterior");
        case Phase::loading:
            return QStringLiteral("Ainda preparando a voz");
        case Phase::notice:
            return QStringLiteral("Espere o aviso sumir para ditar");
        case Phase::idle:
        case Phase::recording:
            break;
    }
    return {};
}

std::optional<PreviewTask> AppDelegate::endCapture() {
    std::optional<PreviewTask> previous = std::exchange(previewTask, std::nullopt);
    if (previous)
        previous->cancellation.cancel();
    recorder.stop();
    hotkey.unregisterEscape();
    state.setLevel(0.0F);
    return previous;
}

bool AppDelegate::isQuiet(std::span<const float> samples) {
    for (std::size_t from = 0; from < samples.size(); from += quietWindow) {
        const std::size_t length = std::min(quietWindow, samples.size() - from);
        if (Recorder::rms(samples.subspan(from, length)) > quietLimit)
            return false;
    }
    return true;
}

QString AppDelegate::join(const QString& first, const QString& second) {
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + QLatin1Char(' ') + second;
}

void AppDelegate::playSound(const QString& name) {
    if (services.sounds != nullptr && Settings::d().boolean(QStringLiteral("sounds")))
        services.sounds->play(name);
}

#include "session/AppDelegate.h"

#include "platform/base/SystemLog.h"
#include "platform/store/DefaultsStore.h"
#include "text/Settings.h"

#include <cmath>
#include <memory>

namespace {

// Whole nanoseconds, as the notice's own duration; anything but a positive finite number
// ends at once.
std::chrono::nanoseconds noticeDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1'000'000'000.0));
}

// The notice's timer. It holds the controller weakly; nothing cancels it, so the end rule
// looks only at what is showing when the time is up.
QCoro::Task<> endNotice(QPointer<AppDelegate> self, Scheduler& scheduler, QString text, double seconds) {
    co_await scheduler.sleep(noticeDuration(seconds));
    if (!self)
        co_return;
    if (self->state.phase() != Phase::notice)
        co_return;
    if (self->state.message() != text)
        co_return;
    if (self->modelReady())
        self->state.setPhase(Phase::idle);
    else
        self->loadModelIfNeeded();
}

}  // namespace

bool AppDelegate::modelReady() const {
    return transcriber.kit() && transcriber.loadedModel() && *transcriber.loadedModel() == Settings::modelName();
}

bool AppDelegate::dictationUnderWay() const {
    return recorder.isRecording() || processing_;
}

void AppDelegate::notice(const QString& text, double seconds) {
    // During a dictation the phase is the session's. A notice from elsewhere (a menu
    // action) would leave the recorder running without `recording`, or its end would set
    // idle under a running pipeline and let a second dictation in: it is dropped, as
    // notices are never queued. The session's own notices come after the recorder has
    // stopped, or as the pipeline's last step once it has ended.
    if (dictationUnderWay())
        return;
    // Message first, so observers of the phase already see the new text.
    state.setMessage(text);
    state.setPhase(Phase::notice);
    [[maybe_unused]] auto timer = endNotice(QPointer<AppDelegate>(this), services.scheduler, text, seconds);
}

void AppDelegate::watchSettingsFile(DefaultsStore& store) {
    if (store.unreadable())
        noticeWhenIdle(QStringLiteral("Não consegui ler os ajustes"));
    else if (!store.keptAside().isEmpty())
        noticeWhenIdle(QStringLiteral("Ajustes ilegíveis: guardei uma cópia e comecei do zero"));
    connect(&store, &DefaultsStore::saveFailed, this,
            [this] { noticeWhenIdle(QStringLiteral("Não consegui salvar os ajustes")); });
}

void AppDelegate::noticeWhenIdle(const QString& text) {
    // Looked at from the event loop, once the writer's step is over: a dictation writes its
    // history before its closing notice, which comes first.
    const QPointer<AppDelegate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, text] {
            if (!self)
                return;
            if (self->state.phase() == Phase::idle) {
                self->notice(text, 4);
                return;
            }
            auto waiting = std::make_shared<QMetaObject::Connection>();
            *waiting = connect(&self->state, &AppState::phaseChanged, self, [self, text, waiting](Phase phase) {
                if (phase != Phase::idle)
                    return;
                QObject::disconnect(*waiting);
                self->noticeWhenIdle(text);
            });
        },
        Qt::QueuedConnection);
}

void AppDelegate::loadModelIfNeeded() {
    if (loading)
        return;
    if (modelReady())
        return;
    // Never during a dictation; the next settings write or notice end checks again.
    if (state.phase() == Phase::recording || state.phase() == Phase::processing)
        return;
    loading = true;
    state.setLoadingSince(services.scheduler.now());
    state.setPhase(Phase::loading);
    state.setMessage(QStringLiteral("Preparando a voz…"));
    [[maybe_unused]] auto task = runLoad();
}

QCoro::Task<> AppDelegate::runLoad() {
    // The controller lives for the whole run, so the load keeps using it directly.
    QCoro::Task<Result<void>> building = transcriber.load();
    const Result<void> loaded = co_await building;
    loading = false;
    if (loaded) {
        state.setPhase(Phase::idle);
        // The model setting may have changed while this load ran.
        loadModelIfNeeded();
        co_return;
    }
    // Without network the model cannot be fetched; blaming the load would mislead.
    notice(loaded.error().download ? QStringLiteral("Não consegui baixar o modelo de voz")
                                   : QStringLiteral("Erro ao carregar o modelo"),
           6);
    SystemLog::write(QStringLiteral("Zuvo: falha ao carregar o modelo: ") + loaded.error().description);
}

#include "session/AppDelegate.h"

#include "platform/base/SystemLog.h"
#include "platform/desktop/Accessibility.h"
#include "session/Paster.h"
#include "text/Cleaner.h"
#include "text/Settings.h"
#include "text/Snippets.h"

#include <array>
#include <charconv>
#include <chrono>

namespace {

constexpr std::size_t shortest = 6400;        // a recording must be longer than 0.4 s at 16 kHz
constexpr float faintest = 0.002F;            // and louder than this RMS
constexpr std::int64_t reuseSilence = 80000;  // what may follow a reused preview: under 5 s

const QString translationFallback = QStringLiteral("Sem IA para traduzir: colei no idioma falado");

// One decimal as C's "%.1f" gives it whatever the process locale, then the decimal comma
// of the interface's language.
QString duration(double seconds) {
    std::array<char, 64> digits{};
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), seconds, std::chars_format::fixed, 1);
    QString text = error == std::errc() ? QString::fromLatin1(digits.data(), end - digits.data()) : QStringLiteral("?");
    return text.replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral(" s");
}

}  // namespace

void AppDelegate::stopRecording() {
    if (state.phase() != Phase::recording)
        return;
    std::optional<PreviewTask> previous = endCapture();

    const std::vector<float> whole = recorder.slice(0);
    const bool heard = whole.size() > shortest && Recorder::rms(whole) > faintest;
    if (!heard) {
        // The cancelled loop is left to end by itself; a late result of it is dropped once
        // the next dictation starts.
        notice(QStringLiteral("Não ouvi nada"), 1.5);
        return;
    }
    processing_ = true;
    state.setPhase(Phase::processing);
    const Scheduler::TimePoint t0 = services.scheduler.now();
    [[maybe_unused]] auto task = process(std::move(previous), targetApp, t0);
}

std::optional<QString> AppDelegate::reusablePreview(std::span<const float> tail) const {
    const auto length = static_cast<std::int64_t>(tail.size());
    if (lastPreviewRaw != committedRaw || lastPreviewCount < 1 || lastPreviewText.isEmpty())
        return std::nullopt;
    if (length < lastPreviewCount || length - lastPreviewCount >= reuseSilence)
        return std::nullopt;
    if (!isQuiet(tail.subspan(static_cast<std::size_t>(lastPreviewCount))))
        return std::nullopt;
    return lastPreviewText;
}

QString AppDelegate::timingLine(double transcription, bool reused, double cleanup, double total) {
    return QStringLiteral("Último ditado: transcrição ") + duration(transcription) +
           (reused ? QStringLiteral(" (reaproveitou a prévia)") : QString()) + QStringLiteral(" · limpeza ") +
           duration(cleanup) + QStringLiteral(" · total ") + duration(total);
}

// Runs on the main thread and keeps using the controller, which lives for the whole run.
QCoro::Task<> AppDelegate::process(std::optional<PreviewTask> previous,
                                   std::optional<QString> appName,
                                   Scheduler::TimePoint t0) {
    // The roads catch their own failures; anything else that escapes still ends the
    // dictation, so the session never stays in processing.
    std::optional<Notice> closing;
    try {
        QCoro::Task<std::optional<Notice>> routed = route(std::move(previous), std::move(appName), t0);
        closing = co_await routed;
    } catch (const std::exception& e) {
        SystemLog::write(QStringLiteral("Zuvo: falha no processamento do ditado: ") + QString::fromLocal8Bit(e.what()));
        closing = Notice{QStringLiteral("Erro ao transcrever"), 3};
    } catch (...) {
        SystemLog::write(QStringLiteral("Zuvo: falha no processamento do ditado"));
        closing = Notice{QStringLiteral("Erro ao transcrever"), 3};
    }
    // Only the end of the pipeline moves the phase on from processing.
    processing_ = false;
    if (closing)
        notice(closing->text, closing->seconds);
    else
        state.setPhase(Phase::idle);
}

QCoro::Task<std::optional<Notice>> AppDelegate::route(std::optional<PreviewTask> previous,
                                                      std::optional<QString> appName,
                                                      Scheduler::TimePoint t0) {
    // The last round's commit or preview, still running at the stop, lands in the session
    // fields before they are read.
    if (previous)
        co_await previous->task;

    const std::vector<float> tail = recorder.slice(committedRaw);
    QString transcript;
    bool reused = false;
    if (std::optional<QString> preview = reusablePreview(tail)) {
        transcript = *preview;
        reused = true;
    } else if (committedRaw == 0 || !isQuiet(tail)) {
        QCoro::Task<Result<QString>> transcribing = transcriber.transcribe(tail);
        Result<QString> text = co_await transcribing;
        if (!text) {
            SystemLog::write(QStringLiteral("Zuvo: falha na transcrição: ") + text.error().description);
            co_return Notice{QStringLiteral("Erro ao transcrever"), 3};
        }
        transcript = std::move(text).value();
    }
    // Chunks were committed and only quiet follows them: nothing to add.
    const QString full = join(committedText, transcript);
    const Scheduler::TimePoint t1 = services.scheduler.now();

    if (commandText) {
        QCoro::Task<std::optional<Notice>> road = commandRoad(full);
        co_return co_await road;
    }
    if (std::optional<QString> expansion = Snippets::match(full)) {
        QCoro::Task<Paster::Landing> delivering = deliver(*expansion);
        const Paster::Landing landing = co_await delivering;
        co_return finish(landing, std::nullopt);
    }
    const QString output = Settings::output();
    if (output == QLatin1String("same")) {
        QCoro::Task<std::optional<Notice>> road = cleanupRoad(full, appName, std::nullopt, t0, t1, reused);
        co_return co_await road;
    }
    QCoro::Task<std::optional<Notice>> road = translationRoad(full, output, appName, t0, t1, reused);
    co_return co_await road;
}

QCoro::Task<std::optional<Notice>> AppDelegate::commandRoad(QString text) {
    const QString selection = *std::exchange(commandText, std::nullopt);
    const QString instruction = Cleaner::applyReplacements(text);
    if (instruction.isEmpty())
        co_return Notice{QStringLiteral("Não entendi a instrução"), 2};
    QCoro::Task<std::optional<QString>> asked = Cleaner::command(instruction, selection);
    std::optional<QString> result = co_await asked;
    if (!result)
        co_return Notice{QStringLiteral("Modo comando precisa de IA (local ou Claude)"), 4};
    // Command mode needed the trust to copy the selection, so the paste goes straight in,
    // unless the target was too busy to take it.
    QCoro::Task<Paster::Landing> delivering = deliver(*result, false);
    const Paster::Landing landing = co_await delivering;
    co_return finish(landing, std::nullopt);
}

QCoro::Task<std::optional<Notice>> AppDelegate::cleanupRoad(QString text,
                                                            std::optional<QString> appName,
                                                            std::optional<QString> fallbackNote,
                                                            Scheduler::TimePoint t0,
                                                            Scheduler::TimePoint t1,
                                                            bool reused) {
    QCoro::Task<Cleaner::Cleanup> cleaning = Cleaner::clean(std::move(text), std::move(appName));
    Cleaner::Cleanup cleaned = co_await cleaning;
    const Scheduler::TimePoint t2 = services.scheduler.now();
    Settings::d().setString(QStringLiteral("lastTiming"),
                            timingLine(Scheduler::secondsBetween(t0, t1), reused, Scheduler::secondsBetween(t1, t2),
                                       Scheduler::secondsBetween(t0, t2)));
    if (cleaned.text.isEmpty())
        co_return Notice{QStringLiteral("Não entendi, tente de novo"), 2};
    QCoro::Task<Paster::Landing> delivering = deliver(cleaned.text);
    const Paster::Landing landing = co_await delivering;
    co_return finish(landing, fallbackNote ? fallbackNote : cleaned.note);
}

QCoro::Task<std::optional<Notice>> AppDelegate::translationRoad(QString text,
                                                                QString language,
                                                                std::optional<QString> appName,
                                                                Scheduler::TimePoint t0,
                                                                Scheduler::TimePoint t1,
                                                                bool reused) {
    QCoro::Task<std::optional<QString>> translating = Cleaner::translate(Cleaner::applyReplacements(text), language);
    std::optional<QString> translated = co_await translating;
    if (translated && !translated->isEmpty()) {
        QCoro::Task<Paster::Landing> delivering = deliver(*translated);
        const Paster::Landing landing = co_await delivering;
        co_return finish(landing, std::nullopt);
    }
    // An empty answer came from a back end that did run: the speech model is not tried.
    if (!translated && language == QLatin1String("en") && Settings::modelIsPrecise()) {
        QCoro::Task<Result<QString>> whisperTranslating = transcriber.translate(recorder.slice(0));
        Result<QString> whisper = co_await whisperTranslating;
        if (whisper && !whisper.value().isEmpty()) {
            QCoro::Task<Paster::Landing> delivering = deliver(whisper.value());
            const Paster::Landing landing = co_await delivering;
            co_return finish(landing, QStringLiteral("Sem IA: tradução feita pelo Whisper"));
        }
    }
    QCoro::Task<std::optional<Notice>> road =
        cleanupRoad(std::move(text), std::move(appName), translationFallback, t0, t1, reused);
    co_return co_await road;
}

QCoro::Task<Paster::Landing> AppDelegate::deliver(QString text, bool continues) {
    // Without the trust the text only goes to the clipboard, and where the user pastes it
    // is not known.
    const bool joining = continues && services.accessibility.isTrusted();
    const QString joined = joining ? seam.joined(text) : text;
    QCoro::Task<Paster::Delivery> pasting = Paster::paste(joined);
    Paster::Delivery delivered = co_await pasting;
    // The space that keeps this text apart from the previous one is not part of the dictation.
    if (joined.size() > text.size() && delivered.text.startsWith(QLatin1Char(' ')))
        delivered.text.remove(0, 1);
    // Keys that went out put the caret after the text, also when the target took it late.
    if (joining && delivered.landing != Paster::Landing::onClipboard)
        seam.pasted(delivered.text);
    else
        seam.forget();
    playSound(QStringLiteral("Pop"));
    QStringList history = Settings::d().stringList(QStringLiteral("history")).value_or(QStringList());
    history.prepend(delivered.text);
    Settings::setHistory(history);
    co_return delivered.landing;
}

std::optional<Notice> AppDelegate::finish(Paster::Landing landing, const std::optional<QString>& note) {
    // The text is on the clipboard but may not be in the target; that matters more than a note.
    if (landing != Paster::Landing::pasted)
        return Notice{QStringLiteral("Copiado. Cole com Ctrl+V"), 4};
    if (note)
        return Notice{*note, 3.5};
    return std::nullopt;
}

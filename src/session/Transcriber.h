#pragma once

#include "platform/base/Result.h"
#include "platform/speech/DecodingOptions.h"
#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechEngineBuilder.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Holds the loaded speech engine and the variant it was built for, rebuilds it when the
// "model" setting changes, and turns 16 kHz mono samples into text with fixed decoding
// options. Lives on the main thread: its fields are read and written only there, while the
// engine does the heavy work on its own worker threads. It builds one engine at a time:
// whoever needs the model while a build runs waits for that build. Passes are not
// serialised; callers keep them from overlapping where that matters.
class Transcriber final {
public:
    explicit Transcriber(SpeechEngineBuilder& builder);
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    // Builds the engine for Settings::modelName() unless it is the one loaded. While a
    // build of that variant runs, its outcome is awaited instead; while one of another
    // variant runs, it is let finish first. On failure kit stays absent and loadedModel
    // keeps its previous value.
    QCoro::Task<Result<void>> load();
    // A final pass: loads first, decodes with fallbacks and chunking, and retries once
    // without the glossary prompt when nothing came out.
    QCoro::Task<Result<QString>> transcribe(std::vector<float> samples);
    // A cheap pass for the live preview: never loads, never fails (empty text instead).
    QCoro::Task<QString> preview(std::vector<float> samples);
    // Whisper's own translation of the whole recording into English.
    QCoro::Task<Result<QString>> translate(std::vector<float> samples);

    // The engine of the last successful load; absent before it and while a load runs.
    const std::shared_ptr<SpeechEngine>& kit() const { return kit_; }
    // The variant name `kit` was built for; set only by a successful load.
    const std::optional<QString>& loadedModel() const { return loadedModel_; }

    static constexpr int glossaryTermLimit = 60;
    static constexpr int glossaryTokenLimit = 200;

private:
    struct PendingLoad;
    // Releases the engine, builds the one for `name` and tells everyone who waited.
    QCoro::Task<Result<void>> build(QString name);
    // The decoding options of a pass; the glossary prompt is tokenized on the thread pool.
    QCoro::Task<DecodingOptions> makeOptions(bool final, std::shared_ptr<SpeechEngine> kit) const;
    static QCoro::Task<Result<QString>> run(std::shared_ptr<SpeechEngine> kit,
                                            std::vector<float> samples,
                                            DecodingOptions options);

    SpeechEngineBuilder& builder_;
    std::shared_ptr<SpeechEngine> kit_;
    std::optional<QString> loadedModel_;
    std::shared_ptr<PendingLoad> pending_;  // the build in flight, if any
};

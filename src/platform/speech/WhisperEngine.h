#pragma once

#include "platform/speech/SpeechEngine.h"
#include "platform/speech/WhisperPass.h"

#include <QString>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <optional>

struct whisper_context;

// A speech engine on whisper.cpp. Decoding runs on the engine's own worker thread, with one
// thread per core that other programs leave free when the pass starts; passes queue behind
// each other, since one whisper context decodes one pass at a time.
class WhisperEngine final : public SpeechEngine {
public:
    struct Options {
        int threads = 0;  // 0: chosen at each pass (WhisperPass::threadsNow)
        WhisperPass::Tuning tuning;
        // q5_0 weights read as q8_0 (the same numbers; see WidenedModelStream). Unset: when
        // the loaded CPU module multiplies q8_0 with AMX tiles, where that is several times
        // faster; elsewhere q5_0 is as fast and smaller.
        std::optional<bool> widenWeights;
    };

    // Checks the file, loads it and runs one short warm-up decode, so the first dictation
    // does not pay for it. Blocking: call it on a worker thread.
    static Result<std::shared_ptr<WhisperEngine>> open(const QString& path, Options options);
    ~WhisperEngine() override;

    bool hasTokenizer() const override { return true; }
    std::vector<int> encode(const QString& text) const override;
    qsizetype encodeCut(const QString& text, qsizetype position) const override;
    int specialTokenBegin() const override;
    int maxTokenContext() const override { return 224; }
    QCoro::Task<Result<std::vector<SpeechResult>>> transcribe(std::vector<float> samples,
                                                              DecodingOptions options) override;

    // The same pass, blocking on the calling thread (for benchmarks and the warm-up).
    Result<std::vector<SpeechResult>> decode(const std::vector<float>& samples, const WhisperPass& pass);

private:
    struct ContextDeleter {
        void operator()(whisper_context* context) const;
    };
    WhisperEngine(std::unique_ptr<whisper_context, ContextDeleter> context, Options options);

    std::unique_ptr<whisper_context, ContextDeleter> context_;
    Options options_;
    std::mutex decoding_;
    // Last member: destroyed first, so it waits for a running pass before the context goes.
    QThreadPool worker_;
};

#pragma once

#include "platform/speech/SpeechEngine.h"
#include "platform/speech/WhisperPass.h"

#include <QString>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct whisper_context;
struct whisper_state;

// A speech engine on whisper.cpp. Decoding runs on the engine's own worker thread, with one
// thread per core that other programs leave free when the pass starts; passes queue behind
// each other, since one whisper context decodes one pass at a time. The work memory of the
// passes (whisper.cpp's state: attention caches, compute buffers) is made for the first pass
// and given back once no pass has come for a while, so an idle program holds the weights
// and little else.
class WhisperEngine final : public SpeechEngine {
public:
    struct Options {
        int threads = 0;  // 0: chosen at each pass (WhisperPass::threadsNow)
        WhisperPass::Tuning tuning;
        // q5_0 weights read as q8_0 (the same numbers; see WidenedModelStream). Unset: when
        // the loaded CPU module multiplies q8_0 with AMX tiles, where that is several times
        // faster; elsewhere q5_0 is as fast and smaller.
        std::optional<bool> widenWeights;
        // How long the work memory outlives the last pass: passes close together (the
        // previews of a dictation, its final pass) share it.
        std::chrono::milliseconds keepState{30000};
    };

    // Checks the file, loads it and runs one short warm-up decode, so the first dictation
    // does not pay for the first use of the weights and the CPU threads (only for its work
    // memory, when the warm-up's has been given back). A model that loads but cannot give
    // text (weights that are not finite numbers, a decoder too short for a window) fails
    // here like a damaged file. Blocking: call it on a worker thread.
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

    // Whether the work memory of the passes is held now.
    bool holdsState();

private:
    struct ContextDeleter {
        void operator()(whisper_context* context) const;
    };
    struct StateDeleter {
        void operator()(whisper_state* state) const;
    };
    WhisperEngine(std::unique_ptr<whisper_context, ContextDeleter> context, Options options);

    // After the warm-up: why the model cannot give text, if it cannot.
    std::optional<QString> cannotGiveText();

    // Queued on the worker after a pass: waits there until a new pass is asked for (and
    // then gives way to it) or `keepState` has gone by (and then frees the state).
    void releaseWhenIdle();
    void passWanted();

    std::unique_ptr<whisper_context, ContextDeleter> context_;
    Options options_;
    std::mutex decoding_;  // one pass at a time; guards state_
    std::unique_ptr<whisper_state, StateDeleter> state_;
    std::mutex waiting_;  // guards passesWanted_ and closing_
    std::condition_variable wakeRelease_;
    std::uint64_t passesWanted_ = 0;
    bool closing_ = false;
    // Last member: destroyed first, so it waits for a running pass before the context goes.
    QThreadPool worker_;
};

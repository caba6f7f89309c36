#pragma once

#include "platform/base/Result.h"
#include "platform/speech/ModelLoadMarker.h"

#include <QCoroTask>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <vector>

// The language model on this machine: one instruct model answering one prompt at a time.
class LocalLanguageModel {
public:
    LocalLanguageModel() = default;
    LocalLanguageModel(const LocalLanguageModel&) = delete;
    LocalLanguageModel& operator=(const LocalLanguageModel&) = delete;
    virtual ~LocalLanguageModel() = default;

    // Whether the model is present and loads (loading it if needed, off the calling thread).
    // Never fails; resumes on the calling thread.
    virtual QCoro::Task<bool> available() = 0;
    // One answer in a fresh conversation: `instructions` as the system message, `prompt` as
    // the user message. Runs off the calling thread and resumes on it. Fails with code 2 when
    // the model is not available, or with the engine's error.
    virtual QCoro::Task<Result<QString>> respond(QString instructions, QString prompt) = 0;
    // Whether there is a model file at all, usable or not (a link to nothing counts as one).
    // Does not load anything; any thread.
    virtual bool hasFile() const { return true; }
};

// The llama library over a GGUF file. The loaded model is kept between answers and loaded
// again when the file changes; every answer gets a new context, so nothing carries over.
class LlamaLanguageModel final : public LocalLanguageModel {
public:
    // $XDG_DATA_HOME/zuvo/local-model.gguf
    static QString defaultModelPath();
    // The same place as the user reads it, the home folder as "~":
    // "~/.local/share/zuvo/local-model.gguf" unless XDG_DATA_HOME moves it.
    static QString shownModelPath();
    // Greedy decoding stops at the end-of-generation token or after this many tokens.
    static int answerTokenLimit(int promptTokens);

    // `loadMarkers`: where a load in progress is marked (see ModelLoadMarker).
    explicit LlamaLanguageModel(QString modelPath = defaultModelPath(),
                                QString loadMarkers = ModelLoadMarker::defaultFolder());
    ~LlamaLanguageModel() override;

    QCoro::Task<bool> available() override;
    QCoro::Task<Result<QString>> respond(QString instructions, QString prompt) override;
    bool hasFile() const override;
    // The tokens the model reads for one conversation: the chat template's markers as control
    // tokens, the two messages as plain text. Empty when the model is not available.
    QCoro::Task<std::vector<int>> conversationTokens(QString instructions, QString prompt);

private:
    struct Engine;
    // One worker thread: the engine is touched only there, one request after another.
    QThreadPool worker_;
    std::unique_ptr<Engine> engine_;
};

#pragma once

#include "platform/base/Result.h"
#include "platform/speech/DecodingOptions.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <vector>

// One decoded piece of audio.
struct SpeechResult {
    QString text;
};

// A loaded speech model, ready to decode 16 kHz mono audio. Shared: a pass in flight keeps
// its engine alive even when the holder has moved on to another model.
class SpeechEngine {
public:
    SpeechEngine() = default;
    SpeechEngine(const SpeechEngine&) = delete;
    SpeechEngine& operator=(const SpeechEngine&) = delete;
    virtual ~SpeechEngine() = default;

    // Whether encode() and specialTokenBegin() are usable. Never blocks.
    virtual bool hasTokenizer() const = 0;
    // Token ids of `text` in the model's vocabulary; empty without a tokenizer. Never blocks.
    virtual std::vector<int> encode(const QString& text) const = 0;
    // A position at or before `position` where encode() cuts `text` into parts encoded on
    // their own: the ids of text.mid(cut) are the last ids of encode(text). Never blocks.
    // 0 always is one, and the only one an engine claims unless it says otherwise.
    virtual qsizetype encodeCut(const QString& text, qsizetype position) const {
        (void)text;
        (void)position;
        return 0;
    }
    // First id of the special tokens: every id below it is an ordinary text token.
    virtual int specialTokenBegin() const = 0;
    // Most tokens one decoding window may produce.
    virtual int maxTokenContext() const = 0;
    // Decodes on a worker thread, resumes on the caller's thread; results in audio order,
    // one per piece when the options ask for chunking. Fails with the engine's error.
    virtual QCoro::Task<Result<std::vector<SpeechResult>>> transcribe(std::vector<float> samples,
                                                                      DecodingOptions options) = 0;
};

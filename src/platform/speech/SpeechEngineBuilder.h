#pragma once

#include "platform/base/Result.h"
#include "platform/speech/SpeechEngine.h"

#include <QCoroTask>
#include <QString>

#include <memory>

// Makes engines for model variants by name ("openai_whisper-large-v3_947MB"...).
class SpeechEngineBuilder {
public:
    SpeechEngineBuilder() = default;
    SpeechEngineBuilder(const SpeechEngineBuilder&) = delete;
    SpeechEngineBuilder& operator=(const SpeechEngineBuilder&) = delete;
    virtual ~SpeechEngineBuilder() = default;

    // Fetches the variant on first use, loads and prewarms it; heavy work off the caller's
    // thread. Fails with an error for an unknown name, a failed download or a bad file.
    virtual QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> build(QString variantName) = 0;
};

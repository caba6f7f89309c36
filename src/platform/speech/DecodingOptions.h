#pragma once

#include <QString>

#include <optional>
#include <vector>

// Everything one recognition pass is told. The defaults are the values a final
// transcription uses; the caller changes what differs.
struct DecodingOptions {
    enum class Task { transcribe, translate };
    enum class Chunking { none, voiceActivity };

    bool verbose = false;
    Task task = Task::transcribe;
    // Absent: no language is given (detection decides when detectLanguage is on).
    std::optional<QString> language = QStringLiteral("pt");
    bool detectLanguage = false;
    float temperature = 0.0F;
    float temperatureIncrementOnFallback = 0.2F;
    int temperatureFallbackCount = 5;
    // Most tokens decoded per 30 s window.
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> windowSeekLimit;
    // Seconds; empty: the whole audio.
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0F;
    // Absent and empty differ: an empty list still counts as a prompt.
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    float compressionRatioThreshold = 2.4F;
    float logProbThreshold = -1.0F;
    float firstTokenLogProbThreshold = -1.5F;
    float noSpeechThreshold = 0.6F;
    // Absent: the engine's own default.
    std::optional<int> concurrentWorkerCount;
    Chunking chunking = Chunking::voiceActivity;

    friend bool operator==(const DecodingOptions&, const DecodingOptions&) = default;
};

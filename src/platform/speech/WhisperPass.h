#pragma once

#include "platform/speech/DecodingOptions.h"
#include "platform/speech/VoiceActivity.h"

#include <cstddef>
#include <string>
#include <vector>

// How one recognition pass runs on whisper.cpp: the decoding options translated into its
// terms, and the pieces of audio decoded one by one. Plain values, so the translation can
// be checked without a model.
struct WhisperPass {
    std::string language;  // a code whisper knows, or "auto": whisper detects it
    bool translate = false;
    float temperature = 0.0F;
    float temperatureIncrement = 0.0F;  // 0: no fallback
    int bestOf = 1;
    int maxTokens = 0;
    bool noTimestamps = true;
    float entropyThreshold = 0.0F;
    float logProbThreshold = 0.0F;
    float noSpeechThreshold = 0.0F;
    std::vector<int> promptTokens;
    bool suppressBlank = false;
    // Encoder sized to each piece (audioContextFor) instead of the full 30 s window.
    bool sizeAudioContext = false;
    std::vector<VoiceActivity::Piece> pieces;

    struct Tuning {
        // Size the encoder to the audio on final passes too (previews always are).
        bool sizeFinalPasses = true;
    };

    static WhisperPass plan(const DecodingOptions& options, const std::vector<float>& samples, Tuning tuning);
    // The encoder frames for `samples` of 16 kHz audio: 50 per second, plus a margin, in
    // steps of 64, at least 256 and at most the full 1500.
    static int audioContextFor(std::size_t samples);
    // Threads for a pass when the engine chooses: one per core that other programs leave
    // free, at least one. A thread that waits for a core another program holds stalls every
    // other thread of the pass at each step, so a busy desktop gets fewer threads.
    static int threadsFor(int cores, int othersRunning);
    // threadsFor this machine's cores and the threads of other processes that are running
    // or ready to run at this moment (from /proc). Blocking, about a millisecond.
    static int threadsNow();
};

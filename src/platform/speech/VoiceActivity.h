#pragma once

#include <cstddef>
#include <vector>

// Energy-based voice-activity chunking: long audio is cut at its pauses into pieces that
// one 30 s recognition window can hold.
namespace VoiceActivity {

struct Piece {
    std::size_t begin = 0;  // first sample
    std::size_t end = 0;    // one past the last sample
    friend bool operator==(const Piece&, const Piece&) = default;
};

constexpr int sampleRate = 16000;
constexpr double maxPieceSeconds = 30.0;

// Consecutive pieces covering all of `samples` (16 kHz mono), each at most `maxSeconds`
// long. Audio that fits is one piece; longer audio is cut in the middle of the quietest
// stretch found in the last two thirds of each window.
std::vector<Piece> split(const std::vector<float>& samples, double maxSeconds = maxPieceSeconds);

}  // namespace VoiceActivity

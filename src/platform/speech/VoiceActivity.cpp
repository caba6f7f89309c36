#include "platform/speech/VoiceActivity.h"

#include <algorithm>
#include <cmath>

namespace VoiceActivity {
namespace {

constexpr std::size_t frameLength = sampleRate / 50;  // 20 ms
// Pauses shorter than this are gaps between syllables, not between phrases.
constexpr std::size_t smoothingFrames = 15;  // 300 ms

std::vector<float> frameEnergies(const std::vector<float>& samples) {
    std::vector<float> energies((samples.size() + frameLength - 1) / frameLength, 0.0F);
    for (std::size_t f = 0; f < energies.size(); ++f) {
        const std::size_t begin = f * frameLength, end = std::min(samples.size(), begin + frameLength);
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i)
            sum += double(samples[i]) * samples[i];
        energies[f] = float(std::sqrt(sum / double(end - begin)));
    }
    return energies;
}

}  // namespace

std::vector<Piece> split(const std::vector<float>& samples, double maxSeconds) {
    const std::size_t maxLength =
        std::max<std::size_t>(frameLength * smoothingFrames * 2, std::size_t(maxSeconds * sampleRate));
    if (samples.size() <= maxLength)
        return {{0, samples.size()}};

    const std::vector<float> energies = frameEnergies(samples);
    // Energy averaged over a 300 ms window centred on each frame: the lowest points are the
    // middle of the longest, quietest pauses.
    std::vector<float> smooth(energies.size());
    double running = 0.0;
    std::size_t inWindow = 0;
    const std::size_t half = smoothingFrames / 2;
    for (std::size_t f = 0, added = 0; f < energies.size(); ++f) {
        while (added < energies.size() && added <= f + half)
            running += energies[added++], ++inWindow;
        if (f > half)
            running -= energies[f - half - 1], --inWindow;
        smooth[f] = float(running / double(inWindow));
    }

    std::vector<Piece> pieces;
    std::size_t begin = 0;
    while (samples.size() - begin > maxLength) {
        const std::size_t windowEnd = begin + maxLength;
        // Search the last two thirds, so no piece is much shorter than a window needs.
        const std::size_t firstFrame = (begin + maxLength / 3) / frameLength + 1;
        const std::size_t lastFrame = windowEnd / frameLength;  // cut at a frame start <= windowEnd
        const std::size_t endFrame = std::min(lastFrame, smooth.size());
        float quietest = smooth[firstFrame];
        for (std::size_t f = firstFrame; f < endFrame; ++f)
            quietest = std::min(quietest, smooth[f]);
        // Cut in the middle of the longest stretch at that level.
        const float level = quietest * 1.05F + 1e-7F;
        std::size_t bestStart = firstFrame, bestLength = 0;
        for (std::size_t f = firstFrame; f < endFrame;) {
            if (smooth[f] > level) {
                ++f;
                continue;
            }
            std::size_t run = f;
            while (run < endFrame && smooth[run] <= level)
                ++run;
            if (run - f >= bestLength)  // the later of equal pauses: fewer, longer pieces
                bestStart = f, bestLength = run - f;
            f = run;
        }
        const std::size_t frame = bestStart + bestLength / 2;
        std::size_t cut = std::min(windowEnd, frame * frameLength + frameLength / 2);
        if (cut <= begin)
            cut = windowEnd;
        pieces.push_back({begin, cut});
        begin = cut;
    }
    pieces.push_back({begin, samples.size()});
    return pieces;
}

}  // namespace VoiceActivity

#pragma once

#include <optional>
#include <span>
#include <vector>

// Sample-rate conversion of mono 32-bit float audio.
class Resampler {
public:
    Resampler() = default;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    virtual ~Resampler() = default;

    // Converts the whole input from `fromRate` to `toRate` in one go, flushing the filter,
    // with no state carried between calls. Any thread; nullopt on any failure.
    virtual std::optional<std::vector<float>> convert(std::span<const float> input,
                                                      double fromRate,
                                                      double toRate) const = 0;
};

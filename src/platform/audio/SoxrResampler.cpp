#include "platform/audio/SoxrResampler.h"

#include <soxr.h>

#include <cstdint>
#include <limits>

std::optional<std::vector<float>> SoxrResampler::convert(std::span<const float> input,
                                                         double fromRate,
                                                         double toRate) const {
    constexpr double maxFrames = std::numeric_limits<std::uint32_t>::max();
    if (!(fromRate > 0.0) || !(toRate > 0.0))
        return std::nullopt;
    // Frame counts are kept within 32 bits (a day of audio), as for any audio buffer here.
    const double estimate = static_cast<double>(input.size()) * toRate / fromRate;
    if (static_cast<double>(input.size()) > maxFrames || estimate + 4096.0 > maxFrames)
        return std::nullopt;
    // Room for the estimate plus the filter's flush.
    const std::size_t capacity = static_cast<std::size_t>(static_cast<std::uint32_t>(estimate)) + 4096;
    std::vector<float> output(capacity);

    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    // One-shot: the whole input goes in and the filter is flushed before it returns.
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, input.data(), input.size(), nullptr, output.data(),
                                            output.size(), &done, &io, &quality, nullptr);
    if (error != nullptr)
        return std::nullopt;
    output.resize(done);
    return output;
}

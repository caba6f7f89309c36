#pragma once

#include "platform/audio/Resampler.h"

// One-shot conversions with libsoxr at its high quality setting.
class SoxrResampler final : public Resampler {
public:
    std::optional<std::vector<float>> convert(std::span<const float> input,
                                              double fromRate,
                                              double toRate) const override;
};

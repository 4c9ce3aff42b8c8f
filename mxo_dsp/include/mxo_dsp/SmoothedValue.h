#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

namespace mxo
{

/** Float tolerance for "the same target": |a - b| <= the smallest normal float, or
    <= max(|a|, |b|) x float epsilon (JUCE 8's approximatelyEqual). */
inline bool approximatelyEqual (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= juce::jmax (std::abs (a), std::abs (b)) * std::numeric_limits<float>::epsilon();
}

/** juce::SmoothedValue as JUCE 8 behaves: a target within float tolerance of the present one
    changes nothing (JUCE 7 compares exactly, so a recomputed equal target would restart the ramp).
    Every smoother of the chain is one of these; ramps are set with reset (sampleRate, seconds),
    which gives floor (seconds x sampleRate) samples. */
template <typename SmoothingType = juce::ValueSmoothingTypes::Linear>
class SmoothedValue : public juce::SmoothedValue<float, SmoothingType>
{
public:
    using Base = juce::SmoothedValue<float, SmoothingType>;
    using Base::Base;

    void setTargetValue (float newValue) noexcept
    {
        if (approximatelyEqual (newValue, this->getTargetValue()))
            return;

        Base::setTargetValue (newValue);
    }
};

using LinearSmoothedValue = SmoothedValue<juce::ValueSmoothingTypes::Linear>;
using MultiplicativeSmoothedValue = SmoothedValue<juce::ValueSmoothingTypes::Multiplicative>;

} // namespace mxo

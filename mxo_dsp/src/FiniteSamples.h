#pragma once

#include <cmath>
#include <limits>

namespace mxo::detail
{

/** False for NaN and both infinities: NaN fails every comparison, an infinity this one. A plain
    comparison, so that the loops below vectorise. */
inline bool isFinite (float x) noexcept
{
    return std::abs (x) <= std::numeric_limits<float>::max();
}

/** A NaN or infinite sample taken as silence. */
inline float finiteOrSilence (float x) noexcept
{
    return isFinite (x) ? x : 0.0f;
}

/** Replaces every NaN or infinite sample of the channels with silence and returns how many there
    were. One read-only scan per channel first: a clean channel, the usual case, is not written. */
inline int silenceNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    auto found = 0;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* data = channels[c];
        auto bad = 0;
        for (int k = 0; k < numSamples; ++k)
            bad += isFinite (data[k]) ? 0 : 1;

        if (bad == 0)
            continue;

        for (int k = 0; k < numSamples; ++k)
            data[k] = finiteOrSilence (data[k]);
        found += bad;
    }
    return found;
}

} // namespace mxo::detail

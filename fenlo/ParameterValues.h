#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace mxo::detail
{

/** A raw parameter value rounded to the nearest integer (halves to even, as the host's own
    rounding) and limited; NaN counts as the lowest value. */
inline int roundedWithin (float value, int lowest, int highest) noexcept
{
    if (! (value >= (float) lowest))
        return lowest;
    if (value >= (float) highest)
        return highest;
    return (int) std::nearbyint (value);
}

} // namespace mxo::detail

#pragma once

#include "FastMath.h"

#include <cmath>
#include <numbers>

namespace mxo::detail
{

// 20 log10 x = (20 / ln 10) ln x: the detectors take natural logarithms and exponentials every
// sample, through the branch-free ones of FastMath.h (within 2 ulp), so that a pass vectorises.
inline constexpr double decibelsPerNeper = 20.0 / std::numbers::ln10;

/** Samples per pass of the modules' processing. A module first computes what each sample needs
    on its own (logarithms, exponentials, divisions), then runs its recursions over the pass: the
    independent work of many samples then overlaps in the processor instead of queueing behind
    one chain of dependent operations. */
inline constexpr int passLength = 32;

/** The linear level below which the dynamics detectors read -120 dB. */
inline constexpr double detectorFloor = 1.0e-6;

/** A linear level in dB for the dynamics detectors; at or below 1e-6 (-120 dB) it reads -120.
    The logarithm is taken whatever the level (a meaningless value below the floor, never used),
    so that a loop of these has no branch. */
inline double detectorDb (double level) noexcept
{
    const auto db = decibelsPerNeper * fastLog (level);
    return level > detectorFloor ? db : -120.0;
}

/** 10^(decibels / 20), for decibels between -6150 and 6150. */
inline double decibelsToGain (double decibels) noexcept
{
    return fastExp (decibels / decibelsPerNeper);
}

/** The next n values of a smoother into out, widened to double: a smoother at rest fills in its
    value without stepping sample by sample. */
template <typename Smoother>
void nextValues (Smoother& smoother, double* out, int n) noexcept
{
    if (! smoother.isSmoothing())
    {
        const double value = smoother.getTargetValue();
        for (int i = 0; i < n; ++i)
            out[i] = value;
        return;
    }

    for (int i = 0; i < n; ++i)
        out[i] = smoother.getNextValue();
}

/** A dB value as a linear gain, with -100 dB and below taken as silence. */
inline float gainOrSilence (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

} // namespace mxo::detail

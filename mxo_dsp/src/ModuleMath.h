#pragma once

#include <cmath>
#include <numbers>

namespace mxo::detail
{

// 20 log10 x = (20 / ln 10) ln x: the natural logarithm and exponential cost about half of
// log10 and pow, and the detectors call them every sample.
inline constexpr double decibelsPerNeper = 20.0 / std::numbers::ln10;

/** Samples per pass of the modules' processing. A module first computes what each sample needs
    on its own (logarithms, exponentials, divisions), then runs its recursions over the pass: the
    independent work of many samples then overlaps in the processor instead of queueing behind
    one chain of dependent operations. */
inline constexpr int passLength = 32;

/** The linear level below which the dynamics detectors read -120 dB. */
inline constexpr double detectorFloor = 1.0e-6;

/** A linear level in dB for the dynamics detectors; at or below 1e-6 (-120 dB) it reads -120. */
inline double detectorDb (double level) noexcept
{
    return level > detectorFloor ? decibelsPerNeper * std::log (level) : -120.0;
}

/** 10^(decibels / 20). */
inline double decibelsToGain (double decibels) noexcept
{
    return std::exp (decibels / decibelsPerNeper);
}

/** Pole of a one-pole follower with time constant `seconds`: exp(-1 / (seconds x rate)).
    A time of 0 or less gives 0, a follower that jumps to its input. */
inline double timeCoefficient (double seconds, double sampleRate) noexcept
{
    return seconds > 0.0 ? std::exp (-1.0 / (seconds * sampleRate)) : 0.0;
}

/** A dB value as a linear gain, with -100 dB and below taken as silence. */
inline float gainOrSilence (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

} // namespace mxo::detail

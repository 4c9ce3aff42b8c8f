#pragma once

#include <algorithm>
#include <cmath>

namespace mxo
{

/** The pole of a one-pole smoother with time constant `seconds`: exp(-1 / (seconds x rate)).
    A time of 0 or less gives 0, a smoother that jumps to its input. */
inline double poleForTime (double seconds, double sampleRate) noexcept
{
    return seconds > 0.0 ? std::exp (-1.0 / (seconds * sampleRate)) : 0.0;
}

/** One step of a one-pole smoother with the given pole: target + pole (value - target). Also for
    vectors of doubles (the GCC and Clang vector extension), a step per element. */
template <typename Value, typename Pole>
Value smoothTowards (Value value, Value target, Pole pole) noexcept
{
    return target + pole * (value - target);
}

/** An envelope follower with two poles: it moves towards a level above it with the rising one,
    and towards a level at or below it with the falling one. */
struct EnvelopeFollower
{
    double rise = 0.0, fall = 0.0;

    static EnvelopeFollower forTimes (double riseSeconds, double fallSeconds, double sampleRate) noexcept
    {
        return { poleForTime (riseSeconds, sampleRate), poleForTime (fallSeconds, sampleRate) };
    }

    /** The envelope after one more level. For vectors of doubles the pole is chosen per element
        by a select, without a branch. */
    template <typename Value>
    Value next (Value envelope, Value level) const noexcept
    {
        return smoothTowards (envelope, level, level > envelope ? rise : fall);
    }
};

/** The two-stage peak detector of a gain reduction in dB: the release stage follows a rise at
    once and falls back with the release pole, r = max (g, rel r + (1 - rel) g); the attack stage
    smooths it with the attack pole, a = att a + (1 - att) r, and is the detector's output. */
struct PeakDetector
{
    double attack = 0.0, release = 0.0; // poles
    double releaseStage = 0.0, attackStage = 0.0;

    /** The smoothed reduction after one more reduction g. */
    double next (double g) noexcept
    {
        releaseStage = std::max (g, release * releaseStage + (1.0 - release) * g);
        attackStage = attack * attackStage + (1.0 - attack) * releaseStage;
        return attackStage;
    }

    void clear() noexcept { releaseStage = attackStage = 0.0; }
};

} // namespace mxo

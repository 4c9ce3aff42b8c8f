#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mxo
{

/** Coefficients of one second-order section, normalised so that a0 = 1:
    H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    bool operator== (const BiquadCoefficients&) const noexcept = default;
};

/** The two memory values of a section in transposed direct form II, in double precision. */
struct BiquadState
{
    double s1 = 0.0, s2 = 0.0;

    double process (const BiquadCoefficients& c, double x) noexcept
    {
        const auto y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = 0.0; }
};

/** A section with its own memory. */
struct Biquad
{
    BiquadCoefficients c;
    BiquadState state;

    double process (double x) noexcept { return state.process (c, x); }
};

/** A cutoff the bilinear designs can take: 10 Hz when below 10 (NaN included), at most
    0.45 x sampleRate. */
inline double clampedCutoff (double cutoffHz, double sampleRate) noexcept
{
    return cutoffHz < 10.0 ? 10.0 : std::min (cutoffHz, 0.45 * sampleRate);
}

/** Second-order Butterworth high-pass or low-pass at the clamped cutoff: with K = tan (pi fc / fs)
    and d = 1 + sqrt2 K + K^2, the high-pass has b = (1, -2, 1) / d, the low-pass (K^2, 2 K^2, K^2) / d,
    both a1 = 2 (K^2 - 1) / d and a2 = (1 - sqrt2 K + K^2) / d. */
inline BiquadCoefficients butterworth (double cutoffHz, double sampleRate, bool highPass) noexcept
{
    const auto fc = clampedCutoff (cutoffHz, sampleRate);
    const auto k = std::tan (std::numbers::pi * fc / sampleRate);
    const auto kk = k * k;
    const auto d = 1.0 + std::numbers::sqrt2 * k + kk;
    const auto numerator = highPass ? 1.0 : kk;

    BiquadCoefficients c;
    c.b0 = numerator / d;
    c.b1 = (highPass ? -2.0 : 2.0) * numerator / d;
    c.b2 = numerator / d;
    c.a1 = 2.0 * (kk - 1.0) / d;
    c.a2 = (1.0 - std::numbers::sqrt2 * k + kk) / d;
    return c;
}

} // namespace mxo

#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace mxo::detail
{

/** Natural exponential and logarithm for the modules' per-sample detectors and curves.

    Written without calls or branches, so that a loop over a pass of samples vectorises (two
    lanes in SSE2, more where the compiler may use wider registers); the library functions are
    calls the compiler cannot vectorise and cost several times as much per sample. Both stay
    within 2 ulp of std::exp and std::log (a relative error below 4.5e-16) over their whole
    domain, which the tests check. */

/** e^x. Arguments below -708 give e^-708 (about 3.3e-308) and above 709 give e^709, the ends of
    the normal range; NaN is not handled. */
inline double fastExp (double x) noexcept
{
    constexpr double log2e = 1.4426950408889634;
    // ln 2 split so that k x ln2Hi is exact for every k used (ln2Hi has 32 significant bits).
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    // Adding 1.5 x 2^52 rounds to an integer, which then sits in the low bits of the sum.
    constexpr double shifter = 6755399441055744.0;

    x = std::min (std::max (x, -708.0), 709.0);
    const auto shifted = x * log2e + shifter;
    const auto k = shifted - shifter;
    const auto r = (x - k * ln2Hi) - k * ln2Lo; // |r| <= ln 2 / 2

    // Taylor series of e^r to r^12, the first term left out below 1.7e-16 of the result: 1 + r +
    // r^2 q(r), the small terms summed first and the 1 added last.
    auto q = 1.0 / 479001600.0;
    q = q * r + 1.0 / 39916800.0;
    q = q * r + 1.0 / 3628800.0;
    q = q * r + 1.0 / 362880.0;
    q = q * r + 1.0 / 40320.0;
    q = q * r + 1.0 / 5040.0;
    q = q * r + 1.0 / 720.0;
    q = q * r + 1.0 / 120.0;
    q = q * r + 1.0 / 24.0;
    q = q * r + 1.0 / 6.0;
    q = q * r + 0.5;
    const auto p = 1.0 + (r + (r * r) * q);

    // 2^k from its exponent bits: k is an integer between -1022 and 1023 here.
    const auto kBits = std::bit_cast<std::int64_t> (shifted) - std::bit_cast<std::int64_t> (shifter);
    const auto scale = std::bit_cast<double> ((kBits + 1023) << 52);
    return p * scale;
}

/** ln x for a positive, finite, normal x (at least 2.2e-308); other arguments give meaningless
    values, so callers keep their floors. */
inline double fastLog (double x) noexcept
{
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    // Adding this to the bits of x carries into the exponent exactly when the mantissa reaches
    // sqrt 2, and adds the exponent's bias: the top bits then hold k + 1023, with x = 2^k z and
    // sqrt(1/2) <= z < sqrt 2.
    constexpr std::uint64_t toSqrtTwo = 0x3FF0000000000000ull - 0x3FE6A09E667F3BCDull;
    constexpr std::uint64_t bias = 1023;

    const auto bits = std::bit_cast<std::uint64_t> (x);
    const auto biasedK = (bits + toSqrtTwo) >> 52;
    const auto z = std::bit_cast<double> (bits - (biasedK << 52) + (bias << 52));
    // k as a double without an integer conversion: 2^52 + biasedK, less 2^52 and the bias.
    const auto k = std::bit_cast<double> (biasedK | 0x4330000000000000ull) - (4503599627370496.0 + 1023.0);

    // ln z = 2 atanh s with s = (z - 1) / (z + 1), |s| <= 0.1716: the odd series to s^19, the
    // first term left out being below 1e-17.
    const auto f = z - 1.0;
    const auto s = f / (2.0 + f);
    const auto s2 = s * s;
    auto p = 2.0 / 19.0;
    p = p * s2 + 2.0 / 17.0;
    p = p * s2 + 2.0 / 15.0;
    p = p * s2 + 2.0 / 13.0;
    p = p * s2 + 2.0 / 11.0;
    p = p * s2 + 2.0 / 9.0;
    p = p * s2 + 2.0 / 7.0;
    p = p * s2 + 2.0 / 5.0;
    p = p * s2 + 2.0 / 3.0;
    // The small terms are added last, to the larger ones.
    const auto logZ = 2.0 * s + s * s2 * p;
    return k * ln2Hi + (k * ln2Lo + logZ);
}

} // namespace mxo::detail

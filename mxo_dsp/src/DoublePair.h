#pragma once

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace mxo::detail
{

/** Two doubles side by side, a vector of GCC's and Clang's vector extension: one SSE2 register
    where the processor has SSE2, a pair of scalars elsewhere. The equaliser filters two channels
    with it at once. Only the sources use it; stored values are plain arrays of two doubles. */
using DoublePair = double __attribute__ ((vector_size (16)));

inline DoublePair loadPair (const double (&values)[2]) noexcept
{
    DoublePair v;
    std::memcpy (&v, values, sizeof v);
    return v;
}

inline void storePair (double (&values)[2], DoublePair v) noexcept
{
    std::memcpy (values, &v, sizeof v);
}

inline DoublePair broadcast (double value) noexcept { return DoublePair { value, value }; }

/** The two lanes exchanged. */
inline DoublePair swapped (DoublePair v) noexcept { return __builtin_shufflevector (v, v, 1, 0); }

inline DoublePair larger (DoublePair a, DoublePair b) noexcept
{
  #if defined(__SSE2__)
    return _mm_max_pd (a, b);
  #else
    return DoublePair { std::max (a[0], b[0]), std::max (a[1], b[1]) };
  #endif
}

inline DoublePair magnitudeOf (DoublePair v) noexcept
{
  #if defined(__SSE2__)
    return _mm_andnot_pd (_mm_set1_pd (-0.0), v);
  #else
    return larger (v, -v);
  #endif
}

/** Each lane rounded to the nearest float and widened back. */
inline DoublePair roundedToFloat (DoublePair value) noexcept
{
    using FloatPair = float __attribute__ ((vector_size (8)));
    return __builtin_convertvector (__builtin_convertvector (value, FloatPair), DoublePair);
}

} // namespace mxo::detail

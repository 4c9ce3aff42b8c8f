#include "PackedSections.h"

#if MXO_WIDE_VECTORS
 #include <immintrin.h>

 #include <algorithm>
 #include <array>
 #include <cstddef>
 #include <utility>

namespace mxo::detail
{
namespace
{
    // The coefficients of a half without a section: what they make of its memory stays at zero,
    // and the half's output is its input, chosen by the register's pass mask.
    constexpr BiquadCoefficients passing { 0.0, 0.0, 0.0, 0.0, 0.0 };

    /** A value of unit a in the lower half of a register and of unit b in the upper, each twice. */
    MXO_WIDE_TARGET forcedinline __m256d halves (double a, double b) noexcept
    {
        return _mm256_set_m128d (_mm_set1_pd (b), _mm_set1_pd (a));
    }

    MXO_WIDE_TARGET forcedinline __m256d loadHalves (const double* a, const double* b) noexcept
    {
        return _mm256_set_m128d (_mm_load_pd (b), _mm_load_pd (a));
    }

    MXO_WIDE_TARGET forcedinline void storeHalves (double* a, double* b, __m256d v) noexcept
    {
        _mm_store_pd (a, _mm256_castpd256_pd128 (v));
        _mm_store_pd (b, _mm256_extractf128_pd (v, 1));
    }

    /** The loop of runPacked: the registers' state, and one iteration. The stages of a detecting
        register are skewed by a sample each: while its section takes sample i, its detector takes
        the section's output of sample i - 1 and its follower the detector's level of sample i - 2,
        so that no iteration holds one long chain from a sample's load to its envelope, and the
        processor keeps several iterations in flight. */
    template <int D, int P>
    struct PackedLoop
    {
        static constexpr auto R = D + P;
        static constexpr auto room = (std::size_t) std::max (R, 1);
        static constexpr auto detectors = (std::size_t) std::max (D, 1);
        // One follower for the units of two detecting registers, a lane each: the lower units of
        // registers 2f and 2f + 1, then their upper units (a lone last register fills both pairs).
        static constexpr auto F = (D + 1) / 2;
        static constexpr auto followers = (std::size_t) std::max (F, 1);

        __m256d b0[room], b1[room], b2[room], a1[room], a2[room], s1[room], s2[room], pass[room];
        double* samples[room];
        __m256d db0[detectors], da1[detectors], da2[detectors], e1[detectors], e2[detectors], carry[detectors];
        __m256d level[followers], env[followers];
        __m256d rise, fall, sign;

        static constexpr int partnerOf (int f) noexcept { return std::min (2 * f + 1, D - 1); }

        MXO_WIDE_TARGET forcedinline void step (int i, bool sections, bool detect, bool follow) noexcept
        {
            for (int f = 0; follow && f < F; ++f)
            {
                const auto p = level[f];
                const auto pole = _mm256_blendv_pd (fall, rise, _mm256_cmp_pd (p, env[f], _CMP_GT_OQ));
                env[f] = _mm256_add_pd (p, _mm256_mul_pd (pole, _mm256_sub_pd (env[f], p)));
            }

            if (detect)
            {
                __m256d magnitude[detectors];
                for (int r = 0; r < D; ++r)
                {
                    // The detector's memory negated: e2 = b0 x + a2 y spares the multiply by b2.
                    const auto u = _mm256_mul_pd (db0[r], carry[r]);
                    const auto v = _mm256_sub_pd (u, e1[r]);
                    e1[r] = _mm256_add_pd (e2[r], _mm256_mul_pd (da1[r], v));
                    e2[r] = _mm256_add_pd (u, _mm256_mul_pd (da2[r], v));
                    magnitude[r] = _mm256_andnot_pd (sign, v);
                }
                // The louder channel of each unit: max (left, right), in that order.
                for (int f = 0; f < F; ++f)
                {
                    const auto a = magnitude[2 * f];
                    const auto b = magnitude[partnerOf (f)];
                    level[f] = _mm256_max_pd (_mm256_unpacklo_pd (a, b), _mm256_unpackhi_pd (a, b));
                }
            }

            if (! sections)
                return;

            const auto at = 4 * i;
            for (int r = 0; r < R; ++r)
            {
                const auto x = _mm256_load_pd (samples[r] + at);
                const auto y = _mm256_add_pd (_mm256_mul_pd (b0[r], x), s1[r]);
                // b1 x + s2 does not wait for y, which keeps the recursion short.
                s1[r] = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (b1[r], x), s2[r]), _mm256_mul_pd (a1[r], y));
                s2[r] = _mm256_sub_pd (_mm256_mul_pd (b2[r], x), _mm256_mul_pd (a2[r], y));
                const auto out = _mm256_blendv_pd (_mm256_cvtps_pd (_mm256_cvtpd_ps (y)), x, pass[r]);
                _mm256_store_pd (samples[r] + at, out);
                if (r < D)
                    carry[r] = out;
            }
        }
    };

    template <int D, int P>
    MXO_WIDE_TARGET void runPacked (const PackedRegister* detecting, const PackedRegister* plain, int length,
                                    const EnvelopeFollower& follower) noexcept
    {
        // The detecting registers first.
        const auto of = [&] (int r) noexcept -> const PackedRegister& { return r < D ? detecting[r] : plain[r - D]; };

        PackedLoop<D, P> loop;
        const auto sign = _mm256_set1_pd (-0.0);
        loop.sign = sign;
        loop.rise = _mm256_set1_pd (follower.rise);
        loop.fall = _mm256_set1_pd (follower.fall);
        for (int r = 0; r < loop.R; ++r)
        {
            const auto& a = *of (r).lower;
            const auto& b = *of (r).upper;
            const auto& ca = a.section != nullptr ? *a.section : passing;
            const auto& cb = b.section != nullptr ? *b.section : passing;
            loop.b0[r] = halves (ca.b0, cb.b0);
            loop.b1[r] = halves (ca.b1, cb.b1);
            loop.b2[r] = halves (ca.b2, cb.b2);
            loop.a1[r] = halves (ca.a1, cb.a1);
            loop.a2[r] = halves (ca.a2, cb.a2);
            loop.s1[r] = loadHalves (a.sectionMemory->s1, b.sectionMemory->s1);
            loop.s2[r] = loadHalves (a.sectionMemory->s2, b.sectionMemory->s2);
            const auto passA = a.section == nullptr ? -1LL : 0LL;
            const auto passB = b.section == nullptr ? -1LL : 0LL;
            loop.pass[r] = _mm256_castsi256_pd (_mm256_set_epi64x (passB, passB, passA, passA));
            loop.samples[r] = of (r).samples;
        }
        for (int r = 0; r < D; ++r)
        {
            const auto& a = *of (r).lower;
            const auto& b = *of (r).upper;
            loop.db0[r] = halves (a.detector->b0, b.detector->b0);
            loop.da1[r] = halves (a.detector->a1, b.detector->a1);
            loop.da2[r] = halves (a.detector->a2, b.detector->a2);
            loop.e1[r] = _mm256_xor_pd (sign, loadHalves (a.detectorMemory->s1, b.detectorMemory->s1));
            loop.e2[r] = _mm256_xor_pd (sign, loadHalves (a.detectorMemory->s2, b.detectorMemory->s2));
            loop.carry[r] = _mm256_setzero_pd();
        }
        for (int f = 0; f < loop.F; ++f)
        {
            const auto& x = of (2 * f);
            const auto& y = of (loop.partnerOf (f));
            loop.env[f] = _mm256_set_pd (*y.upper->envelope, *x.upper->envelope, *y.lower->envelope, *x.lower->envelope);
            loop.level[f] = _mm256_setzero_pd();
        }

        if constexpr (D == 0)
        {
            for (int i = 0; i < length; ++i)
                loop.step (i, true, false, false);
        }
        else
        {
            // Iteration i: sections on sample i, detectors on i - 1, followers on i - 2.
            const auto iterations = length + 2;
            auto i = 0;
            for (; i < std::min (2, iterations); ++i)
                loop.step (i, i < length, i >= 1 && i - 1 < length, false);
            for (; i < length; ++i)
                loop.step (i, true, true, true);
            for (; i < iterations; ++i)
                loop.step (i, i < length, i - 1 < length, true);
        }

        for (int r = 0; r < loop.R; ++r)
        {
            const auto& a = *of (r).lower;
            const auto& b = *of (r).upper;
            storeHalves (a.sectionMemory->s1, b.sectionMemory->s1, loop.s1[r]);
            storeHalves (a.sectionMemory->s2, b.sectionMemory->s2, loop.s2[r]);
        }
        for (int r = 0; r < D; ++r)
        {
            const auto& a = *of (r).lower;
            const auto& b = *of (r).upper;
            storeHalves (a.detectorMemory->s1, b.detectorMemory->s1, _mm256_xor_pd (sign, loop.e1[r]));
            storeHalves (a.detectorMemory->s2, b.detectorMemory->s2, _mm256_xor_pd (sign, loop.e2[r]));
        }
        for (int f = 0; f < loop.F; ++f)
        {
            alignas (32) double lanes[4];
            _mm256_store_pd (lanes, loop.env[f]);
            const auto& x = of (2 * f);
            const auto& y = of (loop.partnerOf (f));
            *y.lower->envelope = lanes[1];
            *y.upper->envelope = lanes[3];
            *x.lower->envelope = lanes[0];
            *x.upper->envelope = lanes[2];
        }
    }

    // Up to three registers of each kind in one loop: enough to fill the vector unit, few enough
    // that the loop's state stays mostly in registers.
    constexpr int mostOfAKind = 3;

    using Kernel = void (*) (const PackedRegister*, const PackedRegister*, int, const EnvelopeFollower&) noexcept;

    template <int D, int... P>
    constexpr std::array<Kernel, sizeof...(P)> kernelsWith (std::integer_sequence<int, P...>) noexcept
    {
        return { { (D + P > 0 ? &runPacked<D, P> : nullptr)... } };
    }

    template <int... D>
    constexpr auto kernelTable (std::integer_sequence<int, D...>) noexcept
    {
        return std::array<std::array<Kernel, mostOfAKind + 1>, sizeof...(D)> {
            { kernelsWith<D> (std::make_integer_sequence<int, mostOfAKind + 1> {})... }
        };
    }

    constexpr auto kernels = kernelTable (std::make_integer_sequence<int, mostOfAKind + 1> {});
} // namespace

MXO_WIDE_TARGET void interleaveChunks (const float* left, const float* right, int chunks, double* interleaved) noexcept
{
    constexpr auto length = FenloEqualiser::chunkLength;
    for (int k = 0; 2 * k < chunks; ++k)
    {
        const auto second = 2 * k + 1 < chunks;
        const auto* l0 = left + 2 * k * length;
        const auto* r0 = right + 2 * k * length;
        auto* out = interleaved + 4 * length * k;
        for (int i = 0; i < length; i += 4)
        {
            // Four samples of the four rows, turned into four samples' rows of four.
            auto a = _mm_loadu_ps (l0 + i);
            auto b = _mm_loadu_ps (r0 + i);
            auto c = second ? _mm_loadu_ps (l0 + length + i) : _mm_setzero_ps();
            auto d = second ? _mm_loadu_ps (r0 + length + i) : _mm_setzero_ps();
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm256_store_pd (out + 4 * i, _mm256_cvtps_pd (a));
            _mm256_store_pd (out + 4 * i + 4, _mm256_cvtps_pd (b));
            _mm256_store_pd (out + 4 * i + 8, _mm256_cvtps_pd (c));
            _mm256_store_pd (out + 4 * i + 12, _mm256_cvtps_pd (d));
        }
    }
}

MXO_WIDE_TARGET void deinterleaveChunks (const double* interleaved, int chunks, float* left, float* right) noexcept
{
    constexpr auto length = FenloEqualiser::chunkLength;
    for (int k = 0; 2 * k < chunks; ++k)
    {
        const auto second = 2 * k + 1 < chunks;
        auto* l0 = left + 2 * k * length;
        auto* r0 = right + 2 * k * length;
        const auto* in = interleaved + 4 * length * k;
        for (int i = 0; i < length; i += 4)
        {
            auto a = _mm256_cvtpd_ps (_mm256_load_pd (in + 4 * i));
            auto b = _mm256_cvtpd_ps (_mm256_load_pd (in + 4 * i + 4));
            auto c = _mm256_cvtpd_ps (_mm256_load_pd (in + 4 * i + 8));
            auto d = _mm256_cvtpd_ps (_mm256_load_pd (in + 4 * i + 12));
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm_storeu_ps (l0 + i, a);
            _mm_storeu_ps (r0 + i, b);
            if (second)
            {
                _mm_storeu_ps (l0 + length + i, c);
                _mm_storeu_ps (r0 + length + i, d);
            }
        }
    }
}

void runPackedRegisters (const PackedRegister* detecting, int detectingCount, const PackedRegister* plain, int plainCount,
                         int length, const EnvelopeFollower& follower) noexcept
{
    while (detectingCount > 0 || plainCount > 0)
    {
        const auto d = std::min (detectingCount, mostOfAKind);
        const auto p = std::min (plainCount, mostOfAKind);
        kernels[(size_t) d][(size_t) p](detecting, plain, length, follower);

        detecting += d;
        detectingCount -= d;
        plain += p;
        plainCount -= p;
    }
}

} // namespace mxo::detail
#endif

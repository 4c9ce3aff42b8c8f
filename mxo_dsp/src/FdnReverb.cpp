#include <mxo_dsp/FdnReverb.h>

#include "VectorDispatch.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if MXO_WIDE_VECTORS
    #include <immintrin.h>
#endif

namespace mxo
{
namespace
{
    constexpr std::array<double, FdnReverb::numLines> lineLengthsSeconds { 0.0317, 0.0373, 0.0419, 0.0473,
                                                                           0.0531, 0.0597, 0.0679, 0.0763 };
    constexpr std::array<double, FdnReverb::numLines> modulationRatesHz { 0.31, 0.47, 0.61, 0.73, 0.89, 1.03, 1.17, 1.29 };
    constexpr std::array<double, FdnReverb::numDiffusers> leftDiffuserSeconds { 0.00477, 0.00359, 0.01273, 0.0093 };
    constexpr std::array<double, FdnReverb::numDiffusers> rightDiffuserSeconds { 0.00453, 0.00381, 0.01187, 0.00977 };
    constexpr std::array<float, FdnReverb::numDiffusers> diffuserGains { 0.75f, 0.75f, 0.625f, 0.625f };

    constexpr double largestSizeFactor = 1.3;
    constexpr double modulationDepthSeconds = 0.0003; // the lines sweep +-0.3 ms around 0.3 ms
    constexpr double modulationSweepSeconds = 2.0 * modulationDepthSeconds;
    constexpr double longestPredelaySeconds = 0.25;
    constexpr int updateInterval = 32;                // samples between loop and filter updates
    constexpr double parameterRampSeconds = 0.3;      // the chain glides reverb parameters slower than others
    constexpr double enableFadeSeconds = 0.02;        // every module's on/off fade
    constexpr double mixRampSeconds = 0.05;
    constexpr float silentWet = 1.0e-5f;
    constexpr double silenceSeconds = 0.2;
    constexpr float halfPi = 1.5707964f;
    constexpr double lnTenOverFour = 0.5756462732485115;
    constexpr double oneOverRootEight = 0.35355339059327373;
    constexpr int lineGuard = 3; // a line's four interpolation neighbours read as one run

    // A run of a ring's samples from index first on, up to the ring's end and on from its start.
    void readRun (const float* ring, int mask, int first, float* destination, size_t length) noexcept
    {
        const auto beforeEnd = std::min (length, (size_t) (mask + 1 - first));
        std::copy (ring + first, ring + first + beforeEnd, destination);
        std::copy (ring, ring + (length - beforeEnd), destination + beforeEnd);
    }

    void writeRun (float* ring, int mask, int first, const float* source, size_t length) noexcept
    {
        const auto beforeEnd = std::min (length, (size_t) (mask + 1 - first));
        for (size_t n = 0; n < beforeEnd; ++n)
            ring[(size_t) first + n] = source[n];
        for (size_t n = beforeEnd; n < length; ++n)
            ring[n - beforeEnd] = source[n];
    }

    // clamp (x, 0, 1) that also sends NaN to 0.
    template <typename T>
    T unitClamped (T x) noexcept
    {
        return x > T (0) ? std::min (x, T (1)) : T (0);
    }

  #if defined(__SSE2__)
    /** Both wet filters, the high-pass then the low-pass, left and right side by side in one
        register each: taken from the reverb's sections and put back after a pass. */
    struct WetFilterPair
    {
        __m128d hb0, hb1, hb2, ha1, ha2, lb0, lb1, lb2, la1, la2, hs1, hs2, ls1, ls2;

        static __m128d pair (double left, double right) noexcept { return _mm_set_pd (right, left); }

        WetFilterPair (const std::array<Biquad, 2>& highPass, const std::array<Biquad, 2>& lowPass) noexcept
        {
            const auto& hl = highPass[0].c;
            const auto& hr = highPass[1].c;
            const auto& ll = lowPass[0].c;
            const auto& lr = lowPass[1].c;
            hb0 = pair (hl.b0, hr.b0), hb1 = pair (hl.b1, hr.b1), hb2 = pair (hl.b2, hr.b2);
            ha1 = pair (hl.a1, hr.a1), ha2 = pair (hl.a2, hr.a2);
            lb0 = pair (ll.b0, lr.b0), lb1 = pair (ll.b1, lr.b1), lb2 = pair (ll.b2, lr.b2);
            la1 = pair (ll.a1, lr.a1), la2 = pair (ll.a2, lr.a2);
            hs1 = pair (highPass[0].state.s1, highPass[1].state.s1), hs2 = pair (highPass[0].state.s2, highPass[1].state.s2);
            ls1 = pair (lowPass[0].state.s1, lowPass[1].state.s1), ls2 = pair (lowPass[0].state.s2, lowPass[1].state.s2);
        }

        /** One sample of both sides; the output, stored as floats after each filter, into wet. */
        forcedinline void step (__m128d x, float* wet) noexcept
        {
            auto out = _mm_add_pd (_mm_mul_pd (hb0, x), hs1);
            hs1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (hb1, x), _mm_mul_pd (ha1, out)), hs2);
            hs2 = _mm_sub_pd (_mm_mul_pd (hb2, x), _mm_mul_pd (ha2, out));
            const auto h = _mm_cvtps_pd (_mm_cvtpd_ps (out));
            out = _mm_add_pd (_mm_mul_pd (lb0, h), ls1);
            ls1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (lb1, h), _mm_mul_pd (la1, out)), ls2);
            ls2 = _mm_sub_pd (_mm_mul_pd (lb2, h), _mm_mul_pd (la2, out));
            _mm_storel_pi (reinterpret_cast<__m64*> (wet), _mm_cvtpd_ps (out));
        }

        void storeMemory (std::array<Biquad, 2>& highPass, std::array<Biquad, 2>& lowPass) const noexcept
        {
            _mm_storel_pd (&highPass[0].state.s1, hs1);
            _mm_storeh_pd (&highPass[1].state.s1, hs1);
            _mm_storel_pd (&highPass[0].state.s2, hs2);
            _mm_storeh_pd (&highPass[1].state.s2, hs2);
            _mm_storel_pd (&lowPass[0].state.s1, ls1);
            _mm_storeh_pd (&lowPass[1].state.s1, ls1);
            _mm_storel_pd (&lowPass[0].state.s2, ls2);
            _mm_storeh_pd (&lowPass[1].state.s2, ls2);
        }
    };
  #endif
} // namespace

void FdnReverb::Ring::setSize (int minimumSize, int guard)
{
    const auto size = juce::nextPowerOfTwo (minimumSize);
    samples.assign ((size_t) (size + guard), 0.0f);
    mask = size - 1;
    writeIndex = 0;
}

void FdnReverb::Ring::clear() noexcept
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    writeIndex = 0;
}

void FdnReverb::prepare (double newSampleRate, int channels)
{
    sampleRate = newSampleRate;
    channelCount = channels;

    for (size_t i = 0; i < lines.size(); ++i)
    {
        // The longest delay the line is read at, with room for the interpolation's two samples beyond.
        const auto longest = lineLengthsSeconds[i] * largestSizeFactor * sampleRate + modulationSweepSeconds * sampleRate;
        lines[i].setSize ((int) std::ceil (longest) + 8, lineGuard);

        baseLengths[i] = lineLengthsSeconds[i];
        const auto step = juce::MathConstants<double>::twoPi * modulationRatesHz[i] / sampleRate;
        modulatorStepSine[i] = std::sin (step);
        modulatorStepCosine[i] = std::cos (step);
    }

    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        for (auto side : { 0, 1 })
        {
            auto& diffuser = diffusers[(size_t) side * numDiffusers + k];
            const auto seconds = side == 0 ? leftDiffuserSeconds[k] : rightDiffuserSeconds[k];
            diffuser.delay = std::max (1, (int) std::round (seconds * sampleRate));
            diffuser.gain = diffuserGains[k];
            diffuser.ring.setSize (std::max (diffuser.delay, 3) + 5);
        }
    }
    shortestDiffuserDelay = std::min_element (diffusers.begin(), diffusers.end(), [] (const auto& a, const auto& b)
                                              { return a.delay < b.delay; })->delay;

    for (auto& ring : preDelays)
        ring.setSize ((int) std::ceil (longestPredelaySeconds * sampleRate) + 8);

    for (auto* smoother : { &sizeFactor, &decay, &lowCut, &highCut })
        smoother->reset (sampleRate, parameterRampSeconds);
    for (auto* smoother : { &predelay, &damping })
        smoother->reset (sampleRate, parameterRampSeconds);
    inputFade.reset (sampleRate, enableFadeSeconds);
    dryGain.reset (sampleRate, mixRampSeconds);
    wetGain.reset (sampleRate, mixRampSeconds);

    prepared = true;
    reset();
}

void FdnReverb::reset() noexcept
{
    clearState();
    moveSmoothersTo (targetsFor (settings), true);
    asleep = ! settings.enabled;
    updateLoop();
    updateWetFilters();
}

void FdnReverb::clearState() noexcept
{
    for (auto& line : lines)
        line.clear();
    for (auto& diffuser : diffusers)
        diffuser.ring.clear();
    for (auto& ring : preDelays)
        ring.clear();

    absorptionMemory.fill (0.0);
    for (auto* filter : { &wetHighPass, &wetLowPass })
        for (auto& section : *filter)
            section.state.clear();

    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        const auto phase = (double) i * juce::MathConstants<double>::pi / 4.0;
        modulatorSine[i] = std::sin (phase);
        modulatorCosine[i] = std::cos (phase);
    }

    updateCounter = 0;
    silenceCounter = 0;
}

void FdnReverb::updateLoop() noexcept
{
    const auto z = (double) sizeFactor.getCurrentValue();
    const auto t = std::max ((double) decay.getCurrentValue(), 0.05);
    const auto p = (double) damping.getCurrentValue();

    // Each pass through line i loses base_i x Z / T x 60 dB: 60 dB in T seconds.
    auto sum = 0.0;
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        loopGains[i] = std::pow (10.0, -3.0 * baseLengths[i] * z / t);
        sum += loopGains[i];
    }

    // High frequencies decay about r times faster than low ones.
    const auto r = 0.95 - 0.87 * unitClamped (p / 100.0);
    const auto k = (1.0 - 1.0 / (r * r)) * lnTenOverFour;
    for (size_t i = 0; i < (size_t) numLines; ++i)
        absorption[i] = std::clamp (std::log10 (loopGains[i]) * k, 0.0, 0.995);

    const auto mean = sum / numLines;
    inputNormaliser = std::sqrt (std::max (0.0, 1.0 - mean * mean));
}

void FdnReverb::updateWetFilters() noexcept
{
    const auto highPass = butterworth (lowCut.getCurrentValue(), sampleRate, true);
    const auto lowPass = butterworth (highCut.getCurrentValue(), sampleRate, false);
    for (auto& filter : wetHighPass)
        filter.c = highPass;
    for (auto& filter : wetLowPass)
        filter.c = lowPass;
}

FdnReverb::Targets FdnReverb::targetsFor (const ReverbSettings& s) noexcept
{
    const auto angle = s.mixPct / 100.0f * halfPi;

    Targets t {};
    t.sizeFactor = 0.35f + 0.95f * unitClamped (s.sizePct / 100.0f);
    // A multiplicative glide can neither start from nor reach 0: values that are not positive
    // take what the loop and the filters would make of them anyway (0.05 s, 10 Hz).
    t.decay = s.decayS > 0.0f ? s.decayS : 0.05f;
    t.lowCut = s.lowCutHz > 0.0f ? s.lowCutHz : 10.0f;
    t.highCut = s.highCutHz > 0.0f ? s.highCutHz : 10.0f;
    t.predelay = s.predelayMs / 1000.0f;
    t.damping = s.dampingPct;
    t.inputFade = s.enabled ? 1.0f : 0.0f;
    t.dryGain = s.enabled ? std::cos (angle) : 1.0f;
    t.wetGain = std::sin (angle);
    return t;
}

void FdnReverb::moveSmoothersTo (const Targets& t, bool jump) noexcept
{
    const auto move = [jump] (auto& smoother, float value)
    {
        if (jump)
            smoother.setCurrentAndTargetValue (value);
        else
            smoother.setTargetValue (value);
    };

    move (sizeFactor, t.sizeFactor);
    move (decay, t.decay);
    move (lowCut, t.lowCut);
    move (highCut, t.highCut);
    move (predelay, t.predelay);
    move (damping, t.damping);
    move (inputFade, t.inputFade);
    move (dryGain, t.dryGain);
    move (wetGain, t.wetGain);
}

void FdnReverb::setTarget (const ReverbSettings& s) noexcept
{
    if (asleep && s.enabled)
    {
        // Waking: the tail starts from cleared memory, the input fades in from 0 and the dry
        // gain glides from 1, so the output leaves the dry signal without a step.
        settings = s;
        clearState();
        moveSmoothersTo (targetsFor (s), true);
        asleep = false;
        updateLoop();
        updateWetFilters();
        inputFade.setCurrentAndTargetValue (0.0f);
        dryGain.setCurrentAndTargetValue (1.0f);
    }

    settings = s;
    moveSmoothersTo (targetsFor (s), false);

    if (s.enabled)
        silenceCounter = 0;
}

double FdnReverb::tailSeconds (const ReverbSettings& s) noexcept
{
    if (! s.enabled)
        return 0.0;

    return (double) s.decayS * 1.5 + (double) s.predelayMs / 1000.0 + 0.1;
}

void FdnReverb::stepParameters() noexcept
{
    updateCounter = updateInterval;

    const auto loopMoving = sizeFactor.isSmoothing() || decay.isSmoothing() || damping.isSmoothing();
    const auto filtersMoving = lowCut.isSmoothing() || highCut.isSmoothing();

    for (auto* smoother : { &sizeFactor, &decay, &lowCut, &highCut })
        smoother->skip (updateInterval);
    damping.skip (updateInterval);

    if (loopMoving)
        updateLoop();
    if (filtersMoving)
        updateWetFilters();
}

forcedinline float FdnReverb::predelayed (Ring& ring, float input, float delaySamples) noexcept
{
    ring.push (input);
    const auto whole = (int) delaySamples;
    const auto fraction = delaySamples - (float) whole;
    const auto a = ring.back (whole + 1); // back (1) is the sample just written
    const auto b = ring.back (whole + 2);
    return a + fraction * (b - a);
}

void FdnReverb::refreshLoopTerms() noexcept
{
    const auto z = (double) sizeFactor.getCurrentValue();
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        unmodulatedDelay[i] = baseLengths[i] * z * sampleRate;
        tapGain[i] = (1.0 - absorption[i]) * loopGains[i];
    }
}

int FdnReverb::longestPass() const noexcept
{
    // A pass reads every line before it writes any, so each read must lie behind the pass's first
    // write: the whole delay must exceed the pass length. The modulation only lengthens a delay
    // (by a rounding's worth less at its trough), hence a margin of one sample below the
    // unmodulated delay; every delay is at least 2, so a single sample always qualifies. A
    // diffuser likewise needs a delay of at least the pass length.
    const auto shortestLine = *std::min_element (unmodulatedDelay.begin(), unmodulatedDelay.end());
    const auto byLines = shortestLine < (double) (maxPass + 2) ? std::max (1, (int) shortestLine - 2) : maxPass;
    return std::min ({ maxPass, byLines, shortestDiffuserDelay });
}

#if MXO_WIDE_VECTORS
// The AVX2 stages do what the baseline ones do, operation for operation and in the same order,
// four lines of doubles (or eight of floats) to a register; no multiply and add contract, so
// both paths give the same bits.

MXO_WIDE_TARGET void FdnReverb::oscillateWide (float (*fractions)[numLines], int (*bases)[numLines], const int* lineStarts,
                                               const int* lineMasks, const double modulationDepth, const size_t length) noexcept
{
    // All eight lines in one loop: two independent recursions hide each other's latency.
    constexpr size_t quads = numLines / 4;
    const auto one = _mm256_set1_pd (1.0);
    const auto two = _mm256_set1_pd (2.0);
    const auto depth = _mm256_set1_pd (modulationDepth);
    __m256d sine[quads], cosine[quads], stepSine[quads], stepCosine[quads], delay[quads];
    __m128i starts[quads], masks[quads];
    for (size_t q = 0; q < quads; ++q)
    {
        const auto i = 4 * q;
        sine[q] = _mm256_loadu_pd (&modulatorSine[i]);
        cosine[q] = _mm256_loadu_pd (&modulatorCosine[i]);
        stepSine[q] = _mm256_loadu_pd (&modulatorStepSine[i]);
        stepCosine[q] = _mm256_loadu_pd (&modulatorStepCosine[i]);
        delay[q] = _mm256_loadu_pd (&unmodulatedDelay[i]);
        starts[q] = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lineStarts + i));
        masks[q] = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lineMasks + i));
    }
    for (size_t n = 0; n < length; ++n)
    {
        const auto offset = _mm_set1_epi32 ((int) n);
        for (size_t q = 0; q < quads; ++q)
        {
            const auto i = 4 * q;
            const auto s = sine[q];
            const auto c = cosine[q];
            const auto d = _mm256_max_pd (two, _mm256_add_pd (delay[q], _mm256_mul_pd (_mm256_add_pd (one, s), depth)));
            const auto whole = _mm256_cvttpd_epi32 (d);
            _mm_store_ps (&fractions[n][i], _mm256_cvtpd_ps (_mm256_sub_pd (d, _mm256_cvtepi32_pd (whole))));
            _mm_store_si128 (reinterpret_cast<__m128i*> (&bases[n][i]),
                             _mm_and_si128 (_mm_sub_epi32 (_mm_add_epi32 (starts[q], offset), whole), masks[q]));
            sine[q] = _mm256_add_pd (_mm256_mul_pd (s, stepCosine[q]), _mm256_mul_pd (c, stepSine[q]));
            cosine[q] = _mm256_sub_pd (_mm256_mul_pd (c, stepCosine[q]), _mm256_mul_pd (s, stepSine[q]));
        }
    }
    for (size_t q = 0; q < quads; ++q)
    {
        _mm256_storeu_pd (&modulatorSine[4 * q], sine[q]);
        _mm256_storeu_pd (&modulatorCosine[4 * q], cosine[q]);
    }
}

MXO_WIDE_TARGET void FdnReverb::interpolateWide (const float* const* lineSamples, const int (*bases)[numLines],
                                                 const float (*fractions)[numLines], float (*taps)[numLines], const size_t length) noexcept
{
    // Lines i and i + 4 share a register, line i in the low half; transposing within the halves
    // gives p3 to p0 in line order.
    const auto half = _mm256_set1_ps (0.5f);
    const auto two = _mm256_set1_ps (2.0f);
    const auto twoAndAHalf = _mm256_set1_ps (2.5f);
    const auto oneAndAHalf = _mm256_set1_ps (1.5f);
    for (size_t n = 0; n < length; ++n)
    {
        __m256 r[4];
        for (size_t i = 0; i < 4; ++i)
            r[i] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (lineSamples[i] + bases[n][i])),
                                         _mm_loadu_ps (lineSamples[i + 4] + bases[n][i + 4]), 1);
        const auto r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
        const auto t0 = _mm256_castps_pd (_mm256_unpacklo_ps (r0, r1));
        const auto t1 = _mm256_castps_pd (_mm256_unpackhi_ps (r0, r1));
        const auto t2 = _mm256_castps_pd (_mm256_unpacklo_ps (r2, r3));
        const auto t3 = _mm256_castps_pd (_mm256_unpackhi_ps (r2, r3));
        const auto p3 = _mm256_castpd_ps (_mm256_unpacklo_pd (t0, t2));
        const auto p2 = _mm256_castpd_ps (_mm256_unpackhi_pd (t0, t2));
        const auto p1 = _mm256_castpd_ps (_mm256_unpacklo_pd (t1, t3));
        const auto p0 = _mm256_castpd_ps (_mm256_unpackhi_pd (t1, t3));

        const auto t = _mm256_load_ps (fractions[n]);
        const auto tt = _mm256_mul_ps (t, t);
        const auto a = _mm256_mul_ps (_mm256_mul_ps (t, _mm256_sub_ps (p2, p0)), half);
        const auto b = _mm256_mul_ps (tt, _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (p0, _mm256_mul_ps (twoAndAHalf, p1)), _mm256_mul_ps (two, p2)),
                                                         _mm256_mul_ps (half, p3)));
        const auto c = _mm256_mul_ps (_mm256_mul_ps (tt, t),
                                      _mm256_add_ps (_mm256_mul_ps (oneAndAHalf, _mm256_sub_ps (p1, p2)), _mm256_mul_ps (half, _mm256_sub_ps (p3, p0))));
        _mm256_store_ps (taps[n], _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (p1, a), b), c));
    }
}

MXO_WIDE_TARGET void FdnReverb::mixLinesWide (const float (*taps)[numLines], const float* inL, const float* inR,
                                              float (*lineInputs)[numLines], float (*wet)[2], const size_t length) noexcept
{
    alignas (32) double feedL[maxPass], feedR[maxPass];
    for (size_t n = 0; n < length; ++n)
    {
        feedL[n] = (double) inL[n] * inputNormaliser;
        feedR[n] = (double) inR[n] * inputNormaliser;
    }

    auto memory0 = _mm256_loadu_pd (&absorptionMemory[0]), memory1 = _mm256_loadu_pd (&absorptionMemory[4]);
    const auto gain0 = _mm256_loadu_pd (&tapGain[0]), gain1 = _mm256_loadu_pd (&tapGain[4]);
    const auto coefficient0 = _mm256_loadu_pd (&absorption[0]), coefficient1 = _mm256_loadu_pd (&absorption[4]);
    const auto root = _mm256_set1_pd (oneOverRootEight);
    const auto halfOfIt = _mm_set1_pd (0.5);

    // The wet filters run in the same loop, so that their recursion overlaps the network's work.
    WetFilterPair filters (wetHighPass, wetLowPass);

    for (size_t n = 0; n < length; ++n)
    {
        const auto t0 = _mm256_cvtps_pd (_mm_load_ps (&taps[n][0])), t1 = _mm256_cvtps_pd (_mm_load_ps (&taps[n][4]));
        memory0 = _mm256_add_pd (_mm256_mul_pd (gain0, t0), _mm256_mul_pd (coefficient0, memory0));
        memory1 = _mm256_add_pd (_mm256_mul_pd (gain1, t1), _mm256_mul_pd (coefficient1, memory1));

        // Butterflies of span 1 and 4 within the 128-bit halves, of span 2 across them; the
        // lanes end in the order 0 2 1 3 and 4 6 5 7.
        const auto even = _mm256_unpacklo_pd (memory0, memory1), odd = _mm256_unpackhi_pd (memory0, memory1); // 0 4 2 6, 1 5 3 7
        const auto sum1 = _mm256_add_pd (even, odd), difference1 = _mm256_sub_pd (even, odd);                  // 0 4 2 6, 1 5 3 7
        const auto low = _mm256_permute2f128_pd (sum1, difference1, 0x20);                                     // 0 4 1 5
        const auto high = _mm256_permute2f128_pd (sum1, difference1, 0x31);                                    // 2 6 3 7
        const auto sum2 = _mm256_add_pd (low, high), difference2 = _mm256_sub_pd (low, high);                  // 0 4 1 5, 2 6 3 7
        const auto first = _mm256_unpacklo_pd (sum2, difference2), second = _mm256_unpackhi_pd (sum2, difference2); // 0 2 1 3, 4 6 5 7
        const auto m0213 = _mm256_add_pd (first, second), m4657 = _mm256_sub_pd (first, second);

        // Lanes 0 and 1 hold even lines (the left input), 2 and 3 odd ones (the right).
        const auto feed = _mm256_blend_pd (_mm256_broadcast_sd (&feedL[n]), _mm256_broadcast_sd (&feedR[n]), 0b1100);
        const auto i0213 = _mm256_cvtpd_ps (_mm256_add_pd (_mm256_mul_pd (root, m0213), feed));
        const auto i4657 = _mm256_cvtpd_ps (_mm256_add_pd (_mm256_mul_pd (root, m4657), feed));
        _mm_store_ps (&lineInputs[n][0], _mm_shuffle_ps (i0213, i0213, _MM_SHUFFLE (3, 1, 2, 0)));
        _mm_store_ps (&lineInputs[n][4], _mm_shuffle_ps (i4657, i4657, _MM_SHUFFLE (3, 1, 2, 0)));

        // Left from lines 0, 2, 4 and 6, right from 1, 3, 5 and 7.
        const auto t01 = _mm256_castpd256_pd128 (t0), t23 = _mm256_extractf128_pd (t0, 1);
        const auto t45 = _mm256_castpd256_pd128 (t1), t67 = _mm256_extractf128_pd (t1, 1);
        const auto x = _mm_mul_pd (_mm_sub_pd (_mm_add_pd (_mm_sub_pd (t01, t23), t45), t67), halfOfIt);

        filters.step (x, wet[n]);
    }

    _mm256_storeu_pd (&absorptionMemory[0], memory0);
    _mm256_storeu_pd (&absorptionMemory[4], memory1);
    filters.storeMemory (wetHighPass, wetLowPass);
}
#endif

template <bool wide>
forcedinline void FdnReverb::processPass (float* const left, float* const right, const int numSamples, float& largestWet) noexcept
{
    const auto length = (size_t) numSamples;
    const auto rate = (float) sampleRate;
    const auto longestPredelay = (float) (longestPredelaySeconds * sampleRate);
    const auto modulationDepth = modulationDepthSeconds * sampleRate;

    // Each stage runs over the whole pass, so that the stages without a recursion vectorise over
    // the samples: no line or diffuser read of a pass sees that pass's writes.
    alignas (16) float dryL[maxPass], dryR[maxPass], inL[maxPass], inR[maxPass];
    alignas (16) float backs[maxPass], written[maxPass];
    alignas (32) float taps[maxPass][numLines], fractions[maxPass][numLines];
    alignas (16) int bases[maxPass][numLines];

    // The ring holds 250 ms; longer (or NaN) pre-delays from outside the range stay within it.
    const auto limited = [longestPredelay] (float samples) { return samples > 0.0f ? std::min (samples, longestPredelay) : 0.0f; };

    for (size_t n = 0; n < length; ++n)
    {
        dryL[n] = left[n];
        dryR[n] = right != nullptr ? right[n] : dryL[n];
    }

    // With fade and pre-delay at rest the pass writes each pre-delay ring first and then reads
    // it, unless a read would fall on a later write of the pass.
    const auto settledDelay = limited (predelay.getTargetValue() * rate);
    if (! inputFade.isSmoothing() && ! predelay.isSmoothing()
        && (int) settledDelay + numSamples < preDelays[0].mask + 1)
    {
        const auto fade = inputFade.getTargetValue();
        const auto whole = (int) settledDelay;
        const auto fraction = settledDelay - (float) whole;
        for (size_t side = 0; side < 2; ++side)
        {
            auto& ring = preDelays[side];
            const auto* const dry = side == 0 ? dryL : dryR;
            float* const x = side == 0 ? inL : inR;
            float* const samples = ring.samples.data();
            const auto size = ring.mask + 1;
            for (size_t n = 0; n < length; ++n)
                x[n] = dry[n] * fade;
            writeRun (samples, ring.mask, ring.writeIndex, x, length);

            // back (whole + 1) after each write is index write - whole; back (whole + 2) the one before.
            const auto newer = (ring.writeIndex - whole) & ring.mask;
            const auto older = (ring.writeIndex - whole - 1) & ring.mask;
            const float* a = samples + newer;
            const float* b = samples + older;
            if (newer + numSamples > size || older + numSamples > size)
            {
                readRun (samples, ring.mask, newer, backs, length);
                readRun (samples, ring.mask, older, written, length);
                a = backs;
                b = written;
            }
            for (size_t n = 0; n < length; ++n)
                x[n] = a[n] + fraction * (b[n] - a[n]);
            ring.writeIndex = (ring.writeIndex + numSamples) & ring.mask;
        }
    }
    else
    {
        for (size_t n = 0; n < length; ++n)
        {
            const auto fade = inputFade.getNextValue();
            const auto predelaySamples = limited (predelay.getNextValue() * rate);
            inL[n] = predelayed (preDelays[0], dryL[n] * fade, predelaySamples);
            inR[n] = predelayed (preDelays[1], dryR[n] * fade, predelaySamples);
        }
    }

    // The all-passes one after the other, each over the pass.
    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        for (auto side : { 0, 1 })
        {
            auto& diffuser = diffusers[(size_t) side * numDiffusers + k];
            float* const x = side == 0 ? inL : inR;
            float* const ring = diffuser.ring.samples.data();
            const auto mask = diffuser.ring.mask;
            const auto start = diffuser.ring.writeIndex;
            const auto gain = diffuser.gain;

            const auto first = (start - diffuser.delay) & mask;
            if (first + numSamples <= mask + 1 && start + numSamples <= mask + 1)
            {
                // Neither run wraps: straight through the ring (the writes lie a delay ahead of the reads).
                const float* const back = ring + first;
                float* const into = ring + start;
                for (size_t n = 0; n < length; ++n)
                {
                    const auto w = x[n] + gain * back[n];
                    x[n] = back[n] - gain * w;
                    into[n] = w;
                }
            }
            else
            {
                readRun (ring, mask, first, backs, length);
                for (size_t n = 0; n < length; ++n)
                {
                    written[n] = x[n] + gain * backs[n];
                    x[n] = backs[n] - gain * written[n];
                }
                writeRun (ring, mask, start, written, length);
            }
            diffuser.ring.writeIndex = (start + numSamples) & mask;
        }
    }

    // The oscillators and, from each value before its advance, the line's delay: its whole
    // samples give the first of the four neighbours, p3 (back (k) is index write - k).
    std::array<const float*, numLines> lineSamples {};
    std::array<int, numLines> lineMasks {}, lineStarts {};
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        lineSamples[i] = lines[i].samples.data();
        lineMasks[i] = lines[i].mask;
        lineStarts[i] = lines[i].writeIndex - 2;
    }
#if defined(__SSE2__)
    if constexpr (wide)
    {
        oscillateWide (fractions, bases, lineStarts.data(), lineMasks.data(), modulationDepth, length);
    }
    else
    {
        // Two lines to a register, four lines at a time so that the state stays in registers: the
        // compiler leaves the rotations and conversions scalar.
        const auto one = _mm_set1_pd (1.0);
        const auto two = _mm_set1_pd (2.0);
        const auto depth = _mm_set1_pd (modulationDepth);
        for (size_t group = 0; group < (size_t) numLines; group += 4)
        {
            __m128d sine[2], cosine[2], stepSine[2], stepCosine[2], delay[2];
            __m128i starts[2], masks[2];
            for (size_t q = 0; q < 2; ++q)
            {
                const auto i = group + 2 * q;
                sine[q] = _mm_loadu_pd (&modulatorSine[i]);
                cosine[q] = _mm_loadu_pd (&modulatorCosine[i]);
                stepSine[q] = _mm_loadu_pd (&modulatorStepSine[i]);
                stepCosine[q] = _mm_loadu_pd (&modulatorStepCosine[i]);
                delay[q] = _mm_loadu_pd (&unmodulatedDelay[i]);
                starts[q] = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (&lineStarts[i]));
                masks[q] = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (&lineMasks[i]));
            }
            for (size_t n = 0; n < length; ++n)
            {
                const auto offset = _mm_set1_epi32 ((int) n);
                for (size_t q = 0; q < 2; ++q)
                {
                    const auto i = group + 2 * q;
                    const auto s = sine[q];
                    const auto c = cosine[q];
                    // max (two, d) is std::max (d, 2.0), NaN included.
                    const auto d = _mm_max_pd (two, _mm_add_pd (delay[q], _mm_mul_pd (_mm_add_pd (one, s), depth)));
                    const auto whole = _mm_cvttpd_epi32 (d);
                    _mm_storel_pi (reinterpret_cast<__m64*> (&fractions[n][i]), _mm_cvtpd_ps (_mm_sub_pd (d, _mm_cvtepi32_pd (whole))));
                    _mm_storel_epi64 (reinterpret_cast<__m128i*> (&bases[n][i]),
                                      _mm_and_si128 (_mm_sub_epi32 (_mm_add_epi32 (starts[q], offset), whole), masks[q]));
                    sine[q] = _mm_add_pd (_mm_mul_pd (s, stepCosine[q]), _mm_mul_pd (c, stepSine[q]));
                    cosine[q] = _mm_sub_pd (_mm_mul_pd (c, stepCosine[q]), _mm_mul_pd (s, stepSine[q]));
                }
            }
            for (size_t q = 0; q < 2; ++q)
            {
                _mm_storeu_pd (&modulatorSine[group + 2 * q], sine[q]);
                _mm_storeu_pd (&modulatorCosine[group + 2 * q], cosine[q]);
            }
        }
    }
#else
    {
        auto sine = modulatorSine;
        auto cosine = modulatorCosine;
        const auto& delay = unmodulatedDelay;
        for (size_t n = 0; n < length; ++n)
        {
            for (size_t i = 0; i < (size_t) numLines; ++i)
            {
                const auto s = sine[i];
                const auto c = cosine[i];
                const auto d = std::max (delay[i] + (1.0 + s) * modulationDepth, 2.0);
                const auto whole = (int) d;
                fractions[n][i] = (float) (d - (double) whole);
                bases[n][i] = (lineStarts[i] + (int) n - whole) & lineMasks[i];
                sine[i] = s * modulatorStepCosine[i] + c * modulatorStepSine[i];
                cosine[i] = c * modulatorStepCosine[i] - s * modulatorStepSine[i];
            }
        }
        modulatorSine = sine;
        modulatorCosine = cosine;
    }

#endif

#if defined(__SSE2__)
    if constexpr (wide)
    {
        interpolateWide (lineSamples.data(), bases, fractions, taps, length);
    }
    else
    {
        // The four neighbours of four lines load as four runs and transpose into one register each.
        const auto half = _mm_set1_ps (0.5f);
        const auto two = _mm_set1_ps (2.0f);
        const auto twoAndAHalf = _mm_set1_ps (2.5f);
        const auto oneAndAHalf = _mm_set1_ps (1.5f);
        for (size_t n = 0; n < length; ++n)
        {
            for (size_t group = 0; group < (size_t) numLines; group += 4)
            {
                auto p3 = _mm_loadu_ps (lineSamples[group] + bases[n][group]);
                auto p2 = _mm_loadu_ps (lineSamples[group + 1] + bases[n][group + 1]);
                auto p1 = _mm_loadu_ps (lineSamples[group + 2] + bases[n][group + 2]);
                auto p0 = _mm_loadu_ps (lineSamples[group + 3] + bases[n][group + 3]);
                _MM_TRANSPOSE4_PS (p3, p2, p1, p0);

                const auto t = _mm_load_ps (&fractions[n][group]);
                const auto tt = _mm_mul_ps (t, t);
                const auto a = _mm_mul_ps (_mm_mul_ps (t, _mm_sub_ps (p2, p0)), half);
                const auto b = _mm_mul_ps (tt, _mm_sub_ps (_mm_add_ps (_mm_sub_ps (p0, _mm_mul_ps (twoAndAHalf, p1)), _mm_mul_ps (two, p2)),
                                                           _mm_mul_ps (half, p3)));
                const auto c = _mm_mul_ps (_mm_mul_ps (tt, t),
                                           _mm_add_ps (_mm_mul_ps (oneAndAHalf, _mm_sub_ps (p1, p2)), _mm_mul_ps (half, _mm_sub_ps (p3, p0))));
                _mm_store_ps (&taps[n][group], _mm_add_ps (_mm_add_ps (_mm_add_ps (p1, a), b), c));
            }
        }
    }

    // Sample by sample, two lines to a register (four on the AVX2 path): the absorption, the
    // matrix as butterflies, each line's input and the wet sums.
    alignas (16) float lineInputs[maxPass][numLines];
    alignas (16) double wetSums[maxPass][2];
    alignas (16) float wet[maxPass][2];
    if constexpr (wide)
    {
        mixLinesWide (taps, inL, inR, lineInputs, wet, length);
    }
    else
    {
        constexpr size_t pairs = numLines / 2;
        __m128d memory[pairs], gain[pairs], coefficient[pairs];
        for (size_t q = 0; q < pairs; ++q)
        {
            memory[q] = _mm_loadu_pd (&absorptionMemory[2 * q]);
            gain[q] = _mm_loadu_pd (&tapGain[2 * q]);
            coefficient[q] = _mm_loadu_pd (&absorption[2 * q]);
        }
        const auto root = _mm_set1_pd (oneOverRootEight);
        const auto normaliser = _mm_set1_pd (inputNormaliser);
        const auto halfOfIt = _mm_set1_pd (0.5);

        const auto twoTaps = [&taps] (size_t n, size_t i)
        { return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (&taps[n][i])))); };
        const auto absorb = [&] (size_t q, __m128d tap)
        { return memory[q] = _mm_add_pd (_mm_mul_pd (gain[q], tap), _mm_mul_pd (coefficient[q], memory[q])); };

        for (size_t n = 0; n < length; ++n)
        {
            const auto t01 = twoTaps (n, 0), t23 = twoTaps (n, 2), t45 = twoTaps (n, 4), t67 = twoTaps (n, 6);
            const auto y01 = absorb (0, t01), y23 = absorb (1, t23), y45 = absorb (2, t45), y67 = absorb (3, t67);

            // Butterflies of span 1 (within a register), then 2 and 4 (between registers).
            const auto evenA = _mm_unpacklo_pd (y01, y23), oddA = _mm_unpackhi_pd (y01, y23);
            const auto evenB = _mm_unpacklo_pd (y45, y67), oddB = _mm_unpackhi_pd (y45, y67);
            const auto sumA = _mm_add_pd (evenA, oddA), differenceA = _mm_sub_pd (evenA, oddA);
            const auto sumB = _mm_add_pd (evenB, oddB), differenceB = _mm_sub_pd (evenB, oddB);
            const auto a01 = _mm_unpacklo_pd (sumA, differenceA), a23 = _mm_unpackhi_pd (sumA, differenceA);
            const auto a45 = _mm_unpacklo_pd (sumB, differenceB), a67 = _mm_unpackhi_pd (sumB, differenceB);
            const auto b01 = _mm_add_pd (a01, a23), b23 = _mm_sub_pd (a01, a23);
            const auto b45 = _mm_add_pd (a45, a67), b67 = _mm_sub_pd (a45, a67);
            const auto m01 = _mm_add_pd (b01, b45), m45 = _mm_sub_pd (b01, b45);
            const auto m23 = _mm_add_pd (b23, b67), m67 = _mm_sub_pd (b23, b67);

            // Even lines take the left input, odd lines the right.
            const auto feed = _mm_mul_pd (_mm_set_pd ((double) inR[n], (double) inL[n]), normaliser);
            const auto input = [&] (__m128d m) { return _mm_cvtpd_ps (_mm_add_pd (_mm_mul_pd (root, m), feed)); };
            _mm_store_ps (&lineInputs[n][0], _mm_movelh_ps (input (m01), input (m23)));
            _mm_store_ps (&lineInputs[n][4], _mm_movelh_ps (input (m45), input (m67)));

            // Left from lines 0, 2, 4 and 6, right from 1, 3, 5 and 7.
            _mm_store_pd (wetSums[n], _mm_mul_pd (_mm_sub_pd (_mm_add_pd (_mm_sub_pd (t01, t23), t45), t67), halfOfIt));
        }

        for (size_t q = 0; q < pairs; ++q)
            _mm_storeu_pd (&absorptionMemory[2 * q], memory[q]);
    }

    // Both wet filters, left and right side by side (on the AVX2 path within the network's loop).
    if constexpr (! wide)
    {
        WetFilterPair filters (wetHighPass, wetLowPass);
        for (size_t n = 0; n < length; ++n)
            filters.step (_mm_load_pd (wetSums[n]), wet[n]);
        filters.storeMemory (wetHighPass, wetLowPass);
    }

    // Into the lines, each its run of the pass, the sample-major inputs transposed four by four.
    static_assert (maxPass % 4 == 0);
    alignas (16) float runs[numLines][maxPass];
    for (auto n = length; n % 4 != 0; ++n)
        std::fill (std::begin (lineInputs[n]), std::end (lineInputs[n]), 0.0f);
    // A line whose run does not wrap takes the transposed inputs directly. The last group may
    // write up to three samples past the pass: they land on the ring's oldest samples, which lie
    // beyond the longest read and are written again before any read reaches them.
    std::array<float*, numLines> targets {};
    std::array<bool, numLines> direct {};
    for (size_t j = 0; j < (size_t) numLines; ++j)
    {
        direct[j] = lines[j].writeIndex + ((numSamples + 3) & ~3) <= lines[j].mask + 1;
        targets[j] = direct[j] ? lines[j].samples.data() + lines[j].writeIndex : runs[j];
    }
    for (size_t n = 0; n < length; n += 4)
    {
        for (size_t group = 0; group < (size_t) numLines; group += 4)
        {
            auto a = _mm_load_ps (&lineInputs[n][group]);
            auto b = _mm_load_ps (&lineInputs[n + 1][group]);
            auto c = _mm_load_ps (&lineInputs[n + 2][group]);
            auto d = _mm_load_ps (&lineInputs[n + 3][group]);
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm_storeu_ps (targets[group] + n, a);
            _mm_storeu_ps (targets[group + 1] + n, b);
            _mm_storeu_ps (targets[group + 2] + n, c);
            _mm_storeu_ps (targets[group + 3] + n, d);
        }
    }
    for (size_t j = 0; j < (size_t) numLines; ++j)
    {
        auto& ring = lines[j];
        float* const line = ring.samples.data();
        if (! direct[j])
            writeRun (line, ring.mask, ring.writeIndex, runs[j], length);
        for (size_t n = 0; n < (size_t) lineGuard; ++n)
            line[(size_t) ring.mask + 1 + n] = line[n];
        ring.writeIndex = (ring.writeIndex + numSamples) & ring.mask;
    }
#else
    alignas (16) float p0[maxPass][numLines], p1[maxPass][numLines], p2[maxPass][numLines], p3[maxPass][numLines];
    alignas (16) double mixed[numLines][maxPass];
    alignas (16) double sumL[maxPass], sumR[maxPass];
    for (size_t n = 0; n < length; ++n)
    {
        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            const auto* p = lineSamples[i] + bases[n][i];
            p3[n][i] = p[0];
            p2[n][i] = p[1];
            p1[n][i] = p[2];
            p0[n][i] = p[3];
        }
    }

    // Catmull-Rom over every line and sample at once.
    {
        const float *t = fractions[0], *q0 = p0[0], *q1 = p1[0], *q2 = p2[0], *q3 = p3[0];
        float* const tap = taps[0];
        for (size_t e = 0; e < length * (size_t) numLines; ++e)
            tap[e] = q1[e] + t[e] * (q2[e] - q0[e]) * 0.5f + t[e] * t[e] * (q0[e] - 2.5f * q1[e] + 2.0f * q2[e] - 0.5f * q3[e])
                     + t[e] * t[e] * t[e] * (1.5f * (q1[e] - q2[e]) + 0.5f * (q3[e] - q0[e]));
    }

    for (size_t n = 0; n < length; ++n)
    {
        sumL[n] = ((double) taps[n][0] - (double) taps[n][2] + (double) taps[n][4] - (double) taps[n][6]) * 0.5;
        sumR[n] = ((double) taps[n][1] - (double) taps[n][3] + (double) taps[n][5] - (double) taps[n][7]) * 0.5;
    }

    // The absorption: the network's only recursion, across the lines sample by sample.
    {
        auto memory = absorptionMemory;
        for (size_t n = 0; n < length; ++n)
        {
            for (size_t i = 0; i < (size_t) numLines; ++i)
            {
                memory[i] = tapGain[i] * (double) taps[n][i] + absorption[i] * memory[i];
                mixed[i][n] = memory[i];
            }
        }
        absorptionMemory = memory;
    }

    // m_j = sum over i of H8[j][i] y_i, H8 the Sylvester Hadamard matrix in natural order.
    for (size_t half = 1; half < (size_t) numLines; half *= 2)
        for (size_t first = 0; first < (size_t) numLines; first += 2 * half)
            for (size_t i = first; i < first + half; ++i)
                for (size_t n = 0; n < length; ++n)
                {
                    const auto a = mixed[i][n];
                    const auto b = mixed[i + half][n];
                    mixed[i][n] = a + b;
                    mixed[i + half][n] = a - b;
                }

    // Into the lines: the pass's writes in order, up to the ring's end and on from its start.
    const auto normaliser = inputNormaliser;
    for (size_t j = 0; j < (size_t) numLines; ++j)
    {
        auto& ring = lines[j];
        float* const line = ring.samples.data();
        const auto* const feed = (j & 1) == 0 ? inL : inR;
        const auto start = (size_t) ring.writeIndex;
        const auto size = (size_t) ring.mask + 1;
        const auto beforeEnd = std::min (length, size - start);

        for (size_t n = 0; n < beforeEnd; ++n)
            line[start + n] = (float) (oneOverRootEight * mixed[j][n] + (double) feed[n] * normaliser);
        for (size_t n = beforeEnd; n < length; ++n)
            line[n - beforeEnd] = (float) (oneOverRootEight * mixed[j][n] + (double) feed[n] * normaliser);
        for (size_t n = 0; n < (size_t) lineGuard; ++n)
            line[size + n] = line[n];
        ring.writeIndex = (ring.writeIndex + numSamples) & ring.mask;
    }

    alignas (16) float wet[maxPass][2];
    for (size_t n = 0; n < length; ++n)
    {
        wet[n][0] = (float) wetLowPass[0].process ((float) wetHighPass[0].process (sumL[n]));
        wet[n][1] = (float) wetLowPass[1].process ((float) wetHighPass[1].process (sumR[n]));
    }
#endif

    for (size_t n = 0; n < length; ++n)
        largestWet = std::max (largestWet, std::max (std::abs (wet[n][0]), std::abs (wet[n][1])));

    const auto mix = [&] (size_t n, float a, float w)
    {
        if (right != nullptr)
        {
            left[n] = dryL[n] * a + wet[n][0] * w;
            right[n] = dryR[n] * a + wet[n][1] * w;
        }
        else
        {
            left[n] = dryL[n] * a + w * (wet[n][0] + wet[n][1]) * 0.5f;
        }
    };

    if (! dryGain.isSmoothing() && ! wetGain.isSmoothing())
    {
        const auto a = dryGain.getTargetValue();
        const auto w = wetGain.getTargetValue();
        for (size_t n = 0; n < length; ++n)
            mix (n, a, w);
    }
    else
    {
        for (size_t n = 0; n < length; ++n)
        {
            const auto a = dryGain.getNextValue();
            mix (n, a, wetGain.getNextValue());
        }
    }
}

template <bool wide>
forcedinline void FdnReverb::runPasses (float* const left, float* const right, const int numSamples, float& largestWet) noexcept
{
    refreshLoopTerms();
    auto passLimit = longestPass();

    for (int done = 0; done < numSamples;)
    {
        // The counter as each sample would count it: the pass's first sample may update, the
        // rest run up to (not into) the next update.
        if (updateCounter-- <= 1)
        {
            stepParameters();
            refreshLoopTerms();
            passLimit = longestPass();
        }

        const auto length = std::min ({ numSamples - done, updateCounter, passLimit });
        updateCounter -= length - 1;
        processPass<wide> (left + done, right != nullptr ? right + done : nullptr, length, largestWet);
        done += length;
    }
}

MXO_WIDE_TARGET void FdnReverb::runPassesWide (float* const left, float* const right, const int numSamples, float& largestWet) noexcept
{
    runPasses<MXO_WIDE_VECTORS != 0> (left, right, numSamples, largestWet);
}

void FdnReverb::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! prepared || asleep || channels == nullptr || numChannels < 1 || channelCount < 1)
        return;

    // The processor flushes denormals for every block; a caller that does not must not pay for a
    // tail that decays through the subnormal range. The caller's mode is restored on return.
    const juce::ScopedNoDenormals noDenormals;

    float* const left = channels[0];
    float* const right = numChannels > 1 && channelCount > 1 ? channels[1] : nullptr;
    auto largestWet = 0.0f;
    detail::runVectorised ([&] { runPasses<false> (left, right, numSamples, largestWet); },
                           [&] { runPassesWide (left, right, numSamples, largestWet); });

    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        const auto magnitude = std::sqrt (modulatorSine[i] * modulatorSine[i] + modulatorCosine[i] * modulatorCosine[i]);
        if (magnitude > 0.0)
        {
            modulatorSine[i] /= magnitude;
            modulatorCosine[i] /= magnitude;
        }
    }

    if (! settings.enabled && ! inputFade.isSmoothing() && ! dryGain.isSmoothing())
    {
        silenceCounter = largestWet < silentWet ? silenceCounter + numSamples : 0;
        if (silenceCounter >= (int) (silenceSeconds * sampleRate))
        {
            asleep = true;
            clearState();
        }
    }
}

} // namespace mxo

#include <mxo_dsp/FdnReverb.h>

#include <algorithm>
#include <cmath>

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

    // clamp (x, 0, 1) that also sends NaN to 0.
    template <typename T>
    T unitClamped (T x) noexcept
    {
        return x > T (0) ? std::min (x, T (1)) : T (0);
    }

    // In place: m_j = sum over i of H8[j][i] y_i, H8 the Sylvester Hadamard matrix in natural order.
    void hadamard8 (std::array<double, FdnReverb::numLines>& y) noexcept
    {
        for (size_t half = 1; half < y.size(); half *= 2)
            for (size_t start = 0; start < y.size(); start += 2 * half)
                for (size_t i = start; i < start + half; ++i)
                {
                    const auto a = y[i];
                    const auto b = y[i + half];
                    y[i] = a + b;
                    y[i + half] = a - b;
                }
    }
} // namespace

void FdnReverb::Ring::setSize (int minimumSize)
{
    const auto size = juce::nextPowerOfTwo (minimumSize);
    samples.assign ((size_t) size, 0.0f);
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
        lines[i].setSize ((int) std::ceil (longest) + 8);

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
            section.s1 = section.s2 = 0.0;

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

FdnReverb::BiquadCoefficients FdnReverb::butterworth (double cutoffHz, double sampleRate, bool highPass) noexcept
{
    const auto fc = cutoffHz < 10.0 ? 10.0 : std::min (cutoffHz, 0.45 * sampleRate);
    const auto k = std::tan (juce::MathConstants<double>::pi * fc / sampleRate);
    const auto kk = k * k;
    const auto d = 1.0 + juce::MathConstants<double>::sqrt2 * k + kk;
    const auto numerator = highPass ? 1.0 : kk;

    BiquadCoefficients c;
    c.b0 = numerator / d;
    c.b1 = (highPass ? -2.0 : 2.0) * numerator / d;
    c.b2 = numerator / d;
    c.a1 = 2.0 * (kk - 1.0) / d;
    c.a2 = (1.0 - juce::MathConstants<double>::sqrt2 * k + kk) / d;
    return c;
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

forcedinline void FdnReverb::diffuse (float& left, float& right) noexcept
{
    // Left and right side by side: their chains do not depend on each other.
    for (size_t k = 0; k < (size_t) numDiffusers; ++k)
    {
        auto& l = diffusers[k];
        auto& r = diffusers[k + numDiffusers];
        const auto backL = l.ring.back (l.delay);
        const auto backR = r.ring.back (r.delay);
        const auto wL = left + l.gain * backL;
        const auto wR = right + r.gain * backR;
        l.ring.push (wL);
        r.ring.push (wR);
        left = backL - l.gain * wL;
        right = backR - r.gain * wR;
    }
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
    const auto rate = (float) sampleRate;
    const auto longestPredelay = (float) (longestPredelaySeconds * sampleRate);
    const auto modulationDepth = modulationDepthSeconds * sampleRate;

    // The lines are read through local copies of their storage, so that the compiler need not
    // reload them after every store of a float; the write indices go back after the sub-block.
    std::array<float*, numLines> lineSamples {};
    std::array<int, numLines> lineMasks {}, lineWrites {};
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        lineSamples[i] = lines[i].samples.data();
        lineMasks[i] = lines[i].mask;
        lineWrites[i] = lines[i].writeIndex;
    }

    // What changes only with the 32-sample updates: each line's unmodulated delay in samples and
    // the gain of its tap into the absorption, products formed as the per-sample formulas form them.
    std::array<double, numLines> unmodulatedDelay {}, tapGain {};
    const auto refreshLoopTerms = [&]
    {
        const auto z = (double) sizeFactor.getCurrentValue();
        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            unmodulatedDelay[i] = baseLengths[i] * z * sampleRate;
            tapGain[i] = (1.0 - absorption[i]) * loopGains[i];
        }
    };
    refreshLoopTerms();

    std::array<int, numLines> whole {};
    std::array<float, numLines> fraction {}, p0 {}, p1 {}, p2 {}, p3 {}, taps {};
    std::array<double, numLines> mixed {};
    auto largestWet = 0.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        if (updateCounter-- <= 1)
        {
            stepParameters();
            refreshLoopTerms();
        }

        const auto fade = inputFade.getNextValue();
        auto predelaySamples = predelay.getNextValue() * rate;
        // The ring holds 250 ms; longer (or NaN) pre-delays from outside the range stay within it.
        predelaySamples = predelaySamples > 0.0f ? std::min (predelaySamples, longestPredelay) : 0.0f;

        const auto dryL = left[n];
        const auto dryR = right != nullptr ? right[n] : dryL;
        auto inL = predelayed (preDelays[0], dryL * fade, predelaySamples);
        auto inR = predelayed (preDelays[1], dryR * fade, predelaySamples);
        diffuse (inL, inR);

        // Network, one stage at a time across the eight lines so that each stage vectorises.
        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            const auto d = std::max (unmodulatedDelay[i] + (1.0 + modulatorSine[i]) * modulationDepth, 2.0);
            whole[i] = (int) d;
            fraction[i] = (float) (d - (double) whole[i]);
        }

        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            const auto* line = lineSamples[i];
            const auto mask = lineMasks[i];
            const auto newest = lineWrites[i] - whole[i]; // back (k) is index write - k
            p0[i] = line[(newest + 1) & mask];
            p1[i] = line[newest & mask];
            p2[i] = line[(newest - 1) & mask];
            p3[i] = line[(newest - 2) & mask];
        }

        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            const auto t = fraction[i];
            taps[i] = p1[i] + t * (p2[i] - p0[i]) * 0.5f + t * t * (p0[i] - 2.5f * p1[i] + 2.0f * p2[i] - 0.5f * p3[i])
                      + t * t * t * (1.5f * (p1[i] - p2[i]) + 0.5f * (p3[i] - p0[i]));
        }

        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            absorptionMemory[i] = tapGain[i] * (double) taps[i] + absorption[i] * absorptionMemory[i];
            mixed[i] = absorptionMemory[i];
        }

        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            const auto sine = modulatorSine[i];
            const auto cosine = modulatorCosine[i];
            modulatorSine[i] = sine * modulatorStepCosine[i] + cosine * modulatorStepSine[i];
            modulatorCosine[i] = cosine * modulatorStepCosine[i] - sine * modulatorStepSine[i];
        }

        hadamard8 (mixed);
        const auto feedL = (double) inL * inputNormaliser;
        const auto feedR = (double) inR * inputNormaliser;
        for (size_t j = 0; j < (size_t) numLines; ++j)
        {
            lineSamples[j][lineWrites[j]] = (float) (oneOverRootEight * mixed[j] + ((j & 1) == 0 ? feedL : feedR));
            lineWrites[j] = (lineWrites[j] + 1) & lineMasks[j];
        }

        const auto sumL = ((double) taps[0] - (double) taps[2] + (double) taps[4] - (double) taps[6]) * 0.5;
        const auto sumR = ((double) taps[1] - (double) taps[3] + (double) taps[5] - (double) taps[7]) * 0.5;
        const auto wetL = (float) wetLowPass[0].process ((float) wetHighPass[0].process (sumL));
        const auto wetR = (float) wetLowPass[1].process ((float) wetHighPass[1].process (sumR));
        largestWet = std::max (largestWet, std::max (std::abs (wetL), std::abs (wetR)));

        const auto a = dryGain.getNextValue();
        const auto w = wetGain.getNextValue();
        if (right != nullptr)
        {
            left[n] = dryL * a + wetL * w;
            right[n] = dryR * a + wetR * w;
        }
        else
        {
            left[n] = dryL * a + w * (wetL + wetR) * 0.5f;
        }
    }

    for (size_t i = 0; i < (size_t) numLines; ++i)
        lines[i].writeIndex = lineWrites[i];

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

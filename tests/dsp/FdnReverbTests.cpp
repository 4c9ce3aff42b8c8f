#include <mxo_dsp/FdnReverb.h>

#include "AllocationCounter.h"
#include "ModuleTestSignals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace mxo
{
namespace
{
    using test::sameBits;

    /** Enabled, all wet, no pre-delay, no damping, filters wide open. */
    ReverbSettings openReverb (float decayS)
    {
        ReverbSettings s;
        s.enabled = true;
        s.decayS = decayS;
        s.predelayMs = 0.0f;
        s.sizePct = 50.0f;
        s.dampingPct = 0.0f;
        s.lowCutHz = 20.0f;
        s.highCutHz = 20000.0f;
        s.mixPct = 100.0f;
        return s;
    }

    /** Prepared and settled on the settings: no fade or glide under way. */
    void prepareOn (FdnReverb& reverb, const ReverbSettings& s, double sampleRate, int channels)
    {
        reverb.prepare (sampleRate, channels);
        reverb.setTarget (s);
        reverb.reset();
    }

    void processInBlocks (FdnReverb& reverb, juce::AudioBuffer<float>& buffer, int blockSize, int start = 0, int end = -1)
    {
        if (end < 0)
            end = buffer.getNumSamples();

        float* pointers[2] {};
        for (int offset = start; offset < end; offset += blockSize)
        {
            const auto n = std::min (blockSize, end - offset);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                pointers[c] = buffer.getWritePointer (c, offset);
            reverb.process (pointers, buffer.getNumChannels(), n);
        }
    }

    juce::AudioBuffer<float> impulseResponse (const ReverbSettings& s, double sampleRate, double seconds, int channels = 2)
    {
        FdnReverb reverb;
        prepareOn (reverb, s, sampleRate, channels);
        juce::AudioBuffer<float> buffer (channels, (int) (seconds * sampleRate));
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        processInBlocks (reverb, buffer, 512);
        return buffer;
    }

    void fillWithNoise (juce::AudioBuffer<float>& buffer, float amplitude, int start, int end, juce::int64 seed = 7)
    {
        juce::Random random (seed);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = start; i < end; ++i)
                buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    }

    /** The first sample after the first whose magnitude exceeds 1e-6 (the wet arrival; sample 0
        carries the dry gain's leak of cos (pi/2) = -4.4e-8 at mix 100 %). */
    int firstArrival (const juce::AudioBuffer<float>& buffer)
    {
        for (int i = 1; i < buffer.getNumSamples(); ++i)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                if (std::abs (buffer.getSample (c, i)) > 1.0e-6f)
                    return i;
        return -1;
    }

    /** Seconds for the energy to fall by 60 dB: Schroeder's backward integral of the summed
        channel energy, a straight line fitted between -5 and -35 dB and extrapolated (ISO 3382's
        T30). Each channel may first pass a filter, to measure one band. */
    double decayTime (const juce::AudioBuffer<float>& buffer, double sampleRate,
                      juce::dsp::IIR::Coefficients<float>::Ptr band = nullptr)
    {
        const auto n = buffer.getNumSamples();
        std::vector<double> energy ((size_t) n, 0.0);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            std::optional<juce::dsp::IIR::Filter<float>> filter;
            if (band != nullptr)
                filter.emplace (band);
            for (int i = 0; i < n; ++i)
            {
                const auto x = filter ? filter->processSample (buffer.getSample (c, i)) : buffer.getSample (c, i);
                energy[(size_t) i] += (double) x * x;
            }
        }

        for (int i = n - 2; i >= 0; --i)
            energy[(size_t) i] += energy[(size_t) i + 1];

        double sumT = 0, sumL = 0, sumTT = 0, sumTL = 0;
        int count = 0;
        for (int i = 0; i < n; ++i)
        {
            const auto level = 10.0 * std::log10 (energy[(size_t) i] / energy[0]);
            if (level > -5.0)
                continue;
            if (level < -35.0)
                break;
            const auto t = i / sampleRate;
            sumT += t;
            sumL += level;
            sumTT += t * t;
            sumTL += t * level;
            ++count;
        }

        const auto slope = (count * sumTL - sumT * sumL) / (count * sumTT - sumT * sumT);
        return -60.0 / slope;
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        auto largest = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return largest;
    }

} // namespace

//==============================================================================
TEST (FdnReverbDecay, ImpulseFallsBySixtyDecibelsInTheDecayTime)
{
    struct Case
    {
        double sampleRate;
        float decayS, sizePct;
    };
    const Case cases[] = { { 44100.0, 2.0f, 50.0f }, { 96000.0, 2.0f, 50.0f }, { 69313.0, 1.0f, 0.0f },
                           { 44100.0, 6.0f, 100.0f }, { 96000.0, 0.5f, 20.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.decayS) + " s, size " + juce::String (c.sizePct));
        auto s = openReverb (c.decayS);
        s.sizePct = c.sizePct;
        const auto response = impulseResponse (s, c.sampleRate, 2.0 * c.decayS + 0.5);

        // 10 %: the loop gains give 60 dB per decay time at low frequencies. At damping 0 the
        // absorption still lets the top octaves die up to 5 % sooner, and the interpolation dulls
        // them a little more: the broadband figure comes out 3 to 6 % short. The modulation
        // lengthens each pass by 0.3 ms on average, under 1 % the other way.
        EXPECT_NEAR (decayTime (response, c.sampleRate), c.decayS, 0.1 * c.decayS);
    }
}

TEST (FdnReverbDecay, DecayBelowFiftyMillisecondsActsAsFiftyMilliseconds)
{
    const auto reference = impulseResponse (openReverb (0.05f), 48000.0, 0.3);
    for (const auto decay : { 0.01f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (decay);
        // 1e-6: 0.05 as a float lies 1.5e-8 above the 0.05 s floor, which moves the loop gains by
        // as little; the response itself peaks near 0.2.
        EXPECT_LT (largestDifference (impulseResponse (openReverb (decay), 48000.0, 0.3), reference), 1.0e-6f);
    }
}

TEST (FdnReverbDecay, DampingShortensTheHighFrequenciesOnly)
{
    constexpr double rate = 44100.0;
    auto s = openReverb (2.0f);
    s.dampingPct = 50.0f;
    const auto response = impulseResponse (s, rate, 4.5);

    // Half-octave bands. At 250 Hz the absorption low-passes (coefficients 0.06 to 0.15 at 50 %)
    // leave the loop gain within 0.1 % of its set value: the decay time holds within 10 %. At
    // 10 kHz each pass loses 0.5 dB (shortest line) to 1.5 dB (longest) more than the set
    // 0.8 to 1.9 dB: about 0.6 of the decay time, with 15 % for the spread between lines.
    EXPECT_NEAR (decayTime (response, rate, juce::dsp::IIR::Coefficients<float>::makeBandPass (rate, 250.0f, 2.9f)), 2.0, 0.2);
    EXPECT_NEAR (decayTime (response, rate, juce::dsp::IIR::Coefficients<float>::makeBandPass (rate, 10000.0f, 2.9f)) / 2.0, 0.6, 0.15);
}

//==============================================================================
TEST (FdnReverbTiming, SizeSetsTheShortestLine)
{
    struct Case
    {
        float sizePct;
        double shortestLineMs; // 31.7 ms x (0.35 + 0.95 x size)
    };
    const Case cases[] = { { 0.0f, 11.095 }, { 50.0f, 26.1525 }, { 100.0f, 41.21 } };

    for (const auto rate : { 44100.0, 96000.0, 69313.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, size " + juce::String (c.sizePct));
            auto s = openReverb (1.0f);
            s.sizePct = c.sizePct;
            const auto arrivalMs = 1000.0 * firstArrival (impulseResponse (s, rate, 0.06)) / rate;

            // The line's modulation starts at its centre, 0.3 ms; by then it has moved by under
            // 0.03 ms, and the four-point interpolation reaches one sample early: 0.1 ms.
            EXPECT_NEAR (arrivalMs, c.shortestLineMs + 0.3, 0.1);
        }
}

TEST (FdnReverbTiming, SizesOutsideTheRangeStayAtTheirEnds)
{
    auto s = openReverb (1.0f);
    for (const auto& [outside, end] : { std::pair { 150.0f, 100.0f }, std::pair { -20.0f, 0.0f } })
    {
        s.sizePct = outside;
        const auto a = impulseResponse (s, 48000.0, 0.3);
        s.sizePct = end;
        EXPECT_TRUE (sameBits (a, impulseResponse (s, 48000.0, 0.3))) << outside;
    }
}

TEST (FdnReverbTiming, PredelayDelaysTheWholeWetSignal)
{
    for (const auto rate : { 44100.0, 96000.0, 69313.0 })
    {
        SCOPED_TRACE (rate);
        auto s = openReverb (1.0f);
        const auto direct = firstArrival (impulseResponse (s, rate, 0.4));
        s.predelayMs = 250.0f;
        const auto delayed = impulseResponse (s, rate, 0.4);

        // 250 ms fits the ring at every rate. By then line 0's modulation has moved on and made
        // it 0.3 ms x sin (2 pi x 0.31 Hz x 0.25 s) = 0.14 ms longer. 0.05 ms: two samples at
        // 44.1 kHz, for where the arrival crosses the detection threshold.
        const auto shiftMs = 1000.0 * (firstArrival (delayed) - direct) / rate;
        EXPECT_NEAR (shiftMs, 250.0 + 0.14, 0.05);

        // The ring holds 250 ms: longer pre-delays from outside the range stop there.
        s.predelayMs = 400.0f;
        EXPECT_TRUE (sameBits (impulseResponse (s, rate, 0.4), delayed));
    }
}

//==============================================================================
TEST (FdnReverbMix, MixZeroLeavesTheInputBitIdentical)
{
    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto s = openReverb (2.0f);
        s.mixPct = 0.0f;
        FdnReverb reverb;
        prepareOn (reverb, s, 44100.0, channels);

        juce::AudioBuffer<float> buffer (channels, 44100);
        buffer.clear();
        fillWithNoise (buffer, 0.5f, 0, 22050);
        juce::AudioBuffer<float> input (buffer);
        processInBlocks (reverb, buffer, 256);
        EXPECT_TRUE (sameBits (buffer, input));
    }
}

TEST (FdnReverbMix, MixSetsEqualPowerDryAndWetGains)
{
    struct Case
    {
        float mixPct, dry, wet; // cos and sin of mix x pi/2, in float
    };
    const Case cases[] = { { 100.0f, -4.371139e-8f, 1.0f }, { 50.0f, 0.70710677f, 0.70710677f }, { 25.0f, 0.9238795f, 0.38268343f } };

    const auto allWet = impulseResponse (openReverb (1.0f), 48000.0, 0.2);
    const auto loudest = allWet.findMinMax (0, 0, allWet.getNumSamples());
    const auto peak = std::abs (loudest.getStart()) > loudest.getEnd() ? loudest.getStart() : loudest.getEnd();
    int peakIndex = 1;
    while (allWet.getSample (0, peakIndex) != peak)
        ++peakIndex;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mixPct);
        auto s = openReverb (1.0f);
        s.mixPct = c.mixPct;
        const auto response = impulseResponse (s, 48000.0, 0.2);

        // Sample 0 is the dry impulse alone: the lines are still empty. Later samples are the
        // same wet signal scaled by the wet gain. 1e-6: float rounding of one product.
        EXPECT_NEAR (response.getSample (0, 0), c.dry, 1.0e-6f);
        EXPECT_NEAR (response.getSample (0, peakIndex) / peak, c.wet, 1.0e-6f);
    }
}

TEST (FdnReverbMix, MonoTrackHearsTheMeanOfBothSides)
{
    constexpr double rate = 44100.0;
    auto s = openReverb (1.0f);
    s.mixPct = 50.0f;

    juce::AudioBuffer<float> mono (1, 22050), stereo (2, 22050);
    mono.clear();
    fillWithNoise (mono, 0.5f, 0, 2000);
    stereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    stereo.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

    FdnReverb monoReverb, stereoReverb;
    prepareOn (monoReverb, s, rate, 1);
    prepareOn (stereoReverb, s, rate, 2);
    processInBlocks (monoReverb, mono, 128);
    processInBlocks (stereoReverb, stereo, 128);

    // The single channel feeds both sides, so a mono track gets the mean of what a stereo one
    // fed the same signal on both channels gives. 1e-6: rounding of the two mixes.
    auto sidesDiffer = false;
    for (int i = 0; i < mono.getNumSamples(); ++i)
    {
        const auto l = stereo.getSample (0, i);
        const auto r = stereo.getSample (1, i);
        ASSERT_NEAR (mono.getSample (0, i), 0.5f * (l + r), 1.0e-6f) << i;
        sidesDiffer = sidesDiffer || std::abs (l - r) > 1.0e-3f;
    }
    EXPECT_TRUE (sidesDiffer);
}

//==============================================================================
TEST (FdnReverbSleep, EnabledReverbNeverSleeps)
{
    for (const auto level : { 0.0f, 0.5f })
    {
        SCOPED_TRACE (level);
        FdnReverb reverb;
        prepareOn (reverb, openReverb (1.0f), 44100.0, 2);
        juce::AudioBuffer<float> buffer (2, 2 * 44100);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, buffer.getNumSamples());
        processInBlocks (reverb, buffer, 512);
        EXPECT_FALSE (reverb.isAsleep());
    }
}

TEST (FdnReverbSleep, SleepsAfterTwoHundredMillisecondsOfSilentTail)
{
    constexpr int block = 64;
    for (const auto rate : { 44100.0, 96000.0, 69313.0 })
    {
        SCOPED_TRACE (rate);
        auto s = openReverb (0.5f);
        FdnReverb reverb;
        prepareOn (reverb, s, rate, 2);

        juce::AudioBuffer<float> buffer (2, block);
        for (int b = 0; b < (int) (0.1 * rate) / block; ++b)
        {
            fillWithNoise (buffer, 0.5f, 0, block, b);
            processInBlocks (reverb, buffer, block);
        }

        s.enabled = false;
        reverb.setTarget (s);
        int lastLoudBlock = -1, asleepAt = -1;
        for (int b = 0; b < (int) (10.0 * rate) / block && asleepAt < 0; ++b)
        {
            buffer.clear();
            processInBlocks (reverb, buffer, block);
            // All wet and a silent input: the output is the wet signal itself.
            if (buffer.getMagnitude (0, block) >= 1.0e-5f)
                lastLoudBlock = b;
            if (reverb.isAsleep())
                asleepAt = b;
        }

        const auto silentBlocksNeeded = ((int) (0.2 * rate) + block - 1) / block;
        ASSERT_GT (lastLoudBlock, (int) (0.05 * rate) / block); // the fades had settled long before
        EXPECT_EQ (asleepAt, lastLoudBlock + silentBlocksNeeded);

        // Asleep, it leaves audio alone.
        fillWithNoise (buffer, 0.5f, 0, block);
        const juce::AudioBuffer<float> input (buffer);
        processInBlocks (reverb, buffer, block);
        EXPECT_TRUE (sameBits (buffer, input));
    }
}

TEST (FdnReverbSleep, WakesFromSleepWithoutAClick)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    auto s = openReverb (0.3f);
    s.mixPct = 50.0f;
    FdnReverb reverb;
    prepareOn (reverb, s, rate, 2);

    juce::AudioBuffer<float> buffer (2, block);
    fillWithNoise (buffer, 0.5f, 0, block);
    processInBlocks (reverb, buffer, block);
    s.enabled = false;
    reverb.setTarget (s);
    for (int b = 0; b < 1000 && ! reverb.isAsleep(); ++b)
    {
        buffer.clear();
        processInBlocks (reverb, buffer, block);
    }
    ASSERT_TRUE (reverb.isAsleep());

    // A 100 Hz tone at half scale passes the sleeping reverb untouched; the reverb wakes 100 ms in,
    // on a crest of the tone, where a jump of the dry gain would be largest.
    const int wake = (int) (0.1 * rate);
    const int length = wake + (int) (1.2 * rate);
    juce::AudioBuffer<float> input (2, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * 100.0 * i / rate));
    juce::AudioBuffer<float> output (input);
    processInBlocks (reverb, output, block, 0, wake);
    s.enabled = true;
    reverb.setTarget (s);
    processInBlocks (reverb, output, block, wake, length);

    // Before the shortest line (26 ms at size 50 %) returns anything, the output is the input under
    // the dry gain gliding from 1 to cos (pi/4) over 50 ms. 2e-5: the smoother adds its step in
    // float, up to 3e-8 of rounding per sample.
    const auto rampLength = std::floor (0.05 * rate);
    for (int i = 0; i < wake + (int) (0.02 * rate); ++i)
    {
        const auto dry = i < wake ? 1.0 : 1.0 + (0.70710677 - 1.0) * (i - wake + 1) / rampLength;
        ASSERT_NEAR (output.getSample (0, i), input.getSample (0, i) * dry, 2.0e-5) << i;
    }

    // A click is a step, and a step shows at its full size in the second difference (a dry gain
    // jumping to cos (pi/4) would show 0.15 here). The tone's own is 0.5 x (2 pi 100 / 48000)^2 =
    // 8.6e-5; the corner where the dry ramp starts adds 0.5 x 0.29 / 2400 = 6.1e-5. Across the wake
    // and the first 100 ms of the tail building up from cleared memory the output stays below 2e-4,
    // and the settled reverb below 1e-4.
    const auto largestCurvature = [&] (int start, int count)
    {
        auto largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = start + 2; i < start + count; ++i)
                largest = std::max (largest, std::abs (output.getSample (c, i) - 2.0f * output.getSample (c, i - 1)
                                                       + output.getSample (c, i - 2)));
        return largest;
    };
    const auto hundredMs = (int) (0.1 * rate);
    EXPECT_LT (largestCurvature (wake - 2, hundredMs), 2.0e-4f);
    EXPECT_LT (largestCurvature (length - hundredMs, hundredMs), 1.0e-4f);
}

//==============================================================================
TEST (FdnReverbTail, TailIsOneAndAHalfDecaysPlusPredelayPlusATenth)
{
    struct Case
    {
        bool enabled;
        float decayS, predelayMs;
        double tail;
    };
    const Case cases[] = { { true, 2.0f, 50.0f, 3.15 }, { true, 12.0f, 250.0f, 18.35 }, { true, 0.1f, 0.0f, 0.25 },
                           { false, 2.0f, 50.0f, 0.0 } };

    for (const auto& c : cases)
    {
        ReverbSettings s;
        s.enabled = c.enabled;
        s.decayS = c.decayS;
        s.predelayMs = c.predelayMs;
        // 1e-6: the float settings' rounding.
        EXPECT_NEAR (FdnReverb::tailSeconds (s), c.tail, 1.0e-6) << c.decayS << " s, " << c.predelayMs << " ms";
    }
}

//==============================================================================
TEST (FdnReverbRealTime, ParameterGlidesDoNotDependOnTheBlockSize)
{
    constexpr double rate = 44100.0;
    constexpr int change = 7 * 32 * 10; // a block boundary for every block size below
    auto from = openReverb (1.0f);
    from.mixPct = 40.0f;
    auto to = from;
    to.decayS = 3.0f;
    to.sizePct = 90.0f;
    to.dampingPct = 60.0f;
    to.lowCutHz = 300.0f;
    to.highCutHz = 5000.0f;
    to.predelayMs = 30.0f;
    to.mixPct = 70.0f;

    juce::AudioBuffer<float> reference;
    for (const auto blockSize : { 32, 7, 160 })
    {
        SCOPED_TRACE (blockSize);
        juce::AudioBuffer<float> buffer (2, (int) rate);
        buffer.clear();
        fillWithNoise (buffer, 0.5f, 0, 4000);
        FdnReverb reverb;
        prepareOn (reverb, from, rate, 2);
        processInBlocks (reverb, buffer, blockSize, 0, change);
        reverb.setTarget (to);
        processInBlocks (reverb, buffer, blockSize, change, buffer.getNumSamples());

        if (reference.getNumSamples() == 0)
        {
            reference.makeCopyOf (buffer);
            continue;
        }

        // The loop and the filters step every 32 samples of the reverb's own count, whatever the
        // blocks; only the modulators' renormalisation falls at block ends, which moves them by
        // rounding errors (1e-16): 1e-5 of a half-scale signal.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_NEAR (buffer.getSample (c, i), reference.getSample (c, i), 1.0e-5f) << c << ", " << i;
    }
}

TEST (FdnReverbRealTime, WarmedUpProcessingAllocatesNothing)
{
    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto s = openReverb (0.2f);
        s.mixPct = 30.0f;
        FdnReverb reverb;
        prepareOn (reverb, s, 48000.0, channels);
        juce::AudioBuffer<float> buffer (channels, 48000);
        fillWithNoise (buffer, 0.5f, 0, 4800);
        processInBlocks (reverb, buffer, 480);

        mxo::test::ScopedAllocationCounter allocations;
        auto changed = s;
        changed.decayS = 1.0f;
        changed.sizePct = 80.0f;
        changed.lowCutHz = 400.0f;
        reverb.setTarget (changed);
        processInBlocks (reverb, buffer, 480);
        changed.enabled = false;
        reverb.setTarget (changed);
        for (int i = 0; i < 1000 && ! reverb.isAsleep(); ++i)
        {
            buffer.clear();
            processInBlocks (reverb, buffer, 480);
        }
        const auto fellAsleep = reverb.isAsleep();
        reverb.setTarget (s);
        processInBlocks (reverb, buffer, 480);
        EXPECT_EQ (allocations.count(), 0);
        EXPECT_TRUE (fellAsleep);
        EXPECT_FALSE (reverb.isAsleep());
    }
}

TEST (FdnReverbRealTime, LongTailDiesToZeroWithoutSubnormals)
{
    constexpr double rate = 44100.0;
    for (const auto callerFlushes : { true, false })
    {
        SCOPED_TRACE (callerFlushes ? "caller flushes denormals" : "caller does not");
        std::optional<juce::ScopedNoDenormals> noDenormals;
        if (callerFlushes)
            noDenormals.emplace();
        const auto modeBefore = juce::FloatVectorOperations::areDenormalsDisabled();
        ASSERT_EQ (modeBefore, callerFlushes);

        auto s = openReverb (1.0f);
        s.mixPct = 50.0f;
        FdnReverb reverb;
        prepareOn (reverb, s, rate, 2);
        juce::AudioBuffer<float> buffer (2, 512);

        // From a full-scale burst the tail passes the subnormal range (below 1.2e-38, 740 dB
        // down) after about 12 decay times; it must reach exact zero instead.
        auto subnormals = 0;
        auto lastNonZero = 0;
        const auto blocks = (int) (24.0 * rate) / 512;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            if (b == 0)
                fillWithNoise (buffer, 1.0f, 0, 512);
            processInBlocks (reverb, buffer, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    const auto x = buffer.getSample (c, i);
                    subnormals += std::fpclassify (x) == FP_SUBNORMAL ? 1 : 0;
                    lastNonZero = x != 0.0f ? b : lastNonZero;
                }
        }

        EXPECT_EQ (subnormals, 0);
        EXPECT_LT (lastNonZero, blocks * 3 / 4);
        EXPECT_EQ (juce::FloatVectorOperations::areDenormalsDisabled(), modeBefore);
    }
}

} // namespace mxo

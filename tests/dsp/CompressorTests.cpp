/*
 * Measures the compressor from outside: constant levels or tones go in, and the gain is read from
 * the output samples and from takeGainReductionPeak. A test sets a target, calls prepare, runs one
 * stretch of signal to settle the detector, and then often changes the settings or the level and
 * measures again. The compressor keeps its state between these stretches, so their order and
 * length are part of each test. Expected values come from the static curve, exponential time
 * constants and linear ramps, mostly repeated at several sample rates.
 */
#include <mxo_dsp/Compressor.h>

#include "AllocationCounter.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    using namespace mxo::test;

    // The record is filled by position and its order differs from the parameters here: attack and
    // release come before the knee. Makeup is 0 dB and mix 100 %, so the output shows the gain
    // reduction alone.
    CompressorSettings compressing (float thresholdDb, float ratio, float kneeDb, float attackMs = 10.0f, float releaseMs = 120.0f)
    {
        return { true, thresholdDb, ratio, attackMs, releaseMs, kneeDb, 0.0f, 100.0f, Owner::Ai };
    }

    // The chain's order: settings first, then prepare puts every value at rest on them.
    void prepareOn (Compressor& compressor, const CompressorSettings& s, double rate)
    {
        compressor.setTarget (s);
        compressor.prepare (rate, 2);
    }

    // A steady stereo input of the given level for `samples` samples, after the compressor.
    juce::AudioBuffer<float> steadyThrough (Compressor& compressor, float inputDb, int samples)
    {
        // Each call continues from the detector state the previous one left, which lets a test
        // settle at one level and then step to another.
        auto buffer = makeConstant (2, samples, fromDb (inputDb));
        processInBlocks (compressor, buffer);
        return buffer;
    }

    // Positive when the output is quieter: -10 dB in and -17.5 dB out gives 7.5. Only the first
    // channel is read, and the input is known to be constant, so its level is enough.
    double reductionDb (const juce::AudioBuffer<float>& output, int sample, float inputDb)
    {
        return toDb (fromDb (inputDb) / output.getSample (0, sample));
    }

    double lastReductionDb (const juce::AudioBuffer<float>& output, float inputDb)
    {
        return reductionDb (output, output.getNumSamples() - 1, inputDb);
    }
} // namespace

TEST (Compressor, StaticCurveWithKneeOnASteadyInput)
{
    struct Case
    {
        float thresholdDb, ratio, kneeDb, inputDb;
        double reductionDb;
    };
    // Inside the knee the reduction is (1 - 1/ratio) x (distance from the lower edge)^2 / (2 x
    // knee). At -17 dB that is 3/4 x 6^2 / 12 = 2.25, the same as 3/4 x 3 dB over on the straight
    // part. Without the lower bound on the ratio, 0.5 would give a boost of 10 dB.
    const Case cases[] = {
        { -20.0f, 4.0f, 0.0f, -10.0f, 7.5 },     // (1 - 1/4) x 10 dB over
        { -20.0f, 4.0f, 6.0f, -23.0f, 0.0 },     // the knee's lower edge
        { -20.0f, 4.0f, 6.0f, -20.0f, 0.5625 },  // the knee's centre: 3/4 x 3^2 / 12
        { -20.0f, 4.0f, 6.0f, -17.0f, 2.25 },    // the upper edge joins the straight part
        { -20.0f, 4.0f, 6.0f, -10.0f, 7.5 },
        { -20.0f, 0.5f, 0.0f, -10.0f, 0.0 },     // a ratio below 1 acts as 1
        { -60.0f, 20.0f, 0.0f, -140.0f, 0.0 },   // below 1e-6 the level counts as -120 dB
    };

    for (const auto rate : sampleRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, threshold " << c.thresholdDb << ", ratio " << c.ratio
                                             << ", knee " << c.kneeDb << ", input " << c.inputDb);
            Compressor compressor;
            prepareOn (compressor, compressing (c.thresholdDb, c.ratio, c.kneeDb), rate);
            const auto output = steadyThrough (compressor, c.inputDb, (int) rate);

            // After 1 s the 10 ms attack has settled far below float resolution.
            EXPECT_NEAR (lastReductionDb (output, c.inputDb), c.reductionDb, 1.0e-4);
            // The reduction rises towards its final value without passing it, so the peak equals
            // the settled reduction.
            EXPECT_NEAR (compressor.takeGainReductionPeak(), c.reductionDb, 1.0e-4);
        }
}

TEST (Compressor, PeakDetectorHoldsASineAtItsPeakReduction)
{
    for (const auto rate : sampleRates)
    {
        Compressor compressor;
        prepareOn (compressor, compressing (-20.0f, 4.0f, 0.0f, 10.0f, 120.0f), rate);
        auto buffer = makeSine (2, (int) rate, 1000.0, rate, fromDb (-10.0));
        processInBlocks (compressor, buffer);

        // Only the second half is measured, because the first peaks pass almost uncompressed while
        // the attack is still building up.
        const auto half = buffer.getNumSamples() / 2;
        const auto peak = buffer.getMagnitude (0, half, buffer.getNumSamples() - half);
        // Between the sine's peaks the 120 ms release sags by a few hundredths of a dB, and at
        // 69,313 Hz the highest sample lies up to 0.01 dB under the true peak.
        EXPECT_NEAR (toDb (peak), -17.5, 0.1) << rate << " Hz";
    }
}

TEST (Compressor, AttackAndReleaseFollowTheirTimeConstants)
{
    struct Case
    {
        const char* what;
        float attackMs, releaseMs, fromDb, toDb;
        double afterMs;
        bool rising;
    };
    // Threshold -20 dB, ratio 4: -10 dB is 7.5 dB of reduction, -40 dB none.
    const Case cases[] = {
        { "attack 10 ms, one time constant into a rise", 10.0f, 120.0f, -40.0f, -10.0f, 10.0, true },
        { "attack 0 follows the release stage at once", 0.0f, 120.0f, -40.0f, -10.0f, 0.0, true },
        { "release 100 ms, one time constant into a fall", 0.0f, 100.0f, -10.0f, -40.0f, 100.0, false },
    };

    for (const auto rate : sampleRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << " at " << rate << " Hz");
            Compressor compressor;
            prepareOn (compressor, compressing (-20.0f, 4.0f, 0.0f, c.attackMs, c.releaseMs), rate);
            // One second at the first level brings the detector to rest; the output is not needed.
            steadyThrough (compressor, c.fromDb, (int) rate);

            // `after` samples of the new level go through the detector.
            const auto after = std::max (1, (int) std::lround (c.afterMs * rate / 1000.0));
            // Time is taken from the rounded sample count, not from afterMs. At 69,313 Hz, 10 ms
            // is 693.13 samples, so 693 are run and the expectation has to use those. Attack 0
            // still needs one sample to be measured.
            const auto t = after / rate;
            const auto timeConstant = (c.rising ? c.attackMs : c.releaseMs) / 1000.0;
            // After one time constant a rise has reached 7.5 x (1 - 1/e), about 4.74 dB, and a
            // fall still holds 7.5 / e, about 2.76 dB. The tiny lower bound avoids dividing by
            // zero for attack 0 and makes the rise complete at once.
            const auto expected = c.rising ? 7.5 * (1.0 - std::exp (-t / std::max (timeConstant, 1.0e-12)))
                                           : 7.5 * std::exp (-t / timeConstant);
            EXPECT_NEAR (lastReductionDb (steadyThrough (compressor, c.toDb, after), c.toDb), expected, 1.0e-3);
        }
}

TEST (Compressor, MakeupAndMixShapeTheWetPath)
{
    struct Case
    {
        float mixPct, makeupDb, inputDb;
        double gainDb;
    };
    // At -10 dB the curve takes off 7.5 dB. With half the signal dry the gain is (1 + 0.4217) / 2
    // = 0.711, about -2.96 dB.
    const Case cases[] = {
        { 100.0f, 6.0f, -40.0f, toDb (fromDb (6.0)) },                 // below threshold: makeup alone
        { 100.0f, 6.0f, -10.0f, toDb (fromDb (6.0)) - 7.5 },
        { 50.0f, 0.0f, -10.0f, toDb ((1.0 + fromDb (-7.5)) / 2.0) },   // parallel: half dry, half compressed
        { 0.0f, 6.0f, -10.0f, 0.0 },                                   // the makeup is part of the wet path
    };

    for (const auto rate : sampleRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, mix " << c.mixPct << ", makeup " << c.makeupDb);
            auto s = compressing (-20.0f, 4.0f, 0.0f);
            s.mixPct = c.mixPct;
            s.makeupDb = c.makeupDb;
            Compressor compressor;
            prepareOn (compressor, s, rate);
            // The helper returns a reduction, so the sign is turned to get a gain.
            EXPECT_NEAR (-lastReductionDb (steadyThrough (compressor, c.inputDb, (int) rate), c.inputDb), c.gainDb, 1.0e-4);
        }
}

TEST (Compressor, MakeupAtMinus100dBMutesTheWetPathAndComesBackCleanly)
{
    // Only reachable from outside the parameter range; the makeup's ramp is multiplicative, and
    // one that started or ended at 0 would stay at 0 or turn into NaN.
    for (const auto rate : sampleRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto s = compressing (-20.0f, 4.0f, 0.0f);
        s.makeupDb = -120.0f;
        Compressor compressor;
        prepareOn (compressor, s, rate);
        const auto muted = steadyThrough (compressor, -10.0f, 256);
        // Exactly zero from the first sample on, since prepare starts at rest on the muted value.
        EXPECT_EQ (muted.getMagnitude (0, 256), 0.0f);

        s.makeupDb = 6.0f;
        compressor.setTarget (s);
        const auto back = steadyThrough (compressor, -10.0f, (int) rate);
        EXPECT_NEAR (-lastReductionDb (back, -10.0f), toDb (fromDb (6.0)) - 7.5, 1.0e-4);

        s.makeupDb = -100.0f;
        compressor.setTarget (s);
        // Muting from a running 6 dB takes effect on the first sample as well, and -100 dB itself
        // already counts as mute.
        EXPECT_EQ (steadyThrough (compressor, -10.0f, 256).getMagnitude (0, 256), 0.0f);
    }
}

TEST (Compressor, MixZeroLeavesTheInputBitIdentical)
{
    for (const auto rate : sampleRates)
    {
        auto s = compressing (-40.0f, 20.0f, 6.0f);
        s.makeupDb = 6.0f;
        s.mixPct = 0.0f;
        Compressor compressor;
        prepareOn (compressor, s, rate);
        const auto input = makeTwoTones ((int) rate / 2, rate, 0.9f);
        auto buffer = input;
        processInBlocks (compressor, buffer);

        // With mix 0 the output cannot show whether the detector works, so its reported peak is
        // checked instead.
        EXPECT_GT (compressor.takeGainReductionPeak(), 20.0f) << "the detector runs";
        EXPECT_EQ (countDifferences (buffer, input), 0) << rate << " Hz";
    }
}

TEST (Compressor, DisablingFadesOutIn20msAndClearsTheDetector)
{
    for (const auto rate : sampleRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto s = compressing (-20.0f, 4.0f, 0.0f, 10.0f);
        Compressor compressor;
        prepareOn (compressor, s, rate);
        steadyThrough (compressor, -10.0f, (int) rate);

        s.enabled = false;
        compressor.setTarget (s);
        const auto fadeLength = rampSamples (0.02, rate);
        const auto fading = steadyThrough (compressor, -10.0f, fadeLength);

        // Halfway through the fade the gain lies halfway (linearly) between compressed and dry.
        const auto half = fadeLength / 2;
        // Half the fade leaves half of the reduction: 1 + (0.4217 - 1) x 0.5 = 0.711. The sample
        // read is half - 1 because the ramp has already taken its first step on sample 0.
        const auto expectedHalfway = 1.0 + (fromDb (-7.5) - 1.0) * (1.0 - (double) half / fadeLength);
        EXPECT_NEAR (fading.getSample (0, half - 1) / fromDb (-10.0), expectedHalfway, 1.0e-5);
        EXPECT_EQ (lastReductionDb (fading, -10.0f), 0.0);
        EXPECT_TRUE (compressor.isFadedOut());

        // Throws away the peak gathered while fading, so the zero checked below belongs to the
        // faded-out stretch alone.
        compressor.takeGainReductionPeak();
        const auto after = steadyThrough (compressor, -10.0f, 4096);
        EXPECT_EQ (countDifferences (after, makeConstant (2, 4096, fromDb (-10.0))), 0);
        EXPECT_EQ (compressor.takeGainReductionPeak(), 0.0f) << "the peak is no longer raised";

        // Back on: the attack starts over from a cleared detector.
        s.enabled = true;
        compressor.setTarget (s);
        // The fade-in is complete on the last of these samples, so only the attack shows: 20 ms is
        // two time constants, 7.5 x (1 - e^-2), about 6.49 dB. A detector that had kept its state
        // would give 7.5.
        EXPECT_NEAR (lastReductionDb (steadyThrough (compressor, -10.0f, fadeLength), -10.0f),
                     7.5 * (1.0 - std::exp (-fadeLength / (0.01 * rate))), 1.0e-3);
    }
}

TEST (Compressor, EnablingFromOffJumpsToTheNewValuesWhileChangesOnGlide)
{
    for (const auto rate : sampleRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        // Attack 0: the reduction shows the static curve of each sample at once.
        auto s = compressing (-40.0f, 4.0f, 0.0f, 0.0f);
        // Prepared while off with the threshold at -40 dB, so that a glide from this old value
        // would be visible after enabling. On the 50 ms ramp used below, the threshold would be at
        // -32 dB after 20 ms and give 16.5 dB instead of 7.5.
        s.enabled = false;
        Compressor compressor;
        prepareOn (compressor, s, rate);

        s.enabled = true;
        s.thresholdDb = -20.0f;
        compressor.setTarget (s);
        EXPECT_NEAR (lastReductionDb (steadyThrough (compressor, -10.0f, rampSamples (0.02, rate)), -10.0f), 7.5, 1.0e-4)
            << "no glide from -40 dB";

        s.thresholdDb = -30.0f;
        compressor.setTarget (s);
        const auto ramp = rampSamples (0.05, rate);
        // The threshold moves linearly in dB over 50 ms. Halfway it is at about -25 dB, which
        // gives 0.75 x 15 = 11.25 dB. Dividing the halved count by the full ramp keeps the
        // fraction right for an odd length.
        const auto threshold = -20.0 - 10.0 * (ramp / 2) / ramp;
        EXPECT_NEAR (lastReductionDb (steadyThrough (compressor, -10.0f, ramp / 2), -10.0f), 0.75 * (-10.0 - threshold), 1.0e-3);
    }
}

TEST (Compressor, ResetPutsValuesOnTheirTargetsAndClearsTheDetector)
{
    const auto rate = sampleRates[1];
    auto s = compressing (-20.0f, 4.0f, 0.0f, 10.0f);
    Compressor compressor;
    prepareOn (compressor, s, rate);
    steadyThrough (compressor, -10.0f, (int) rate);

    s.thresholdDb = -30.0f;
    compressor.setTarget (s);
    // Must follow setTarget: it ends the glide to -30 dB that the call has just started and drops
    // the settled 7.5 dB of reduction.
    compressor.reset();
    const auto length = (int) std::lround (0.01 * rate);

    // At -30 dB from the start and from an empty detector: one attack time constant of 15 dB.
    EXPECT_NEAR (lastReductionDb (steadyThrough (compressor, -10.0f, length), -10.0f),
                 15.0 * (1.0 - std::exp (-length / (0.01 * rate))), 1.0e-3);
}

TEST (Compressor, GainReductionPeakHoldsTheLargestUntilTaken)
{
    Compressor compressor;
    // Attack 0 lets a short burst reach its full reduction at once, and the 5 ms release has long
    // died away within the one-second stretches.
    prepareOn (compressor, compressing (-20.0f, 4.0f, 0.0f, 0.0f, 5.0f), 48000.0);

    steadyThrough (compressor, -15.0f, 48000);
    EXPECT_NEAR (compressor.takeGainReductionPeak(), 3.75f, 1.0e-4f);
    // Taking the peak also clears it, and no samples have run since.
    EXPECT_EQ (compressor.takeGainReductionPeak(), 0.0f);

    steadyThrough (compressor, -10.0f, 64);
    // The detector itself falls back to 3.75 dB here, so the 7.5 dB read next can only come from
    // the held peak.
    steadyThrough (compressor, -15.0f, 48000);
    EXPECT_NEAR (compressor.takeGainReductionPeak(), 7.5f, 1.0e-4f) << "a short louder moment is kept until taken";

    steadyThrough (compressor, -15.0f, 64);
    EXPECT_NEAR (compressor.takeGainReductionPeak(), 3.75f, 1.0e-4f);
}

TEST (Compressor, WarmedUpProcessingAllocatesNothing)
{
    Compressor compressor;
    prepareOn (compressor, compressing (-20.0f, 4.0f, 6.0f), 48000.0);
    auto buffer = makeSine (2, 4096, 440.0, 48000.0, 0.5f);
    // Runs the same block size before counting starts, so anything set up on first use is already
    // in place.
    processInBlocks (compressor, buffer, 512);

    ScopedAllocationCounter allocations;
    // The pointers stay at the start of the buffer, so each round processes the same 512 samples
    // again in place.
    std::array<float*, 2> channels { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    for (int block = 0; block < 8; ++block)
    {
        auto s = compressing (-20.0f - (float) block, 4.0f, 6.0f, 5.0f + (float) block);
        // Block 3 starts the fade-out and block 4 switches back on. At 48 kHz the 20 ms fade is
        // 960 samples, longer than a block, so the return happens in the middle of it.
        s.enabled = block != 3;
        compressor.setTarget (s);
        compressor.process (channels.data(), 2, 512);
        compressor.takeGainReductionPeak();
    }
    EXPECT_EQ (allocations.count(), 0);
}

} // namespace mxo

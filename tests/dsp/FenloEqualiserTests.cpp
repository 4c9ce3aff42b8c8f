#include <mxo_dsp/FenloEqualiser.h>

#include "AllocationCounter.h"
#include "EqTestBands.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    using namespace mxo::test;
    using Bands = std::array<EqBand, 8>;

    // Eight Off bands but the one given, in the third place.
    Bands only (const EqBand& b)
    {
        Bands bands {};
        bands[2] = b;
        return bands;
    }

    // At rest on the bands, as the chain leaves it after prepare.
    void prepareOn (FenloEqualiser& equaliser, const Bands& bands, double rate, int channels = 1)
    {
        equaliser.prepare (rate, channels);
        equaliser.setTarget (bands);
        equaliser.reset();
    }

    // One call of `samples` samples of silence on every channel: one chunk when samples <= 32.
    void processSilence (FenloEqualiser& equaliser, int channels, int samples)
    {
        juce::AudioBuffer<float> silence (channels, samples);
        silence.clear();
        equaliser.process (silence.getArrayOfWritePointers(), channels, samples);
    }

    double gainDb (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int channel,
                   int from, double frequency, double rate)
    {
        const auto length = output.getNumSamples() - from;
        return toDb (amplitudeAt (output.getReadPointer (channel), from, length, frequency, rate)
                     / amplitudeAt (input.getReadPointer (channel), from, length, frequency, rate));
    }

    bool memoryIsClear (const FenloEqualiser::BandState& b, int channels)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int s = 0; s < 2; ++s)
                if (b.filterStateOf (ch, s) != std::pair { 0.0, 0.0 })
                    return false;
        return true;
    }

    struct RateSteps
    {
        double rate;
        int steps; // round (0.05 x rate / 32), half away from zero
    };
    constexpr RateSteps glideRates[] = { { 44100.0, 69 }, { 48000.0, 75 }, { 96000.0, 150 }, { 69313.0, 108 } };
} // namespace

TEST (FenloEqualiserGlide, ABellComingInRisesInOneStepPerChunk)
{
    for (const auto& r : glideRates)
    {
        SCOPED_TRACE (testing::Message() << r.rate << " Hz");
        FenloEqualiser equaliser;
        prepareOn (equaliser, Bands {}, r.rate);
        EXPECT_EQ (equaliser.glideSteps(), r.steps);
        equaliser.setTarget (only (band (BandType::Bell, 1000.0f, 6.0f)));

        const auto& b = equaliser.bandState (2);
        EXPECT_EQ (b.phase, 1);
        EXPECT_EQ (b.designedGain, 0.0f); // from its neutral setting
        for (int chunk = 1; chunk < r.steps; ++chunk)
        {
            processSilence (equaliser, 1, 32);
            ASSERT_EQ (b.phase, 1) << chunk;
            ASSERT_NEAR (b.designedGain, 6.0 * chunk / r.steps, 1e-4) << chunk;
        }
        // The last step lands on the target: N chunks of 32 samples, 2400 samples at 48 kHz.
        processSilence (equaliser, 1, 32);
        EXPECT_EQ (b.phase, 0);
        EXPECT_EQ (b.designedGain, 6.0f);
        EXPECT_FALSE (equaliser.isIdle());
    }

    // Chunks start afresh in every call: 100-sample blocks are chunks of 32, 32, 32 and 4, four
    // steps each. The 75 steps at 48 kHz end with the third chunk of the 19th block, sample 1896.
    FenloEqualiser equaliser;
    prepareOn (equaliser, Bands {}, 48000.0);
    equaliser.setTarget (only (band (BandType::Bell, 1000.0f, 6.0f)));
    for (int block = 0; block < 18; ++block)
        processSilence (equaliser, 1, 100);
    EXPECT_EQ (equaliser.bandState (2).stepsLeft, 3);
    processSilence (equaliser, 1, 64);
    EXPECT_EQ (equaliser.bandState (2).phase, 1);
    processSilence (equaliser, 1, 32);
    EXPECT_EQ (equaliser.bandState (2).phase, 0);
}

TEST (FenloEqualiserGlide, AHighPassComingInSweepsUpEvenlyOnALogScale)
{
    FenloEqualiser equaliser;
    prepareOn (equaliser, Bands {}, 48000.0);
    equaliser.setTarget (only (band (BandType::HighPass, 120.0f)));
    const auto& b = equaliser.bandState (2);
    EXPECT_EQ (b.current.freqHz, 20.0f);
    for (int chunk = 1; chunk < 75; ++chunk)
    {
        processSilence (equaliser, 1, 32);
        ASSERT_NEAR (b.current.freqHz / (20.0 * std::pow (6.0, chunk / 75.0)), 1.0, 1e-5) << chunk;
    }
    processSilence (equaliser, 1, 32);
    EXPECT_EQ (b.current.freqHz, 120.0f);
    EXPECT_EQ (b.phase, 0);
}

TEST (FenloEqualiserGlide, ASlopeChangeSweepsDownClearsTheMemoryAndSweepsBackUp)
{
    const auto rate = 48000.0;
    FenloEqualiser equaliser;
    prepareOn (equaliser, only (band (BandType::HighPass, 120.0f, 0.0f, 1.0f, 12)), rate);
    const auto& b = equaliser.bandState (2);

    auto tone = makeSine (1, 2 * 75 * 32 + (int) rate, 60.0, rate, 0.5f);
    const auto input = tone;
    const auto chunkAt = [&] (int chunk) {
        auto* p = tone.getWritePointer (0, chunk * 32);
        equaliser.process (&p, 1, 32);
    };

    equaliser.setTarget (only (band (BandType::HighPass, 120.0f, 0.0f, 1.0f, 24)));
    for (int chunk = 0; chunk < 74; ++chunk)
    {
        chunkAt (chunk);
        ASSERT_EQ (b.phase, 2);
        ASSERT_EQ (b.current.slopeDbOct, 12); // the old design sweeps down to its neutral 20 Hz
        ASSERT_NEAR (b.current.freqHz / (120.0 * std::pow (20.0 / 120.0, (chunk + 1) / 75.0)), 1.0, 1e-5);
    }
    EXPECT_FALSE (memoryIsClear (b, 1));

    // The switching chunk starts from cleared memory: on silence it leaves the memory at zero.
    tone.clear (0, 74 * 32, 32);
    chunkAt (74);
    EXPECT_EQ (b.phase, 1);
    EXPECT_EQ (b.current.slopeDbOct, 24);
    EXPECT_EQ (b.current.freqHz, 20.0f);
    EXPECT_TRUE (memoryIsClear (b, 1));

    for (int chunk = 75; chunk < 150; ++chunk)
        chunkAt (chunk);
    EXPECT_EQ (b.phase, 0);
    EXPECT_EQ (b.current.freqHz, 120.0f);

    // Now a 24 dB/oct filter: one octave below the corner, 10 log10 (257) = 24.1 dB down.
    processInBlocks (equaliser, tone, 512, 150 * 32);
    EXPECT_NEAR (gainDb (tone, input, 0, tone.getNumSamples() - (int) rate / 2, 60.0, rate), -24.0993, 0.01);
}

TEST (FenloEqualiserGlide, KindSwitchesAndRetargetsMidGlide)
{
    FenloEqualiser equaliser;
    prepareOn (equaliser, only (band (BandType::Bell, 500.0f, 6.0f)), 48000.0);
    const auto& b = equaliser.bandState (2);

    // A bell changed to a low shelf: the bell fades to 0 dB, then the shelf rises from 0 dB.
    equaliser.setTarget (only (band (BandType::LowShelf, 200.0f, 4.0f)));
    for (int chunk = 0; chunk < 37; ++chunk)
        processSilence (equaliser, 1, 32);
    EXPECT_EQ (b.current.type, BandType::Bell);
    EXPECT_NEAR (b.designedGain, 6.0 * (75 - 37) / 75.0, 1e-4);
    for (int chunk = 37; chunk < 75; ++chunk)
        processSilence (equaliser, 1, 32);
    EXPECT_EQ (b.current.type, BandType::LowShelf);
    EXPECT_EQ (b.designedGain, 0.0f);
    EXPECT_EQ (b.current.freqHz, 200.0f);
    for (int chunk = 0; chunk < 75; ++chunk)
        processSilence (equaliser, 1, 32);
    EXPECT_EQ (b.designedGain, 4.0f);
    EXPECT_EQ (b.phase, 0);

    // A new target during a glide starts over from where the band is.
    equaliser.setTarget (only (band (BandType::LowShelf, 200.0f, -8.0f)));
    for (int chunk = 0; chunk < 30; ++chunk)
        processSilence (equaliser, 1, 32);
    const auto reached = b.designedGain;
    EXPECT_NEAR (reached, 4.0 - 12.0 * 30 / 75.0, 1e-4);
    equaliser.setTarget (only (band (BandType::LowShelf, 200.0f, 2.0f)));
    for (int chunk = 0; chunk < 25; ++chunk)
        processSilence (equaliser, 1, 32);
    EXPECT_NEAR (b.designedGain, reached + (2.0 - reached) * 25 / 75.0, 1e-4);

    // Back to the old kind before the switch: the band glides back from where it got to.
    equaliser.setTarget (only (band (BandType::HighShelf, 5000.0f, 3.0f)));
    for (int chunk = 0; chunk < 10; ++chunk)
        processSilence (equaliser, 1, 32);
    EXPECT_EQ (b.phase, 2);
    equaliser.setTarget (only (band (BandType::LowShelf, 200.0f, 2.0f)));
    EXPECT_EQ (b.phase, 1);
    for (int chunk = 0; chunk < 75; ++chunk)
        processSilence (equaliser, 1, 32);
    EXPECT_EQ (b.current.type, BandType::LowShelf);
    EXPECT_EQ (b.designedGain, 2.0f);
}

TEST (FenloEqualiserGlide, ABandSwitchedOffGlidesOutThenLeavesTheSignalAlone)
{
    const auto rate = 48000.0;
    FenloEqualiser equaliser;
    prepareOn (equaliser, only (band (BandType::Bell, 1000.0f, -6.0f)), rate, 2);
    equaliser.setTarget (Bands {});
    EXPECT_FALSE (equaliser.isIdle());

    auto noise = makeBuffer (2, 75 * 32 + 4096, [] (int ch, int i) { return (float) std::sin (i * (0.37 + ch)) * 0.4f; });
    const auto input = noise;
    processInBlocks (equaliser, noise, 32);
    EXPECT_EQ (equaliser.bandState (2).current.type, BandType::Off);
    EXPECT_TRUE (equaliser.isIdle());
    EXPECT_EQ (countDifferences (noise, input, 75 * 32), 0);
    EXPECT_GT (countDifferences (noise, input), 0);
}

TEST (FenloEqualiserGlide, ChangesThatCannotBeHeardStartNoGlide)
{
    struct Case
    {
        const char* what;
        EqBand from, to;
    };
    auto shelf = band (BandType::LowShelf, 200.0f, 3.0f, 0.7f);
    auto shelfQ = shelf;
    shelfQ.q = 4.0f;
    auto pass = band (BandType::HighPass, 80.0f);
    auto passGain = pass;
    passGain.gainDb = 9.0f;
    auto bell = band (BandType::Bell, 900.0f, 3.0f);
    auto bellThreshold = bell; // not dynamic: the threshold is not heard
    bellThreshold.thresholdDb = -12.0f;
    auto shelfOwner = shelf;
    shelfOwner.owner = Owner::User;
    const Case cases[] = {
        { "a shelf's q", shelf, shelfQ },
        { "a high-pass's gain", pass, passGain },
        { "a static bell's threshold", bell, bellThreshold },
        { "an owner", shelf, shelfOwner },
    };
    for (const auto& c : cases)
    {
        FenloEqualiser equaliser;
        prepareOn (equaliser, only (c.from), 48000.0);
        equaliser.setTarget (only (c.to));
        EXPECT_EQ (equaliser.bandState (2).phase, 0) << c.what;
        EXPECT_EQ (equaliser.bandState (2).stepsLeft, 0) << c.what;
    }
}

TEST (FenloEqualiserDynamic, ADynamicBellCutsInProportionAboveItsThreshold)
{
    struct Case
    {
        const char* what;
        float leftDb, rightDb; // peak levels of a sine at the band's frequency
        double expectedDb;     // gain applied to both channels
        double toleranceDb;
        float amount;          // for display, once per chunk
    };
    const Case cases[] = {
        { "below the threshold", -40.0f, -40.0f, 0.0, 0.01, 0.0f },
        // 6 dB above of the 12: half the cut, a little less as the envelope ripples below the peak.
        { "halfway", -24.0f, -24.0f, -3.0, 0.35, 0.5f },
        { "12 dB or more above", -10.0f, -10.0f, -6.0, 0.01, 1.0f },
        { "the louder channel drives both", -10.0f, -40.0f, -6.0, 0.01, 1.0f },
    };

    for (const auto rate : sampleRates)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << " at " << rate << " Hz");
            FenloEqualiser equaliser;
            prepareOn (equaliser, only (dynamicBell (1000.0f, -6.0f, -30.0f)), rate, 2);
            EXPECT_EQ (equaliser.amountForDisplay (2), 0.0f); // a dynamic bell starts with amount 0

            const auto length = (int) rate;
            auto buffer = makeBuffer (2, length, [&] (int ch, int i) {
                return fromDb (ch == 0 ? c.leftDb : c.rightDb) * (float) std::sin (2.0 * std::numbers::pi * 1000.0 * i / rate);
            });
            const auto input = buffer;
            processInBlocks (equaliser, buffer, 512);

            const auto amount = equaliser.amountForDisplay (2);
            EXPECT_NEAR (amount, c.amount, 0.06f);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto measured = gainDb (buffer, input, ch, length / 2, 1000.0, rate);
                EXPECT_NEAR (measured, c.expectedDb, c.toleranceDb) << ch;
                EXPECT_NEAR (measured, -6.0 * amount, 0.02) << ch; // the cut is the amount's share of the gain
            }
        }
    }
}

TEST (FenloEqualiserDynamic, TheAmountFollowsTheLevelAndRedesignsTheBand)
{
    const auto rate = 48000.0;
    FenloEqualiser equaliser;
    prepareOn (equaliser, only (dynamicBell (2000.0f, 8.0f, -20.0f)), rate);
    const auto& b = equaliser.bandState (2);

    // Loud: full boost (2 ms attack); quiet again: back to nothing (80 ms release).
    auto loud = makeSine (1, (int) rate / 4, 2000.0, rate, 0.5f);
    processInBlocks (equaliser, loud, 256);
    EXPECT_EQ (b.dynamicAmount, 1.0);
    EXPECT_EQ (b.designedGain, 8.0f);

    auto quiet = makeSine (1, (int) rate, 2000.0, rate, 0.001f);
    processInBlocks (equaliser, quiet, 256);
    EXPECT_EQ (b.dynamicAmount, 0.0);
    EXPECT_NEAR (b.designedGain, 0.0f, FenloEqualiser::redesignToleranceDb); // redesigned until this close
    EXPECT_EQ (equaliser.amountForDisplay (2), 0.0f);
}

TEST (FenloEqualiser, IdleOnlyWhenEveryBandRestsWhereItChangesNothing)
{
    struct Case
    {
        const char* what;
        EqBand band;
        bool idle;
    };
    const Case cases[] = {
        { "eight Off bands", EqBand {}, true },
        { "a bell at 0.0005 dB", band (BandType::Bell, 1000.0f, 0.0005f), true },
        { "a shelf at -0.0009 dB", band (BandType::HighShelf, 4000.0f, -0.0009f), true },
        { "a bell at 0.002 dB", band (BandType::Bell, 1000.0f, 0.002f), false },
        { "a high-pass at 20 Hz", band (BandType::HighPass, 20.0f), false },
        { "a low-pass at 20 kHz", band (BandType::LowPass, 20000.0f), false },
    };
    for (const auto& c : cases)
    {
        FenloEqualiser equaliser;
        prepareOn (equaliser, only (c.band), 48000.0);
        EXPECT_EQ (equaliser.isIdle(), c.idle) << c.what;
    }

    // A bell coming in at 0 dB still glides, and is not idle until it rests.
    FenloEqualiser equaliser;
    prepareOn (equaliser, Bands {}, 48000.0);
    equaliser.setTarget (only (band (BandType::Bell, 1000.0f, 0.0f)));
    EXPECT_FALSE (equaliser.isIdle());
    for (int chunk = 0; chunk < 75; ++chunk)
        processSilence (equaliser, 1, 32);
    EXPECT_TRUE (equaliser.isIdle());
}

TEST (FenloEqualiser, ProcessingFlushesDenormalsToZero)
{
    const auto rate = 48000.0;
    Bands bands {};
    bands[0] = band (BandType::Bell, 1000.0f, 6.0f);
    bands[1] = dynamicBell (3000.0f, -4.0f, -50.0f);
    bands[2] = band (BandType::HighShelf, 6000.0f, 3.0f);

    // Denormal input reads as zero inside processing (the caller's mode is left as it was).
    FenloEqualiser equaliser;
    prepareOn (equaliser, bands, rate, 2);
    const auto callerMode = juce::FloatVectorOperations::areDenormalsDisabled();
    auto tiny = makeConstant (2, 512, 1.0e-40f);
    ASSERT_EQ (std::fpclassify (tiny.getSample (0, 0)), FP_SUBNORMAL);
    processInBlocks (equaliser, tiny, 512);
    EXPECT_EQ (juce::FloatVectorOperations::areDenormalsDisabled(), callerMode);
    EXPECT_EQ (tiny.getMagnitude (0, 512), 0.0f);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE (memoryIsClear (equaliser.bandState (b), 2)) << b;

    // An impulse decays into silence: the filter memory ends at exactly zero, never lingering
    // in the slow denormal range.
    juce::AudioBuffer<float> decay (2, (int) rate);
    decay.clear();
    decay.setSample (0, 0, 1.0f);
    decay.setSample (1, 0, -1.0f);
    processInBlocks (equaliser, decay, 512);
    EXPECT_GT (decay.getMagnitude (0, 64), 0.0f);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE (memoryIsClear (equaliser.bandState (b), 2)) << b;
    EXPECT_EQ (decay.getMagnitude (decay.getNumSamples() - 512, 512), 0.0f);
}

TEST (FenloEqualiser, ChannelsAreFilteredAloneAndUnusedOnesKeepTheirMemory)
{
    const auto rate = 69313.0;
    Bands bands {};
    bands[0] = band (BandType::HighPass, 60.0f, 0.0f, 1.0f, 18);
    bands[3] = band (BandType::Bell, 700.0f, -5.0f, 3.0f);
    bands[5] = band (BandType::HighShelf, 2500.0f, 6.0f);
    bands[7] = band (BandType::LowShelf, 150.0f, 4.0f);

    // Channels run in pairs; each comes out as it would alone, the lone third one too.
    const auto input = makeBuffer (3, 4096, [] (int ch, int i) { return 0.3f * (float) std::sin (i * 0.011 * (ch + 1) + ch); });
    FenloEqualiser three;
    prepareOn (three, bands, rate, 3);
    auto together = input;
    processInBlocks (three, together, 256);

    for (int ch = 0; ch < 3; ++ch)
    {
        FenloEqualiser mono;
        prepareOn (mono, bands, rate, 1);
        juce::AudioBuffer<float> alone (1, input.getNumSamples());
        alone.copyFrom (0, 0, input, ch, 0, input.getNumSamples());
        processInBlocks (mono, alone, 256);
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (alone.getSample (0, i), together.getSample (ch, i)) << ch << " " << i;
    }

    // Only channel 0 in a call of one channel: channel 1's memory stays as it was.
    bands[5] = dynamicBell (2500.0f, 6.0f, -30.0f);
    FenloEqualiser stereo;
    prepareOn (stereo, bands, rate, 2);
    auto two = makeBuffer (2, 1024, [] (int ch, int i) { return 0.3f * (float) std::sin (i * 0.05 + ch); });
    processInBlocks (stereo, two, 256);
    std::vector<std::pair<double, double>> before;
    for (int b = 0; b < 8; ++b)
        for (int s = 0; s < 2; ++s)
            before.push_back (stereo.bandState (b).filterStateOf (1, s));
    auto* first = two.getWritePointer (0);
    stereo.process (&first, 1, 256);
    size_t k = 0;
    for (int b = 0; b < 8; ++b)
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ (stereo.bandState (b).filterStateOf (1, s), before[k++]) << b << " " << s;
}

TEST (FenloEqualiser, UnusableValuesNeverReachTheFilter)
{
    FenloEqualiser equaliser;
    prepareOn (equaliser, only (band (BandType::Bell, 1000.0f, 6.0f)), 48000.0);
    auto nan = band (BandType::Bell, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    auto negative = band (BandType::HighPass, -5.0f);
    auto zero = band (BandType::LowPass, 0.0f);
    for (const auto& b : { nan, negative, zero, band (BandType::Bell, 1000.0f, 6.0f) })
    {
        equaliser.setTarget (only (b));
        auto tone = makeSine (1, 4 * 75 * 32, 1000.0, 48000.0, 0.5f);
        processInBlocks (equaliser, tone, 512);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (tone.getSample (0, i))) << i;
    }
    auto tone = makeSine (1, 48000, 1000.0, 48000.0, 0.5f);
    const auto input = tone;
    processInBlocks (equaliser, tone, 512);
    EXPECT_NEAR (gainDb (tone, input, 0, 24000, 1000.0, 48000.0), 6.0, 0.01);
}

TEST (FenloEqualiser, WarmedUpProcessingAllocatesNothing)
{
    Bands bands {};
    bands[0] = band (BandType::HighPass, 40.0f, 0.0f, 1.0f, 24);
    bands[1] = dynamicBell (300.0f, -6.0f, -40.0f);
    bands[4] = band (BandType::HighShelf, 8000.0f, 2.0f);
    FenloEqualiser equaliser;
    prepareOn (equaliser, bands, 48000.0, 3);
    auto block = makeBuffer (3, 512, [] (int ch, int i) { return 0.5f * (float) std::sin (i * 0.03 * (ch + 1)); });
    processInBlocks (equaliser, block, 512);

    auto changed = bands;
    changed[0].slopeDbOct = 12;
    changed[1].dynamic = false;
    changed[2] = band (BandType::LowPass, 12000.0f);
    changed[4].type = BandType::Bell;
    const test::ScopedAllocationCounter allocations;
    for (int i = 0; i < 20; ++i)
    {
        equaliser.setTarget (i < 10 ? changed : bands);
        equaliser.process (block.getArrayOfWritePointers(), 3, 512);
    }
    EXPECT_EQ (allocations.count(), 0);
}

} // namespace mxo

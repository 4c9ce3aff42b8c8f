/*
 * Checks a transient shaper by measuring the gain it applies, as the ratio of output to input in
 * dB, on hits, steps and exponential decays. The tests prepare a TransientShaper through prepareOn
 * and process a copy of the input in place. The steps and decays are chosen so that the expected
 * gain follows from the envelope time constants. Further tests cover bit-exact pass-through, one
 * gain shared by both channels, the fade on disabling and allocation-free processing.
 */
#include <mxo_dsp/TransientShaper.h>

#include "AllocationCounter.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    using namespace mxo::test;

    TransientSettings shaping (float attackPct, float sustainPct)
    {
        return { true, attackPct, sustainPct, Owner::Ai };
    }

    void prepareOn (TransientShaper& shaper, const TransientSettings& s, double rate, int channels = 2)
    {
        shaper.setTarget (s);
        shaper.prepare (rate, channels);
    }

    // Drum-like hits: a 180 Hz tone decaying over 60 ms, struck every 250 ms.
    juce::AudioBuffer<float> hits (double rate, double seconds, float amplitude)
    {
        // Time restarts at each multiple of period, so a hit begins at phase 0 with a sample of
        // exactly 0. Both channels get the same signal.
        const auto period = (int) (0.25 * rate);
        return makeBuffer (2, (int) (seconds * rate), [=] (int, int i) {
            const auto t = (i % period) / rate;
            return amplitude * (float) (std::exp (-t / 0.06) * std::sin (2.0 * std::numbers::pi * 180.0 * t));
        });
    }

    // The input sample must not be zero, because the gain is a plain division. Callers pick
    // positions after an onset or inside a hit for this reason.
    double gainDb (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int ch, int i)
    {
        return toDb (output.getSample (ch, i) / input.getSample (ch, i));
    }
} // namespace

TEST (TransientShaper, NeutralAmountsAndQuietSignalsLeaveTheInputBitIdentical)
{
    struct Case
    {
        const char* what;
        float attackPct, sustainPct, levelDb;
    };
    // The first case runs at full level and relies on zero amounts. The second sets both amounts
    // to 100 % and relies on the level: hits that start from -70 dB cannot lift the hold envelope
    // to -60 dB.
    const Case cases[] = {
        { "both amounts 0", 0.0f, 0.0f, 0.0f },
        { "hold envelope below -60 dB", 100.0f, 100.0f, -70.0f },
    };

    for (const auto rate : sampleRates)
        for (const auto& c : cases)
        {
            TransientShaper shaper;
            prepareOn (shaper, shaping (c.attackPct, c.sustainPct), rate);
            const auto input = hits (rate, 1.0, fromDb (c.levelDb));
            auto buffer = input;
            processInBlocks (shaper, buffer);
            EXPECT_EQ (countDifferences (buffer, input), 0) << c.what << " at " << rate << " Hz";
        }
}

TEST (TransientShaper, AttackAmountLiftsOrCutsTheOnsetByUpTo12dB)
{
    for (const auto rate : sampleRates)
        for (const auto sign : { 1.0, -1.0 })
        {
            SCOPED_TRACE (testing::Message() << "attack " << sign * 100.0 << " % at " << rate << " Hz");
            TransientShaper shaper;
            prepareOn (shaper, shaping ((float) sign * 100.0f, 0.0f), rate);
            const auto onset = (int) (0.1 * rate);
            // A step from silence to a constant level gives one clean attack and then a flat
            // sustain. Gain is read only from the onset on, as the samples before it are 0.
            const auto input = makeBuffer (2, (int) (0.5 * rate), [=] (int, int i) { return i < onset ? 0.0f : 0.5f; });
            auto buffer = input;
            processInBlocks (shaper, buffer);

            // Multiplying by sign turns a cut into a positive number, so one maximum serves both
            // directions. The slow envelope reaches a quarter of the step, 12 dB down, after 20 ms
            // * ln (4/3) = 5.75 ms, well inside the 20 ms searched.
            auto extreme = 0.0;
            for (int i = onset; i < onset + (int) (0.02 * rate); ++i)
                extreme = std::max (extreme, sign * gainDb (buffer, input, 0, i));

            // The target sits on its 12 dB limit for about 6 ms (until the 20 ms slow envelope
            // is within 12 dB of the level); the 1 ms gain smoothing gets to within 0.2 dB of it.
            EXPECT_GT (extreme, 11.8);
            EXPECT_LE (extreme, 12.0 + 1.0e-5);
            // By 0.3 s, 15 time constants of the slow envelope have passed and the attack term has
            // died away. Reading channel 1 also covers the channel that the loop above skips.
            EXPECT_NEAR (gainDb (buffer, input, 1, onset + (int) (0.3 * rate)), 0.0, 0.01) << "the sustain is left alone";
        }
}

TEST (TransientShaper, SustainAmountFollowsHowFarTheHoldEnvelopeTrailsADecay)
{
    // On an exponential decay x = rho^n, a follower e = L + c (e - L) settles at a constant
    // ratio e / L = (1 - c) / (1 - c / rho); hold (300 ms fall) over fast (50 ms fall) is then
    // the sustain term in dB.
    const auto decaySeconds = 1.0;
    for (const auto rate : sampleRates)
        for (const auto sign : { 1.0, -1.0 })
        {
            SCOPED_TRACE (testing::Message() << "sustain " << sign * 100.0 << " % at " << rate << " Hz");
            TransientShaper shaper;
            prepareOn (shaper, shaping (0.0f, (float) sign * 100.0f), rate);
            // The input falls by a factor of e per second, about 8.7 dB. After 4 s it is near -35
            // dB, still above the -60 dB level under which the shaper leaves the signal alone.
            const auto rho = std::exp (-1.0 / (decaySeconds * rate));
            const auto input = makeBuffer (2, (int) (4.0 * rate), [=] (int, int i) { return (float) std::pow (rho, i); });
            auto buffer = input;
            processInBlocks (shaper, buffer);

            // The settled ratio exists only if the follower falls faster than the signal, so
            // fallSeconds must stay below decaySeconds. Here trail (0.3) is about 1 / 0.7 = 1.43
            // and trail (0.05) about 1 / 0.95 = 1.05, so the expected gain is about 2.65 dB,
            // negated for a sustain of -100 %.
            const auto trail = [&] (double fallSeconds) {
                const auto c = std::exp (-1.0 / (fallSeconds * rate));
                return (1.0 - c) / (1.0 - c / rho);
            };
            // After 4 s the hold envelope's start-up is 2e-5 of its value away from the settled ratio.
            EXPECT_NEAR (gainDb (buffer, input, 0, buffer.getNumSamples() - 1), sign * toDb (trail (0.3) / trail (0.05)), 0.01);
        }
}

TEST (TransientShaper, BothChannelsGetTheSameGain)
{
    for (const auto rate : sampleRates)
    {
        TransientShaper shaper;
        prepareOn (shaper, shaping (100.0f, 50.0f), rate);
        const auto onset = (int) (0.2 * rate);
        // The right channel stays constant at 0.1 and has no onset of its own at 0.2 s, so a gain
        // jump there must come from the left. Being non-zero throughout, it can be divided by at
        // each sample.
        const auto input = makeBuffer (2, (int) (0.5 * rate), [=] (int ch, int i) {
            return ch == 1 ? 0.1f : (i < onset ? 0.0f : 0.5f);
        });
        auto buffer = input;
        processInBlocks (shaper, buffer);

        auto largestRightChange = 0.0;
        for (int i = onset; i < buffer.getNumSamples(); ++i)
        {
            const auto left = buffer.getSample (0, i) / input.getSample (0, i);
            const auto right = buffer.getSample (1, i) / input.getSample (1, i);
            // The tolerance scales with the gain, since rounding in the ratio grows with it.
            ASSERT_NEAR (left, right, 1.0e-6 * right) << "sample " << i << " at " << rate << " Hz";
            largestRightChange = std::max (largestRightChange, std::abs (toDb (right)));
        }
        EXPECT_GT (largestRightChange, 6.0) << "the left channel's attack moves the right channel too";
    }
}

TEST (TransientShaper, DisablingFadesOutIn20ms)
{
    for (const auto rate : sampleRates)
    {
        TransientShaper shaper;
        auto s = shaping (100.0f, 0.0f);
        prepareOn (shaper, s, rate);
        const auto input = hits (rate, 1.5, 0.5f);
        auto buffer = input;
        // One second is four whole hit periods, so the fade starts together with a hit, when the
        // attack boost is strongest.
        const auto offAt = (int) rate;
        processInBlocks (shaper, buffer, 64, 0, offAt);

        s.enabled = false;
        shaper.setTarget (s);
        processInBlocks (shaper, buffer, 64, offAt);

        // A hit starts as the fade begins: 1 ms into it the boost is still there, nearly whole.
        const auto intoHit = offAt + (int) (0.001 * rate);
        EXPECT_GT (std::abs (gainDb (buffer, input, 0, intoHit)), 1.0);

        const auto fadeLength = rampSamples (0.02, rate);
        EXPECT_TRUE (shaper.isFadedOut());
        EXPECT_EQ (countDifferences (buffer, input, offAt + fadeLength), 0) << rate << " Hz";
    }
}

TEST (TransientShaper, WarmedUpProcessingAllocatesNothing)
{
    TransientShaper shaper;
    prepareOn (shaper, shaping (50.0f, -50.0f), 48000.0);
    auto buffer = hits (48000.0, 0.1, 0.5f);
    processInBlocks (shaper, buffer, 512);

    ScopedAllocationCounter allocations;
    std::array<float*, 2> channels { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    for (int block = 0; block < 8; ++block)
    {
        // Changes both amounts before each block, with block 3 disabled. A block is 10.7 ms long,
        // so block 4 enables the shaper again while it is still fading out.
        auto s = shaping (10.0f * (float) block, -5.0f * (float) block);
        s.enabled = block != 3;
        shaper.setTarget (s);
        shaper.process (channels.data(), 2, 512);
    }
    EXPECT_EQ (allocations.count(), 0);
}

} // namespace mxo

/*
 * Checks a mid/side stereo width processor against signals whose result can be worked out by hand.
 * The signal tests set up a StereoWidth through prepareOn, run it in place over a copy of the
 * input with processInBlocks, and compare the copy with the untouched input. sideOf and midOf
 * split the result back into its two parts, so that a change to the side can be told apart from a
 * change to the mid. The last test calls process directly and counts heap allocations instead of
 * looking at samples.
 */
#include <mxo_dsp/StereoWidth.h>

#include "AllocationCounter.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    using namespace mxo::test;

    // A monoBelowHz of 0 turns the mono-below filter off, so tests that leave it out see the plain
    // width scaling alone.
    WidthSettings widening (float widthPct, float monoBelowHz = 0.0f)
    {
        return { true, widthPct, monoBelowHz, Owner::Ai };
    }

    // The target goes in before prepare, so processing starts out at these settings. The tests
    // compare from sample 0 and would fail on a glide from other values.
    void prepareOn (StereoWidth& width, const WidthSettings& s, double rate, int channels = 2)
    {
        width.setTarget (s);
        width.prepare (rate, channels);
    }

    // Left and right of unequal level and frequency: both a mid and a side signal.
    juce::AudioBuffer<float> stereoMix (double rate, int samples)
    {
        // The 1 radian offset on the right channel's 97 Hz tone keeps the side from being zero at
        // sample 0: left is 0 and right is 0.2 * sin (1) = 0.168, a side of -0.084. The fade test
        // measures that very sample.
        return makeBuffer (2, samples, [rate] (int ch, int i) {
            const auto t = i / rate;
            return ch == 0 ? (float) (0.6 * std::sin (2.0 * std::numbers::pi * 440.0 * t) + 0.2 * std::sin (2.0 * std::numbers::pi * 97.0 * t))
                           : (float) (0.3 * std::sin (2.0 * std::numbers::pi * 660.0 * t) + 0.2 * std::sin (2.0 * std::numbers::pi * 97.0 * t + 1.0));
        });
    }

    // A buffer of mid + side and mid - side, with mid and side sines at their own frequencies.
    juce::AudioBuffer<float> midAndSide (double rate, int samples, double midHz, double sideHz)
    {
        return makeBuffer (2, samples, [=] (int ch, int i) {
            const auto mid = 0.4 * std::sin (2.0 * std::numbers::pi * midHz * i / rate);
            const auto side = 0.4 * std::sin (2.0 * std::numbers::pi * sideHz * i / rate);
            return (float) (ch == 0 ? mid + side : mid - side);
        });
    }

    // Halving the difference undoes left = mid + side, right = mid - side, so a side sine written
    // at 0.4 by midAndSide reads back as 0.4. The buffer must have two channels.
    std::vector<float> sideOf (const juce::AudioBuffer<float>& b)
    {
        std::vector<float> side ((size_t) b.getNumSamples());
        for (int i = 0; i < b.getNumSamples(); ++i)
            side[(size_t) i] = (b.getSample (0, i) - b.getSample (1, i)) / 2.0f;
        return side;
    }

    std::vector<float> midOf (const juce::AudioBuffer<float>& b)
    {
        std::vector<float> mid ((size_t) b.getNumSamples());
        for (int i = 0; i < b.getNumSamples(); ++i)
            mid[(size_t) i] = (b.getSample (0, i) + b.getSample (1, i)) / 2.0f;
        return mid;
    }
} // namespace

TEST (StereoWidth, WidthScalesTheSideSignal)
{
    for (const auto rate : sampleRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto input = stereoMix (rate, (int) rate / 2);
        // Builds a new StereoWidth and a new copy of the input on each call, so no filter or ramp
        // state carries over from one width to the next.
        const auto widened = [&] (float widthPct) {
            StereoWidth width;
            prepareOn (width, widening (widthPct), rate);
            auto buffer = input;
            processInBlocks (width, buffer);
            return buffer;
        };

        const auto mono = widened (0.0f);
        // Exact equality can be asked for here: with the side scaled to 0, both channels are the
        // same mid value.
        for (int i = 0; i < mono.getNumSamples(); ++i)
            ASSERT_EQ (mono.getSample (0, i), mono.getSample (1, i)) << "0 %: left equals right at sample " << i;

        EXPECT_EQ (countDifferences (widened (100.0f), input), 0) << "100 % with mono-below off changes nothing";

        const auto doubled = widened (200.0f);
        const auto side = sideOf (input);
        const auto doubledSide = sideOf (doubled);
        const auto mid = midOf (input);
        const auto doubledMid = midOf (doubled);
        // Left 0.6 and right 0.2 have mid 0.4 and side 0.2; at 200 % they become 0.8 and 0.0,
        // which doubles the side to 0.4 and leaves the mid at 0.4.
        for (size_t i = 0; i < side.size(); ++i)
        {
            // Float rounding of left and right, about 1e-7 of full scale each.
            ASSERT_NEAR (doubledSide[i], 2.0f * side[i], 1.0e-6f) << "200 %: double side at sample " << i;
            ASSERT_NEAR (doubledMid[i], mid[i], 1.0e-6f) << "200 %: same mid at sample " << i;
        }
    }
}

TEST (StereoWidth, MonoBelowTakesTheSideOutUnderTheCrossover)
{
    // Two bilinear Butterworth high-pass sections at fc: |H|^2 = t^4 / (t^4 + K^4) each, with
    // t = tan (pi f / rate) and K = tan (pi fc / rate); 6 dB down at the crossover itself.
    const auto crossover = 120.0;
    for (const auto rate : sampleRates)
        for (const auto sideHz : { 40.0, 120.0, 1000.0 })
        {
            SCOPED_TRACE (testing::Message() << "side at " << sideHz << " Hz, " << rate << " Hz");
            // The mid tone lies below the crossover on purpose. If the filter also ran on the mid,
            // 73 Hz would drop by about 18 dB and the last check would fail.
            const auto midHz = 73.0;
            const auto input = midAndSide (rate, 3 * (int) rate, midHz, sideHz);
            StereoWidth width;
            prepareOn (width, widening (100.0f, (float) crossover), rate);
            auto output = input;
            processInBlocks (width, output);

            const auto start = (int) rate; // the filter has long settled after 1 s
            // Two seconds hold a whole number of periods of each tone, for example 146 at 73 Hz,
            // and end exactly at the end of the 3 s buffer.
            const auto length = 2 * (int) rate;
            const auto side = sideOf (output);
            const auto mid = midOf (output);
            const auto t = std::pow (std::tan (std::numbers::pi * sideHz / rate), 4.0);
            const auto k = std::pow (std::tan (std::numbers::pi * crossover / rate), 4.0);
            // t / (t + k) is the power gain of one section, and the factor 2 stands for the two in
            // series. At 120 Hz t equals k, giving 20 * log10 (1/2) = -6.02 dB; at 40 Hz the ratio
            // is about 1/82, or -38 dB; at 1000 Hz the loss is about 0.002 dB.
            const auto expectedDb = 2.0 * 10.0 * std::log10 (t / (t + k));

            // Whole periods of the projection leave under 0.01 dB of leakage.
            EXPECT_NEAR (toDb (amplitudeAt (side.data(), start, length, sideHz, rate) / 0.4), expectedDb, 0.02);
            EXPECT_NEAR (toDb (amplitudeAt (mid.data(), start, length, midHz, rate) / 0.4), 0.0, 0.01) << "the mid is untouched";
        }
}

TEST (StereoWidth, OneChannelIsNeverTouched)
{
    for (const auto rate : sampleRates)
    {
        StereoWidth monoTrack;
        // These settings would collapse a stereo signal to mono, so an unchanged buffer shows that
        // the channel count alone causes the bypass.
        prepareOn (monoTrack, widening (0.0f, 200.0f), rate, 1);
        const auto input = makeSine (1, 4096, 440.0, rate, 0.5f);
        auto buffer = input;
        processInBlocks (monoTrack, buffer);
        EXPECT_EQ (countDifferences (buffer, input), 0);

        StereoWidth stereo;
        prepareOn (stereo, widening (0.0f, 200.0f), rate, 2);
        processInBlocks (stereo, buffer);
        EXPECT_EQ (countDifferences (buffer, input), 0) << "a one-channel sub-block on a stereo module";
    }
}

TEST (StereoWidth, EnablingFadesInFromTheInputAndDisablingFadesBack)
{
    for (const auto rate : sampleRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto fadeLength = rampSamples (0.02, rate);
        auto s = widening (0.0f);
        // Preparing while disabled makes the module start fully faded out, so the later enable has
        // a complete fade to run.
        s.enabled = false;
        StereoWidth width;
        prepareOn (width, s, rate);

        const auto input = stereoMix (rate, 4 * fadeLength);
        auto output = input;
        s.enabled = true;
        width.setTarget (s);
        processInBlocks (width, output, 64, 0, 2 * fadeLength);

        // The width is at 0 % from the first sample (no glide); the fade alone brings it in.
        const auto firstSide = (output.getSample (0, 0) - output.getSample (1, 0)) / 2.0f;
        const auto inputSide = (input.getSample (0, 0) - input.getSample (1, 0)) / 2.0f;
        // Sample i of the fade carries (i + 1) / N of the processed signal. At 0 % that signal has
        // no side, so sample 0 keeps 1 - 1/N of the input's side. Sample N - 1 is already fully
        // processed, hence the start of the loop below.
        EXPECT_NEAR (firstSide, inputSide * (1.0f - 1.0f / (float) fadeLength), 1.0e-6f);
        for (int i = fadeLength - 1; i < 2 * fadeLength; ++i)
            ASSERT_EQ (output.getSample (0, i), output.getSample (1, i)) << "mono after the fade, sample " << i;

        s.enabled = false;
        width.setTarget (s);
        // The second half of output still holds raw input, since the first call stopped at 2 *
        // fadeLength. The fade back starts there and is over by 3 * fadeLength, where the
        // comparison begins.
        processInBlocks (width, output, 64, 2 * fadeLength);
        EXPECT_TRUE (width.isFadedOut());
        EXPECT_EQ (countDifferences (output, input, 3 * fadeLength), 0) << "back to the input after the fade";
    }
}

TEST (StereoWidth, WarmedUpProcessingAllocatesNothing)
{
    StereoWidth width;
    prepareOn (width, widening (150.0f, 120.0f), 48000.0);
    auto buffer = stereoMix (48000.0, 4096);
    processInBlocks (width, buffer, 512);

    // Counting starts after the warm-up run, so anything allocated by prepare or the first blocks
    // is left out.
    ScopedAllocationCounter allocations;
    std::array<float*, 2> channels { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    for (int block = 0; block < 8; ++block)
    {
        // Moves the width from 0 to 175 % and switches mono-below on and off between blocks. Block
        // 5 disables the module; 512 samples last 10.7 ms, so block 6 enables it again in the
        // middle of the 20 ms fade.
        auto s = widening (25.0f * (float) block, block % 2 == 0 ? 60.0f + 40.0f * (float) block : 0.0f);
        s.enabled = block != 5;
        width.setTarget (s);
        width.process (channels.data(), 2, 512);
    }
    EXPECT_EQ (allocations.count(), 0);
}

} // namespace mxo

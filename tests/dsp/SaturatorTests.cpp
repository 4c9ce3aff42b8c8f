#include <mxo_dsp/Saturator.h>

#include "AllocationCounter.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

#include <complex>

namespace mxo
{
namespace
{
    using namespace mxo::test;

    constexpr SaturationCharacter characters[] = { SaturationCharacter::Tape, SaturationCharacter::Tube, SaturationCharacter::Clip };

    SaturationSettings saturating (SaturationCharacter character, float driveDb, float tonePct = 0.0f, float mixPct = 100.0f)
    {
        return { true, character, driveDb, tonePct, mixPct, Owner::Ai };
    }

    void prepareOn (Saturator& saturator, const SaturationSettings& s, double rate)
    {
        saturator.setTarget (s);
        saturator.prepare (rate, 2);
    }

    juce::AudioBuffer<float> saturated (const SaturationSettings& s, double rate, juce::AudioBuffer<float> buffer)
    {
        Saturator saturator;
        prepareOn (saturator, s, rate);
        processInBlocks (saturator, buffer);
        return buffer;
    }

    float largestStep (const juce::AudioBuffer<float>& buffer, int start, int end)
    {
        auto largest = 0.0f;
        for (int i = std::max (start, 1); i < end; ++i)
            largest = std::max (largest, std::abs (buffer.getSample (0, i) - buffer.getSample (0, i - 1)));
        return largest;
    }
} // namespace

TEST (Saturator, CurvesMapKnownPoints)
{
    struct Case
    {
        SaturationCharacter character;
        double input, output, tolerance;
    };
    const Case cases[] = {
        { SaturationCharacter::Clip, 1.0, 2.0 / 3.0, 1.0e-12 },
        { SaturationCharacter::Clip, 2.0, 2.0 / 3.0, 1.0e-12 },
        { SaturationCharacter::Clip, -3.0, -2.0 / 3.0, 1.0e-12 },
        { SaturationCharacter::Clip, 0.5, 0.4583, 5.0e-5 },   // figures given to four places
        { SaturationCharacter::Tape, 0.5, 0.4621, 5.0e-5 },
        { SaturationCharacter::Tube, 0.0, 0.0, 1.0e-15 },
        { SaturationCharacter::Tube, 20.0, 0.748, 5.0e-4 },   // asymmetric ceilings (1 -+ tanh 0.35) / (1 - tanh^2 0.35)
        { SaturationCharacter::Tube, -20.0, -1.507, 5.0e-4 },
        { static_cast<SaturationCharacter> (7), 0.9, 0.9, 0.0 }, // an unknown character adds nothing
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Saturator::curve (c.character, c.input), c.output, c.tolerance)
            << "character " << (int) c.character << " at " << c.input;
}

TEST (Saturator, AntiderivativesDifferentiateToTheDistortion)
{
    // A central difference over +-1e-4 is exact to about 1e-9 for these smooth functions.
    const double h = 1.0e-4;
    for (const auto character : characters)
        for (const auto u : { -3.0, -1.2, -0.4, 0.1, 0.7, 1.5, 4.0 })
        {
            const auto slope = (Saturator::curveAntiderivative (character, u + h) - Saturator::curveAntiderivative (character, u - h)) / (2.0 * h);
            EXPECT_NEAR (slope, Saturator::curve (character, u) - u, 1.0e-7) << "character " << (int) character << " at " << u;
        }
}

TEST (Saturator, MixZeroLeavesTheInputBitIdentical)
{
    for (const auto rate : sampleRates)
        for (const auto character : characters)
        {
            const auto input = makeTwoTones ((int) rate / 2, rate, 0.9f);
            const auto output = saturated (saturating (character, 36.0f, 50.0f, 0.0f), rate, input);
            EXPECT_EQ (countDifferences (output, input), 0) << "character " << (int) character << " at " << rate << " Hz";
        }
}

TEST (Saturator, DriveSquashesLoudSignalsAndKeepsQuietOnesAtUnityGain)
{
    for (const auto rate : sampleRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto length = (int) rate;
        const auto half = length / 2;

        {
            // tanh u - u is -u^3 / 3: 3.3e-7 at u = 0.01.
            const auto input = makeSine (2, length, 1000.0, rate, fromDb (-40.0));
            auto output = saturated (saturating (SaturationCharacter::Tape, 0.0f), rate, input);
            output.addFrom (0, 0, input, 0, 0, length, -1.0f);
            EXPECT_LT (output.getMagnitude (0, 0, length), 1.0e-6) << "-40 dBFS at drive 0 dB passes practically unchanged";
        }
        {
            // The distortion is evaluated over the last sample step: half a step's worth of the
            // dry slope (under 0.005 at 1 kHz) separates the output from tanh at its peak.
            const auto output = saturated (saturating (SaturationCharacter::Tape, 0.0f), rate, makeSine (2, length, 1000.0, rate, 1.0f));
            EXPECT_NEAR (output.getMagnitude (0, half, length - half), std::tanh (1.0), 0.01) << "full scale is rounded towards tanh";
        }
        {
            // At the input's peaks the output is f(D) / D = 1 / 63, shifted by the 10 Hz DC
            // blocker's phase at 400 Hz and by the half-sample lag of the distortion, together
            // under 0.002.
            const auto input = makeSine (2, length, 400.0, rate, 1.0f);
            const auto output = saturated (saturating (SaturationCharacter::Tape, 36.0f), rate, input);
            int peaks = 0;
            for (int i = half; i < length; ++i)
                if (std::abs (input.getSample (0, i)) > 0.9999f)
                {
                    ++peaks;
                    EXPECT_NEAR (std::abs (output.getSample (0, i)), 1.0 / fromDb (36.0), 0.003) << "sample " << i;
                }
            EXPECT_GT (peaks, 100);
        }
        {
            // The cubic term still takes 0.009 dB off the fundamental at u = 0.063.
            const auto input = makeSine (2, length, 1000.0, rate, fromDb (-60.0));
            const auto output = saturated (saturating (SaturationCharacter::Tape, 36.0f), rate, input);
            const auto in = amplitudeAt (input.getReadPointer (0), half, half, 1000.0, rate);
            const auto out = amplitudeAt (output.getReadPointer (0), half, half, 1000.0, rate);
            EXPECT_NEAR (toDb (out / in), 0.0, 0.02) << "-60 dBFS at drive 36 dB keeps its level";
        }
    }
}

TEST (Saturator, ConstantInputComesOutUnchangedOnceTheDcBlockerSettles)
{
    for (const auto rate : sampleRates)
        for (const auto character : characters)
        {
            const auto input = makeConstant (2, (int) rate, 0.5f);
            const auto output = saturated (saturating (character, 12.0f), rate, input);
            const auto last = output.getNumSamples() - 1;
            EXPECT_GT (std::abs (output.getSample (0, 0) - 0.5f), 0.01f) << "the step at the start is saturated";
            // The 10 Hz blocker's time constant is 16 ms: after 1 s nothing of the step is left.
            EXPECT_NEAR (output.getSample (0, last), 0.5f, 1.0e-6f) << "character " << (int) character << " at " << rate << " Hz";
        }
}

TEST (Saturator, StartsFromSilenceWithoutAJump)
{
    // Memory starts as after silence, so the first steps of a quiet signal add next to nothing,
    // even when the signal starts away from 0 (a cosine).
    for (const auto rate : sampleRates)
        for (const auto character : characters)
        {
            const auto input = makeBuffer (2, 256, [rate] (int, int i) {
                return fromDb (-60.0) * (float) std::cos (2.0 * std::numbers::pi * 1000.0 * i / rate);
            });
            auto output = saturated (saturating (character, 0.0f), rate, input);
            output.addFrom (0, 0, input, 0, 0, 256, -1.0f);
            EXPECT_LT (output.getMagnitude (0, 0, 256), 1.0e-6f) << "character " << (int) character << " at " << rate << " Hz";
        }
}

TEST (Saturator, ToneSplitsTheDistortionAt2500Hz)
{
    // The third harmonic of the distortion, tone -100 % and +100 % against 0 %: the one-pole
    // low-pass and its complement, doubled.
    for (const auto rate : sampleRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto fundamental = rate / 240.0; // measured over whole periods, where the projection is exact
        const auto input = makeSine (2, (int) rate, fundamental, rate, 0.5f);
        const auto thirdHarmonic = [&] (float tonePct) {
            auto output = saturated (saturating (SaturationCharacter::Tape, 12.0f, tonePct), rate, input);
            output.addFrom (0, 0, input, 0, 0, output.getNumSamples(), -1.0f);
            const auto length = 240 * (output.getNumSamples() / 480);
            return amplitudeAt (output.getReadPointer (0), output.getNumSamples() - length, length, 3.0 * fundamental, rate);
        };

        const auto c = std::exp (-2.0 * std::numbers::pi * 2500.0 / rate);
        const auto z = std::polar (1.0, -2.0 * std::numbers::pi * 3.0 * fundamental / rate);
        const auto lowPass = (1.0 - c) / (1.0 - c * z);
        const auto neutral = thirdHarmonic (0.0f);
        EXPECT_NEAR (toDb (thirdHarmonic (-100.0f) / neutral), toDb (2.0 * std::abs (lowPass)), 0.01);
        EXPECT_NEAR (toDb (thirdHarmonic (100.0f) / neutral), toDb (2.0 * std::abs (1.0 - lowPass)), 0.01);
    }
}

TEST (Saturator, ChangingTheCharacterFadesOutSwitchesAndFadesBackInWithoutAClick)
{
    for (const auto rate : sampleRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        constexpr int block = 64;
        Saturator saturator;
        auto s = saturating (SaturationCharacter::Tape, 12.0f);
        prepareOn (saturator, s, rate);
        const auto input = makeSine (2, (int) rate, 1000.0, rate, 0.5f);
        auto output = input;
        const auto changeAt = block * (int) (0.5 * rate / block);
        processInBlocks (saturator, output, block, 0, changeAt);

        s.character = SaturationCharacter::Tube;
        saturator.setTarget (s);
        processInBlocks (saturator, output, block, changeAt);

        // The fade rests at 0 after one ramp; the switch happens at the start of the next block.
        const auto fadeLength = rampSamples (0.02, rate);
        const auto switchAt = changeAt + block * ((fadeLength + block - 1) / block);
        for (int i = changeAt + fadeLength; i < switchAt; ++i)
            ASSERT_EQ (output.getSample (0, i), input.getSample (0, i)) << "faded out at sample " << i;

        // From then on it runs as a tube saturator that started at the switch with fresh memory.
        auto fresh = input;
        Saturator tube;
        prepareOn (tube, s, rate);
        processInBlocks (tube, fresh, block, switchAt);
        EXPECT_EQ (countDifferences (output, fresh, switchAt + fadeLength), 0);
        EXPECT_EQ (saturator.getCharacterInUse(), SaturationCharacter::Tube);
        EXPECT_LT ((switchAt + fadeLength - changeAt) / rate, 0.045);

        // No click: through the change the output steps no further than either curve does at rest
        // (the tube's slope reaches 1.13 below 0, so it steps further than the sine itself).
        const auto atRest = std::max (largestStep (output, 0, changeAt), largestStep (fresh, switchAt + fadeLength, fresh.getNumSamples()));
        EXPECT_LE (largestStep (output, changeAt, switchAt + fadeLength), 1.05f * atRest);
    }
}

TEST (Saturator, ResetCompletesACharacterChangeAtOnce)
{
    const auto rate = sampleRates[1];
    const auto input = makeSine (2, 4096, 1000.0, rate, 0.5f);
    Saturator saturator;
    auto s = saturating (SaturationCharacter::Tape, 12.0f);
    prepareOn (saturator, s, rate);
    auto warm = input;
    processInBlocks (saturator, warm);

    s.character = SaturationCharacter::Clip;
    saturator.setTarget (s);
    saturator.reset();
    auto output = input;
    processInBlocks (saturator, output);
    EXPECT_EQ (countDifferences (output, saturated (s, rate, input)), 0);
}

TEST (Saturator, WarmedUpProcessingAllocatesNothing)
{
    Saturator saturator;
    prepareOn (saturator, saturating (SaturationCharacter::Tape, 12.0f), 48000.0);
    auto buffer = makeSine (2, 4096, 440.0, 48000.0, 0.5f);
    processInBlocks (saturator, buffer, 512);

    ScopedAllocationCounter allocations;
    std::array<float*, 2> channels { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    for (int block = 0; block < 16; ++block)
    {
        auto s = saturating (characters[(block / 4) % 3], 3.0f * (float) block, -50.0f + 5.0f * (float) block);
        s.enabled = block != 9;
        saturator.setTarget (s);
        saturator.process (channels.data(), 2, 512);
    }
    EXPECT_EQ (allocations.count(), 0);
}

} // namespace mxo

// The equaliser's passes run with AVX2 where the processor has it (its sections skewed by a sample
// each, up to six a pass) and with the baseline's vectors elsewhere: both must leave the same
// samples and the same band states, or a session would sound different from machine to machine.
#include "../../mxo_dsp/src/VectorDispatch.h"

#include <mxo_dsp/FenloEqualiser.h>

#include "EqTestBands.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace mxo
{
namespace
{
    using namespace mxo::test;
    using Bands = std::array<EqBand, 8>;

    // Tones at the bells' frequencies that swell through their thresholds, a little different on
    // every channel, over a little noise.
    juce::AudioBuffer<float> swellingTones (int channels, int samples, double rate)
    {
        juce::Random random (11);
        const double tones[] = { 250.0, 900.0, 1200.0, 3500.0 };
        return makeBuffer (channels, samples, [&] (int ch, int i) {
            const auto t = i / rate;
            auto x = 0.01 * (random.nextFloat() * 2.0f - 1.0f);
            for (size_t k = 0; k < std::size (tones); ++k)
            {
                const auto swell = 0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * (6.0 + (double) k) * t + ch);
                x += 0.15 * swell * std::sin (2.0 * std::numbers::pi * tones[k] * t);
            }
            return (float) x;
        });
    }

    struct Run
    {
        juce::AudioBuffer<float> samples;
        std::unique_ptr<FenloEqualiser> equaliser;
    };

    // Half the signal on the first bands, the rest after switching to the second: glides, and a
    // bell changing its dynamic mode, happen in the second half.
    Run runOn (const Bands& first, const Bands& second, double rate, int channels, int blockSize)
    {
        const auto length = 4800;
        Run run { swellingTones (channels, length, rate), std::make_unique<FenloEqualiser>() };
        run.equaliser->prepare (rate, channels);
        run.equaliser->setTarget (first);
        run.equaliser->reset();
        processInBlocks (*run.equaliser, run.samples, blockSize, 0, length / 2);
        run.equaliser->setTarget (second);
        processInBlocks (*run.equaliser, run.samples, blockSize, length / 2, length / 2);
        return run;
    }

    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }

    // Equal values: an exact zero of a detector's memory may carry either sign.
    bool sameMemory (const std::vector<FenloEqualiser::SectionMemory>& a, const std::vector<FenloEqualiser::SectionMemory>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t k = 0; k < a.size(); ++k)
            for (int lane = 0; lane < 2; ++lane)
                if (a[k].s1[lane] != b[k].s1[lane] || a[k].s2[lane] != b[k].s2[lane])
                    return false;
        return true;
    }

    struct AllowWide
    {
        ~AllowWide() { detail::allowWideVectors (true); }
    };

    // Every dynamic bell after a single section, as the benchmark sets them.
    Bands allBellsDynamic()
    {
        return { band (BandType::HighPass, 40.0f, 0.0f, 1.0f, 24), band (BandType::LowShelf, 120.0f, 3.0f),
                 dynamicBell (250.0f, -4.0f, -30.0f, 1.5f),          dynamicBell (900.0f, 2.5f, -30.0f, 0.8f),
                 dynamicBell (1200.0f, -3.0f, -30.0f, 2.0f),         dynamicBell (3500.0f, 4.0f, -30.0f),
                 dynamicBell (7000.0f, -5.0f, -30.0f, 3.0f),         band (BandType::HighShelf, 10000.0f, -2.0f) };
    }

    // A dynamic bell with nothing before it, one after a run long enough for two groups of
    // sections, and one after a single static section.
    Bands mixedRuns()
    {
        return { dynamicBell (900.0f, -6.0f, -24.0f, 2.0f), band (BandType::HighPass, 30.0f, 0.0f, 1.0f, 24),
                 band (BandType::LowShelf, 150.0f, 3.0f),    band (BandType::Bell, 600.0f, 2.0f),
                 band (BandType::Bell, 2000.0f, -3.0f, 3.0f), band (BandType::LowPass, 16000.0f, 0.0f, 1.0f, 18),
                 dynamicBell (1200.0f, 4.0f, -30.0f),        dynamicBell (250.0f, 5.0f, -20.0f, 0.7f) };
    }

    // Runs long enough for groups of five and six sections, a dynamic bell after eleven.
    Bands longRuns()
    {
        return { band (BandType::HighPass, 30.0f, 0.0f, 1.0f, 24), band (BandType::HighPass, 25.0f, 0.0f, 1.0f, 18),
                 band (BandType::LowShelf, 150.0f, 3.0f),          band (BandType::Bell, 600.0f, 2.0f),
                 band (BandType::LowPass, 18000.0f, 0.0f, 1.0f, 24), band (BandType::LowPass, 19000.0f, 0.0f, 1.0f, 18),
                 band (BandType::HighShelf, 8000.0f, -2.0f),       dynamicBell (1200.0f, 4.0f, -30.0f) };
    }
} // namespace

TEST (FenloEqualiserWide, WideAndBaselinePassesLeaveTheSameSamplesAndStates)
{
    if (! detail::wideVectorsInUse())
        GTEST_SKIP() << "this processor has only the baseline's vectors";

    auto gliding = allBellsDynamic();
    gliding[2].freqHz = 400.0f;
    gliding[4].gainDb = -8.0f;
    gliding[5].thresholdDb = -40.0f;
    gliding[6].dynamic = false; // glides out, switches, glides in static

    auto switching = mixedRuns();
    switching[0].q = 4.0f;
    switching[3].dynamic = true; // the static bell becomes dynamic
    switching[3].thresholdDb = -30.0f;
    switching[6].type = BandType::Off;
    switching[7].freqHz = 3500.0f;

    auto staticOnly = mixedRuns();
    for (auto& b : staticOnly)
        b.dynamic = false;
    auto staticGliding = staticOnly;
    staticGliding[1].freqHz = 80.0f;
    staticGliding[4].gainDb = 6.0f;

    auto longGliding = longRuns();
    longGliding[3].dynamic = true; // switches, so that one run is cut in two
    longGliding[3].thresholdDb = -40.0f;
    longGliding[7].thresholdDb = -36.0f;

    const struct
    {
        const char* name;
        Bands first, second;
        bool detects;
    } cases[] = {
        { "all bells dynamic, gliding", allBellsDynamic(), gliding, true },
        { "mixed runs, modes switching", mixedRuns(), switching, true },
        { "static bands, gliding", staticOnly, staticGliding, false },
        { "long runs, a static bell turning dynamic", longRuns(), longGliding, true },
    };

    const AllowWide restore;
    for (const auto& c : cases)
    {
        for (const auto rate : sampleRates)
        {
            for (const auto channels : { 1, 2, 3 })
            {
                for (const auto blockSize : { 1, 2, 3, 31, 33, 100 })
                {
                    SCOPED_TRACE (testing::Message() << c.name << ", " << rate << " Hz, " << channels
                                                     << " channels in blocks of " << blockSize);
                    detail::allowWideVectors (false);
                    const auto baseline = runOn (c.first, c.second, rate, channels, blockSize);
                    detail::allowWideVectors (true);
                    const auto wide = runOn (c.first, c.second, rate, channels, blockSize);

                    EXPECT_TRUE (sameSamples (baseline.samples, wide.samples));
                    EXPECT_FALSE (sameSamples (baseline.samples, swellingTones (channels, 4800, rate)))
                        << "the equaliser did nothing";

                    auto anyDynamic = false;
                    for (int i = 0; i < FenloEqualiser::numBands; ++i)
                    {
                        const auto& a = baseline.equaliser->bandState (i);
                        const auto& b = wide.equaliser->bandState (i);
                        EXPECT_EQ (a.envelope, b.envelope) << i;
                        EXPECT_EQ (a.dynamicAmount, b.dynamicAmount) << i;
                        EXPECT_EQ (a.designedGain, b.designedGain) << i;
                        EXPECT_TRUE (sameMemory (a.filterMemory, b.filterMemory)) << i;
                        EXPECT_TRUE (sameMemory (a.detectorMemory, b.detectorMemory)) << i;
                        anyDynamic = anyDynamic || a.dynamicAmount > 0.0;
                    }
                    EXPECT_EQ (anyDynamic, c.detects) << "a bell's level should cross its threshold";
                }
            }
        }
    }
}

} // namespace mxo

// The equaliser's passes run with AVX2 where the processor has it (its sections skewed by a sample
// each, up to six a pass; a stereo block at rest section by section, two chunks to a register)
// and with the baseline's vectors elsewhere, and a block at rest goes through its runs on
// diagonals of chunks instead of chunk by chunk: every way must leave the same samples and the
// same band states, or a session would sound different from machine to machine or from one
// buffer size to another.
#include "../../mxo_dsp/src/VectorDispatch.h"

#include <mxo_dsp/FenloEqualiser.h>

#include "EqTestBands.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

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

    // Hands the equaliser each block a chunk at a time, as calls of their own: the chunks are
    // the same (they count from the start of a call), the block never runs as a whole.
    struct ChunkByChunk
    {
        FenloEqualiser& equaliser;

        void process (float* const* channels, int numChannels, int numSamples) noexcept
        {
            std::array<float*, 3> chunk {};
            for (int start = 0; start < numSamples; start += FenloEqualiser::chunkLength)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    chunk[(size_t) ch] = channels[ch] + start;
                equaliser.process (chunk.data(), numChannels, std::min (FenloEqualiser::chunkLength, numSamples - start));
            }
        }
    };

    // Half the signal on the first bands, the rest after switching to the second: glides, and a
    // bell changing its dynamic mode, happen in the second half, and the bands come to rest again.
    Run runOn (const Bands& first, const Bands& second, double rate, int channels, int blockSize, bool byChunks = false,
               int length = 4800)
    {
        Run run { swellingTones (channels, length, rate), std::make_unique<FenloEqualiser>() };
        run.equaliser->prepare (rate, channels);
        run.equaliser->setTarget (first);
        run.equaliser->reset();
        ChunkByChunk chunks { *run.equaliser };
        const auto process = [&] (int start) {
            if (byChunks)
                processInBlocks (chunks, run.samples, blockSize, start, length / 2);
            else
                processInBlocks (*run.equaliser, run.samples, blockSize, start, length / 2);
        };
        process (0);
        run.equaliser->setTarget (second);
        process (length / 2);
        return run;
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

    // The two runs' samples and every band's state are the same.
    void expectSame (const Run& a, const Run& b)
    {
        EXPECT_TRUE (sameBits (a.samples, b.samples));
        for (int i = 0; i < FenloEqualiser::numBands; ++i)
        {
            const auto& x = a.equaliser->bandState (i);
            const auto& y = b.equaliser->bandState (i);
            EXPECT_EQ (x.envelope, y.envelope) << i;
            EXPECT_EQ (x.dynamicAmount, y.dynamicAmount) << i;
            EXPECT_EQ (x.designedGain, y.designedGain) << i;
            EXPECT_TRUE (sameMemory (x.filterMemory, y.filterMemory)) << i;
            EXPECT_TRUE (sameMemory (x.detectorMemory, y.detectorMemory)) << i;
        }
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

    struct Scenario
    {
        const char* name;
        Bands first, second;
        bool detects;
    };

    // Bands, and the bands they change to halfway.
    std::vector<Scenario> scenarios()
    {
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

        return {
            { "all bells dynamic, gliding", allBellsDynamic(), gliding, true },
            { "mixed runs, modes switching", mixedRuns(), switching, true },
            { "static bands, gliding", staticOnly, staticGliding, false },
            { "long runs, a static bell turning dynamic", longRuns(), longGliding, true },
        };
    }
} // namespace

TEST (FenloEqualiserWide, WideAndBaselinePassesLeaveTheSameSamplesAndStates)
{
    if (! detail::wideVectorsInUse())
        GTEST_SKIP() << "this processor has only the baseline's vectors";

    const AllowWide restore;
    for (const auto& c : scenarios())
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

                    expectSame (baseline, wide);
                    EXPECT_FALSE (sameBits (baseline.samples, swellingTones (channels, 4800, rate)))
                        << "the equaliser did nothing";

                    auto anyDynamic = false;
                    for (int i = 0; i < FenloEqualiser::numBands; ++i)
                        anyDynamic = anyDynamic || baseline.equaliser->bandState (i).dynamicAmount > 0.0;
                    EXPECT_EQ (anyDynamic, c.detects) << "a bell's level should cross its threshold";
                }
            }
        }
    }
}

// A block of more than one chunk whose bands are at rest runs its chunks on diagonals (in AVX2
// code on two channels, every section of a diagonal in one loop, a stretch of 16 chunks at a time
// and a shorter last chunk alone); the same chunks handed over one call
// each run one after the other. Both leave the same, through glides and back to rest, on either
// path.
TEST (FenloEqualiserWide, ABlockAtRestLeavesWhatItsChunksLeaveOneByOne)
{
    const AllowWide restore;
    const auto length = 14400; // halves of 150 ms at 48 kHz: every glide of the second ends in it
    for (const auto& c : scenarios())
    {
        for (const auto wide : { false, true })
        {
            for (const auto channels : { 1, 2, 3 })
            {
                for (const auto blockSize : { 33, 64, 100, 512, 1500 })
                {
                    SCOPED_TRACE (testing::Message() << c.name << (wide ? ", wide" : ", baseline") << ", " << channels
                                                     << " channels in blocks of " << blockSize);
                    detail::allowWideVectors (wide);
                    const auto whole = runOn (c.first, c.second, 48000.0, channels, blockSize, false, length);
                    const auto byChunks = runOn (c.first, c.second, 48000.0, channels, blockSize, true, length);
                    expectSame (whole, byChunks);
                }
            }
        }
    }
}

} // namespace mxo

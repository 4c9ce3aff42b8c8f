// The dynamic bells' detector as the equaliser runs it: interleaved with the filtering of the
// bands before it, for a channel pair in one pass or for more channels pair by pair.
#include <mxo_dsp/FenloEqualiser.h>

#include "EqTestBands.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    using namespace mxo::test;
    using Bands = std::array<EqBand, 8>;

    // A tone at 1 kHz that swells through the bells' thresholds, over a little noise; a channel
    // index past `loud` stays silent.
    juce::AudioBuffer<float> swellingTone (int channels, int loud, int samples, double rate)
    {
        juce::Random random (3);
        return makeBuffer (channels, samples, [&] (int ch, int i) {
            if (ch >= loud)
                return 0.0f;
            const auto t = i / rate;
            const auto swell = 0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * 7.0 * t + ch);
            return (float) (0.3 * swell * std::sin (2.0 * std::numbers::pi * 1000.0 * t)
                            + 0.01 * (random.nextFloat() * 2.0f - 1.0f));
        });
    }

    void prepareOn (FenloEqualiser& equaliser, const Bands& bands, double rate, int channels)
    {
        equaliser.prepare (rate, channels);
        equaliser.setTarget (bands);
        equaliser.reset();
    }

    // Calls of these lengths make chunks of 1, 2 and 3 samples, one short of a chunk, whole
    // chunks and whole chunks with a short one after.
    constexpr int blockSizes[] = { 1, 2, 3, 31, 32, 33, 100 };
} // namespace

// The first band's detector sees the input as it is, so its envelope can be worked out alone:
// the band-pass per channel, the largest magnitude over the channels, the follower.
TEST (FenloEqualiserDetector, TheEnvelopeFollowsTheLoudestChannelSampleBySample)
{
    const auto rate = 48000.0;
    const auto attack = std::exp (-1.0 / (FenloEqualiser::detectorAttackSeconds * rate));
    const auto release = std::exp (-1.0 / (FenloEqualiser::detectorReleaseSeconds * rate));

    for (const auto channels : { 1, 2, 3 })
    {
        for (const auto blockSize : blockSizes)
        {
            SCOPED_TRACE (testing::Message() << channels << " channels in blocks of " << blockSize);
            FenloEqualiser equaliser;
            Bands bands {};
            bands[0] = dynamicBell (1000.0f, -6.0f, -30.0f, 2.0f);
            prepareOn (equaliser, bands, rate, channels);
            const auto& b = equaliser.bandState (0);
            const auto d = b.detector;

            const auto length = 4800;
            auto buffer = swellingTone (channels, channels, length, rate);
            const auto input = buffer;

            std::vector<std::pair<double, double>> state ((size_t) channels);
            auto envelope = 0.0;
            std::vector<float*> pointers ((size_t) channels);
            for (int start = 0; start < length; start += blockSize)
            {
                const auto n = std::min (blockSize, length - start);
                for (int i = start; i < start + n; ++i)
                {
                    auto p = 0.0;
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        auto& [s1, s2] = state[(size_t) ch];
                        const double x = input.getSample (ch, i);
                        const auto y = d.b0 * x + s1;
                        s1 = d.b1 * x - d.a1 * y + s2;
                        s2 = d.b2 * x - d.a2 * y;
                        p = std::max (p, std::abs (y));
                    }
                    envelope = p + (envelope < p ? attack : release) * (envelope - p);
                }

                for (int ch = 0; ch < channels; ++ch)
                    pointers[(size_t) ch] = buffer.getWritePointer (ch, start);
                equaliser.process (pointers.data(), channels, n);
                ASSERT_EQ (b.envelope, envelope) << start;
            }

            for (int ch = 0; ch < channels; ++ch)
            {
                const auto& m = b.detectorMemory[(size_t) ch / 2];
                EXPECT_EQ (m.s1[ch % 2], state[(size_t) ch].first) << ch;
                EXPECT_EQ (m.s2[ch % 2], state[(size_t) ch].second) << ch;
            }
            EXPECT_GT (b.dynamicAmount, 0.0); // the tone crossed the threshold
        }
    }
}

// A stereo equaliser follows its envelope within the pass over the pair; one with more
// channels keeps each sample's peak and follows it after the last pair. A silent third channel
// adds nothing to the peaks, so both must come out exactly alike, samples and states.
TEST (FenloEqualiserDetector, APairAndMoreChannelsDetectAlike)
{
    Bands bands {};
    bands[0] = band (BandType::HighPass, 40.0f, 0.0f, 1.0f, 24);
    bands[1] = dynamicBell (1000.0f, -6.0f, -30.0f, 2.0f);
    bands[2] = band (BandType::LowShelf, 150.0f, 3.0f);
    bands[3] = dynamicBell (1200.0f, 4.0f, -24.0f);
    bands[4] = dynamicBell (900.0f, -3.0f, -36.0f, 4.0f);
    bands[6] = band (BandType::Bell, 3000.0f, 2.0f);
    bands[7] = dynamicBell (800.0f, 5.0f, -20.0f);

    for (const auto rate : sampleRates)
    {
        for (const auto blockSize : blockSizes)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz in blocks of " << blockSize);
            const auto length = 9600;
            FenloEqualiser pair, three;
            prepareOn (pair, bands, rate, 2);
            prepareOn (three, bands, rate, 3);

            auto stereo = swellingTone (2, 2, length, rate);
            auto wider = swellingTone (3, 2, length, rate);
            processInBlocks (pair, stereo, blockSize);
            processInBlocks (three, wider, blockSize);

            EXPECT_TRUE (sameBits (stereo, wider, 2));
            EXPECT_EQ (wider.getMagnitude (2, 0, length), 0.0f);
            for (int i = 0; i < FenloEqualiser::numBands; ++i)
            {
                const auto& a = pair.bandState (i);
                const auto& b = three.bandState (i);
                EXPECT_EQ (a.envelope, b.envelope) << i;
                EXPECT_EQ (a.dynamicAmount, b.dynamicAmount) << i;
                EXPECT_EQ (a.designedGain, b.designedGain) << i;
            }
            EXPECT_GT (pair.bandState (1).dynamicAmount, 0.0);
        }
    }
}

} // namespace mxo

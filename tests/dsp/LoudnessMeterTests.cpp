#include <mxo_dsp/LoudnessMeter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace mxo
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double rates[] = { 44100.0, 48000.0, 69313.0, 96000.0 };

    using Signal = std::function<float (int channel, int sample)>;

    // Runs `seconds` of a two-channel signal through the meter in chunks of 2048, as the analyser does.
    void run (LoudnessMeter& meter, double rate, double seconds, const Signal& signal, bool stereo = true)
    {
        const auto total = (int) std::lround (seconds * rate);
        std::vector<float> left (2048), right (2048);
        for (int start = 0; start < total; start += 2048)
        {
            const auto n = juce::jmin (2048, total - start);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = signal (0, start + i);
                right[(size_t) i] = signal (1, start + i);
            }
            meter.process (left.data(), right.data(), n, stereo);
        }
    }

    Signal sine (double rate, double freq, double amplitude, double rightPhase = 0.0, double rightGain = 1.0)
    {
        return [=] (int channel, int i)
        {
            const auto phase = twoPi * freq * i / rate + (channel == 1 ? rightPhase : 0.0);
            return (float) (amplitude * (channel == 1 ? rightGain : 1.0) * std::sin (phase));
        };
    }
} // namespace

// EBU Tech 3341 test 1: a stereo 1 kHz sine at -23 dBFS in both channels reads -23.0 LUFS,
// with the tolerance of +-0.1 LU that the test allows.
TEST (LoudnessMeterLoudness, StereoSineAtMinus23DbfsReadsMinus23Lufs)
{
    for (const auto rate : rates)
    {
        LoudnessMeter meter;
        meter.prepare (rate);
        run (meter, rate, 4.0, sine (rate, 1000.0, std::pow (10.0, -23.0 / 20.0)));
        const auto l = meter.measure();
        EXPECT_NEAR (l.shortTermLufs, -23.0f, 0.1f) << rate;
        EXPECT_NEAR (l.momentaryLufs, -23.0f, 0.1f) << rate;
    }
}

TEST (LoudnessMeterLoudness, MonoInputCountsTheLeftChannelOnly)
{
    LoudnessMeter meter;
    meter.prepare (48000.0);
    run (meter, 48000.0, 4.0, sine (48000.0, 1000.0, std::pow (10.0, -23.0 / 20.0)), false);
    // Half the energy of the stereo case: 3.01 dB less, same tolerance.
    EXPECT_NEAR (meter.measure().shortTermLufs, -26.01f, 0.1f);
}

TEST (LoudnessMeterLoudness, MomentaryCoversTheLast400msAndShortTermTheLast3s)
{
    for (const auto rate : { 48000.0, 69313.0 })
    {
        LoudnessMeter meter;
        meter.prepare (rate);
        const auto block = meter.getBlockSamples();
        // 100 whole periods per block: the level changes below fall on zero crossings.
        const auto freq = 100.0 * rate / block;
        const auto blocks = [&] (int count) { return (double) (count * block) / rate; };

        // Two blocks only: both figures average over the blocks there are.
        run (meter, rate, blocks (2), sine (rate, freq, 0.5));
        const auto twoBlocks = meter.measure();
        EXPECT_FLOAT_EQ (twoBlocks.momentaryLufs, twoBlocks.shortTermLufs) << rate;

        run (meter, rate, blocks (30), sine (rate, freq, 0.5));
        const auto level = meter.measure().momentaryLufs;
        EXPECT_NEAR (twoBlocks.shortTermLufs, level, 0.05f) << rate; // the high-pass settles within a block

        run (meter, rate, blocks (4), sine (rate, freq, 0.05)); // 20 dB down for the last four blocks
        const auto l = meter.measure();
        // The change of level at a zero crossing leaves a transient well below 0.05 dB.
        EXPECT_NEAR (l.momentaryLufs, level - 20.0f, 0.05f) << rate;
        EXPECT_NEAR (l.shortTermLufs, level + 10.0f * std::log10 ((26.0f + 4.0f * 0.01f) / 30.0f), 0.05f) << rate;
    }
}

TEST (LoudnessMeterLevels, SquareAndSineGiveTheirPeakRmsAndCrest)
{
    struct Case
    {
        const char* name;
        bool square;
        double amplitude;
        float peakDb, rmsDb, crestDb, tolerance;
    };
    // A square wave is exact; a sampled sine misses its crest by at most the phase step of one
    // sample, under 0.01 dB for 1 kHz at these rates.
    const Case cases[] = {
        { "full-scale square", true, 1.0, 0.0f, 0.0f, 0.0f, 1e-4f },
        { "sine at half scale", false, 0.5, -6.0206f, -9.0309f, 3.0103f, 0.01f },
    };

    for (const auto& c : cases)
        for (const auto rate : rates)
        {
            LoudnessMeter meter;
            meter.prepare (rate);
            const auto s = sine (rate, 1000.0, c.amplitude);
            run (meter, rate, 3.0, c.square ? Signal ([&] (int ch, int i) { return s (ch, i) >= 0.0f ? 1.0f : -1.0f; }) : s);
            const auto l = meter.measure();
            EXPECT_NEAR (l.samplePeakDbfs, c.peakDb, c.tolerance) << c.name << " " << rate;
            EXPECT_NEAR (l.rmsDbfs, c.rmsDb, c.tolerance) << c.name << " " << rate;
            EXPECT_NEAR (l.crestDb, c.crestDb, c.tolerance) << c.name << " " << rate;
        }
}

TEST (LoudnessMeterLevels, CorrelationAndWidthFollowTheChannels)
{
    struct Case
    {
        const char* name;
        double rightPhase, rightGain;
        bool stereo;
        float correlation, width;
    };
    const Case cases[] = {
        { "identical", 0.0, 1.0, true, 1.0f, 0.0f },
        { "inverted", 0.0, -1.0, true, -1.0f, 0.0f }, // mid is silent, so width stays 0
        { "quadrature", juce::MathConstants<double>::halfPi, 1.0, true, 0.0f, 1.0f },
        { "left only", 0.0, 0.0, true, 1.0f, 0.0f },
        { "mono input", 0.0, -1.0, false, 1.0f, 0.0f }, // the right channel is never read
    };

    // 3 s of a 1 kHz sine hold thousands of periods: the cross terms cancel to about 1e-4.
    for (const auto& c : cases)
        for (const auto rate : { 48000.0, 69313.0 })
        {
            LoudnessMeter meter;
            meter.prepare (rate);
            run (meter, rate, 3.0, sine (rate, 1000.0, 0.5, c.rightPhase, c.rightGain), c.stereo);
            const auto l = meter.measure();
            EXPECT_NEAR (l.correlation, c.correlation, 1e-3f) << c.name << " " << rate;
            EXPECT_NEAR (l.width, c.width, 1e-3f) << c.name << " " << rate;
        }
}

TEST (LoudnessMeterLevels, NoBlockYetGivesTheFloors)
{
    LoudnessMeter meter;
    meter.prepare (48000.0);
    run (meter, 48000.0, 0.09, sine (48000.0, 1000.0, 0.5)); // less than one 100 ms block
    EXPECT_EQ (meter.measure(), AnalysisSnapshot::Loudness {});
}

} // namespace mxo

namespace mxo
{

TEST (LoudnessMeterNonFinite, ABurstCountsAsSilenceAndTheFiguresRecover)
{
    const auto rate = 48000.0;
    const auto clean = sine (rate, 1000.0, 0.5, 0.3);
    const auto burst = (int) rate; // one second in; the last 3 s of 4.5 s no longer hold it

    LoudnessMeter reference;
    reference.prepare (rate);
    run (reference, rate, 4.5, clean);
    const auto expected = reference.measure();

    for (const auto poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() })
    {
        LoudnessMeter meter;
        meter.prepare (rate);
        run (meter, rate, 4.5, [&] (int channel, int i) {
            return (i >= burst && i < burst + 9 && (channel == 0 || i == burst + 4)) ? poison : clean (channel, i);
        });
        const auto l = meter.measure();
        for (const auto v : { l.shortTermLufs, l.momentaryLufs, l.samplePeakDbfs, l.rmsDbfs, l.crestDb, l.correlation, l.width })
            EXPECT_TRUE (std::isfinite (v)) << poison;
        EXPECT_NEAR (l.shortTermLufs, expected.shortTermLufs, 0.01f) << poison;
        EXPECT_NEAR (l.momentaryLufs, expected.momentaryLufs, 0.01f) << poison;
        EXPECT_NEAR (l.rmsDbfs, expected.rmsDbfs, 0.01f) << poison;
        EXPECT_NEAR (l.correlation, expected.correlation, 1e-3f) << poison;
    }
}

} // namespace mxo

#include <mxo_dsp/BandDesign.h>
#include <mxo_dsp/FenloEqualiser.h>

#include "EqTestBands.h"
#include "ModuleTestSignals.h"

#include <gtest/gtest.h>

namespace mxo
{
namespace
{
    using namespace mxo::test;

    constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 69313.0 };

    // The gain of the equaliser, at rest on `bands`, for a sine at `frequency`: the amplitude of
    // the output over the second half of 1.5 s against the input's, both measured the same way.
    double measuredGainDb (const std::array<EqBand, 8>& bands, double frequency, double rate)
    {
        FenloEqualiser equaliser;
        equaliser.prepare (rate, 1);
        equaliser.setTarget (bands);
        equaliser.reset();

        const auto length = (int) (1.5 * rate);
        auto buffer = makeSine (1, length, frequency, rate, 0.5f);
        const auto input = buffer;
        processInBlocks (equaliser, buffer, 512);

        const auto from = length / 3;
        return toDb (amplitudeAt (buffer.getReadPointer (0), from, length - from, frequency, rate)
                     / amplitudeAt (input.getReadPointer (0), from, length - from, frequency, rate));
    }

    double measuredGainDb (const EqBand& b, double frequency, double rate)
    {
        std::array<EqBand, 8> bands {};
        bands[2] = b;
        return measuredGainDb (bands, frequency, rate);
    }
} // namespace

// A settled sine through the filter, at several frequencies and four rates: the measured gain
// matches the design's figure and magnitudeDb at that frequency.
TEST (BandDesign, MeasuredResponsesMatchTheDesignFigures)
{
    struct Case
    {
        const char* what;
        EqBand band;
        double frequency;
        double expectedDb;
        double toleranceDb; // 0.01 where the figure is exact, wider where it is an approximation
    };
    const Case cases[] = {
        { "bell at its centre", band (BandType::Bell, 1000.0f, 6.0f, 1.0f), 1000.0, 6.0, 0.01 },
        { "bell far below", band (BandType::Bell, 1000.0f, 6.0f, 1.0f), 20.0, 0.0, 0.01 },
        { "bell far above", band (BandType::Bell, 1000.0f, 6.0f, 1.0f), 20000.0, 0.0, 0.05 },
        { "narrow cut at its centre", band (BandType::Bell, 250.0f, -12.0f, 8.0f), 250.0, -12.0, 0.01 },
        { "12 dB/oct high-pass corner", band (BandType::HighPass, 100.0f, 0.0f, 1.0f, 12), 100.0, -3.0103, 0.01 },
        { "18 dB/oct high-pass corner", band (BandType::HighPass, 100.0f, 0.0f, 1.0f, 18), 100.0, -3.0103, 0.01 },
        { "24 dB/oct high-pass corner", band (BandType::HighPass, 100.0f, 0.0f, 1.0f, 24), 100.0, -3.0103, 0.01 },
        // Butterworth one octave below: 10 log10 (1 + 2^(2n)) dB down for order n (the pre-warped
        // bilinear transform moves this by less than 0.001 dB this far below Nyquist).
        { "12 dB/oct high-pass octave below", band (BandType::HighPass, 100.0f, 0.0f, 1.0f, 12), 50.0, -12.3045, 0.01 },
        { "18 dB/oct high-pass octave below", band (BandType::HighPass, 100.0f, 0.0f, 1.0f, 18), 50.0, -18.1291, 0.01 },
        { "24 dB/oct high-pass octave below", band (BandType::HighPass, 100.0f, 0.0f, 1.0f, 24), 50.0, -24.0993, 0.01 },
        { "high-pass passband", band (BandType::HighPass, 100.0f, 0.0f, 1.0f, 24), 2000.0, 0.0, 0.01 },
        { "24 dB/oct low-pass corner", band (BandType::LowPass, 5000.0f, 0.0f, 1.0f, 24), 5000.0, -3.0103, 0.01 },
        { "18 dB/oct low-pass corner", band (BandType::LowPass, 1000.0f, 0.0f, 1.0f, 18), 1000.0, -3.0103, 0.01 },
        // Cookbook shelves: the full gain far inside, half of it (in dB) at the corner.
        { "low shelf inside", band (BandType::LowShelf, 300.0f, 6.0f), 20.0, 6.0, 0.05 },
        { "low shelf at its corner", band (BandType::LowShelf, 300.0f, 6.0f), 300.0, 3.0, 0.01 },
        { "low shelf outside", band (BandType::LowShelf, 300.0f, 6.0f), 15000.0, 0.0, 0.02 },
        { "high shelf inside", band (BandType::HighShelf, 3000.0f, -9.0f), 20000.0, -9.0, 0.1 },
        { "high shelf at its corner", band (BandType::HighShelf, 3000.0f, -9.0f), 3000.0, -4.5, 0.01 },
    };

    for (const auto rate : rates)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << " at " << rate << " Hz");
            const auto measured = measuredGainDb (c.band, c.frequency, rate);
            EXPECT_NEAR (measured, c.expectedDb, c.toleranceDb);
            EXPECT_NEAR (measured, magnitudeDb (designBand (c.band, rate), c.frequency, rate), 0.005);
        }
    }
}

TEST (BandDesign, DesignRulesAtTheEdges)
{
    const auto fs = 48000.0;
    struct Same
    {
        const char* what;
        EqBand a, b;
    };
    auto lowShelfWide = band (BandType::LowShelf, 200.0f, 4.0f, 0.4f);
    auto lowShelfNarrow = band (BandType::LowShelf, 200.0f, 4.0f, 9.0f);
    auto hp15 = band (BandType::HighPass, 80.0f, 0.0f, 1.0f, 15);
    auto hp12 = band (BandType::HighPass, 80.0f, 0.0f, 1.0f, 12);
    auto withGain = hp12;
    withGain.gainDb = 12.0f;
    const Same cases[] = {
        { "5 Hz designs at 20 Hz", band (BandType::Bell, 5.0f, 3.0f), band (BandType::Bell, 20.0f, 3.0f) },
        { "23 kHz designs at 0.45 fs", band (BandType::HighShelf, 23000.0f, 3.0f), band (BandType::HighShelf, 21600.0f, 3.0f) },
        { "Q 0.1 designs with 0.3", band (BandType::Bell, 500.0f, 3.0f, 0.1f), band (BandType::Bell, 500.0f, 3.0f, 0.3f) },
        { "Q 50 designs with 12", band (BandType::Bell, 500.0f, 3.0f, 50.0f), band (BandType::Bell, 500.0f, 3.0f, 12.0f) },
        { "a shelf ignores q", lowShelfWide, lowShelfNarrow },
        { "slope 15 is 12 dB/oct", hp15, hp12 },
        { "a pass filter ignores gain", withGain, hp12 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (designBand (c.a, fs), designBand (c.b, fs)) << c.what;

    EXPECT_EQ (designBand (hp12, fs).count, 1);
    EXPECT_EQ (designBand (band (BandType::HighPass, 80.0f, 0.0f, 1.0f, 18), fs).count, 2);
    EXPECT_EQ (designBand (band (BandType::LowPass, 80.0f, 0.0f, 1.0f, 24), fs).count, 2);

    // Off and an unknown type pass everything unchanged.
    for (const auto type : { BandType::Off, static_cast<BandType> (7) })
    {
        const auto design = designBand (band (type, 1000.0f, 12.0f), fs);
        EXPECT_EQ (design.count, 0);
        EXPECT_EQ (design.sections[0], BandSections::Section {});
        for (const auto f : { 20.0, 1000.0, 20000.0 })
            EXPECT_EQ (magnitudeDb (design, f, fs), 0.0);
    }

    // Above Nyquist reads as at Nyquist; there a high-pass passes and a low-pass has its zero.
    const auto bell = designBand (band (BandType::Bell, 15000.0f, 6.0f, 0.5f), fs);
    EXPECT_EQ (magnitudeDb (bell, 30000.0, fs), magnitudeDb (bell, 24000.0, fs));
    EXPECT_NEAR (magnitudeDb (designBand (band (BandType::HighPass, 1000.0f, 0.0f, 1.0f, 24), fs), 24000.0, fs), 0.0, 1e-9);
    EXPECT_EQ (magnitudeDb (designBand (band (BandType::LowPass, 1000.0f, 0.0f, 1.0f, 12), fs), 24000.0, fs), -200.0);
    // A gain of -300 dB or less is silence for a shelf, and the magnitude floor is -200 dB.
    EXPECT_EQ (magnitudeDb (designBand (band (BandType::LowShelf, 20000.0f, -400.0f), fs), 20.0, fs), -200.0);
}

TEST (BandDesign, ResponseCurveOfAWholeChainMatchesItsMeasuredGain)
{
    ChainSettings s;
    s.bands[0] = band (BandType::HighPass, 40.0f, 0.0f, 1.0f, 24);
    s.bands[1] = band (BandType::LowShelf, 120.0f, 3.0f);
    s.bands[2] = band (BandType::Bell, 400.0f, -4.0f, 2.0f);
    s.bands[3] = band (BandType::Bell, 2500.0f, 5.0f, 0.7f);
    s.bands[4] = band (BandType::HighShelf, 8000.0f, -3.0f);
    s.bands[5] = band (BandType::LowPass, 18000.0f, 0.0f, 1.0f, 12);
    s.bands[6] = band (BandType::Bell, 6000.0f, -6.0f, 4.0f);
    s.bands[6].dynamic = true; // drawn at its full gain
    s.inputTrimDb = -1.5f;
    s.trimDb = 2.0f;

    const auto& axis = frequencyAxis::displayFrequencies();
    const auto curve = displayResponseDb (s);
    ASSERT_EQ (curve.size(), 128u);
    EXPECT_EQ (curve, responseCurveDb (s, axis, displaySampleRate));

    auto staticBands = s.bands;
    staticBands[6].dynamic = false;
    for (const size_t i : { 5u, 30u, 60u, 80u, 100u, 115u, 125u })
    {
        const auto measured = measuredGainDb (staticBands, axis[i], displaySampleRate) + s.inputTrimDb + s.trimDb;
        EXPECT_NEAR (curve[i], measured, 0.01) << axis[i] << " Hz";
    }

    auto bypassed = s;
    bypassed.bypassed = true;
    EXPECT_EQ (displayResponseDb (bypassed), std::vector<float> (128, 0.0f));

    ChainSettings flat;
    flat.inputTrimDb = -3.0f;
    flat.trimDb = 5.0f;
    EXPECT_EQ (displayResponseDb (flat), std::vector<float> (128, 2.0f));
}

} // namespace mxo

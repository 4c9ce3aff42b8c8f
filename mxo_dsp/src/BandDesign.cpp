/*
 * Turns the settings of an EQ band into at most two second-order filter sections, and works out in
 * dB what such sections do at a given frequency. designBand limits the frequency, converts the
 * gain to an amplitude and picks the formulas for the band's type. magnitudeDb evaluates the
 * finished coefficients on the unit circle, and responseCurveDb adds those results over the bands
 * to the two trims. Nothing is kept between calls, so equal inputs give equal sections; the sample
 * rate must be positive because the design formulas divide by it.
 */
#include <mxo_dsp/BandDesign.h>

#include "BellDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace mxo
{
namespace
{
    using Section = BandSections::Section;

    // 1/sqrt 2 as the float the records store; the shelves and the 12 dB/oct pass filters use it.
    constexpr double shelfSlopeQ = (double) 0.70710677f;
    constexpr double inverseButterworthQ = 1.4142135865763297; // 1 / shelfSlopeQ
    // 2 cos(pi/8) and 2 cos(3pi/8): the two sections of a fourth-order Butterworth filter.
    constexpr double inverseQFourthOrderFirst = 1.8477590650225735;
    constexpr double inverseQFourthOrderSecond = 0.7653668647301796;

    // Divides all coefficients by a0, so that the stored section has an implied a0 of 1 and
    // sectionMagnitude can begin its denominator with 1.0. The caller must pass a nonzero a0.
    Section normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    Section shelf (bool high, double fc, double fs, double a) noexcept
    {
        const auto w0 = 2.0 * std::numbers::pi * fc / fs;
        const auto c = std::cos (w0);
        // This is the Cookbook's 2 sqrt (A) alpha: with alpha = sin (w0) / (2 Q), the factors of 2
        // cancel.
        const auto s = std::sqrt (a) * std::sin (w0) / shelfSlopeQ;

        // The high shelf has gain 1 at 0 Hz and a * a at half the sample rate; the low shelf has
        // them the other way round. For +6 dB, a is about 1.413 and the plateau about 1.995.
        if (high)
            return normalised (a * ((a + 1.0) + (a - 1.0) * c + s), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                               a * ((a + 1.0) + (a - 1.0) * c - s), (a + 1.0) - (a - 1.0) * c + s,
                               2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - s);

        return normalised (a * ((a + 1.0) - (a - 1.0) * c + s), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                           a * ((a + 1.0) - (a - 1.0) * c - s), (a + 1.0) + (a - 1.0) * c + s,
                           -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - s);
    }

    // Butterworth sections by the bilinear transform, pre-warped: k = tan (pi fc / fs).
    Section secondOrderPass (bool high, double k, double inverseQ) noexcept
    {
        // High pass and low pass share this denominator, so only the numerator depends on the
        // kind. With k = 1 and inverseQ = 1.4142, d is 3.4142, b0 is 0.2929, a1 is 0 and a2 is
        // 0.1716 for both.
        const auto d = 1.0 + k * inverseQ + k * k;
        const auto b0 = high ? 1.0 / d : k * k / d;
        return { b0, high ? -2.0 * b0 : 2.0 * b0, b0, 2.0 * (k * k - 1.0) / d, (1.0 - k * inverseQ + k * k) / d };
    }

    // Stored in the same five-coefficient form with b2 and a2 at zero, so a first-order stage can
    // be used wherever a section is expected.
    Section firstOrderPass (bool high, double k) noexcept
    {
        const auto b0 = high ? 1.0 / (1.0 + k) : k / (1.0 + k);
        return { b0, high ? -b0 : b0, 0.0, (k - 1.0) / (k + 1.0), 0.0 };
    }

    // z1 and z2 are the one- and two-sample delays at the wanted frequency. The caller computes
    // them once and shares them between the sections of a band.
    double sectionMagnitude (const Section& s, std::complex<double> z1, std::complex<double> z2) noexcept
    {
        const auto numerator = s.b0 + s.b1 * z1 + s.b2 * z2;
        const auto denominator = 1.0 + s.a1 * z1 + s.a2 * z2;
        return std::abs (numerator) / std::abs (denominator);
    }
} // namespace

namespace detail
{
    double designFrequency (float freqHz, double fs) noexcept
    {
        const double f = freqHz;
        // The upper limit keeps tan (pi fc / fs) finite, as it grows without bound towards half
        // the sample rate. At 48 kHz the highest design frequency is 21600 Hz.
        return f < 20.0 ? 20.0 : std::min (f, 0.45 * fs);
    }

    double amplitudeOf (float gainDb) noexcept
    {
        // sqrt (max (10^(gainDb / 20), 1e-15)) as one exponential: 10^(gainDb / 40), floored where
        // 10^(gainDb / 20) reaches 1e-15 (-300 dB, also where the gain counts as silence).
        constexpr double floor = 3.1622776601683794e-08; // sqrt (1e-15)
        return gainDb <= -300.0f ? floor : std::exp ((double) gainDb * (std::numbers::ln10 / 40.0));
    }

    BellShape bellShape (float freqHz, float q, double fs) noexcept
    {
        // Q limited as a float, so that an out-of-range q designs exactly as its sanitised value.
        const auto w0 = 2.0 * std::numbers::pi * designFrequency (freqHz, fs) / fs;
        return { std::cos (w0), std::sin (w0) / (2.0 * (double) std::clamp (q, 0.3f, 12.0f)) };
    }

    // The amplitude multiplies alpha above and divides it below, so a boost and a cut of equal
    // size are exact inverses, and an amplitude of 1 gives a flat response. It must not be zero,
    // which the floor in amplitudeOf ensures.
    Section bellSection (const BellShape& shape, double amplitude) noexcept
    {
        const auto alpha = shape.alpha;
        return normalised (1.0 + alpha * amplitude, -2.0 * shape.cosW0, 1.0 - alpha * amplitude,
                           1.0 + alpha / amplitude, -2.0 * shape.cosW0, 1.0 - alpha / amplitude);
    }
} // namespace detail

BandSections designBand (const EqBand& band, double fs) noexcept
{
    BandSections result;

    const auto fc = detail::designFrequency (band.freqHz, fs);
    const auto amplitude = detail::amplitudeOf (band.gainDb);

    switch (band.type)
    {
        case BandType::Bell:
            // The bell gets the unlimited frequency because bellShape applies designFrequency
            // itself.
            result.sections[0] = detail::bellSection (detail::bellShape (band.freqHz, band.q, fs), amplitude);
            result.count = 1;
            break;

        case BandType::LowShelf:
        case BandType::HighShelf:
            result.sections[0] = shelf (band.type == BandType::HighShelf, fc, fs, amplitude);
            result.count = 1;
            break;

        case BandType::HighPass:
        case BandType::LowPass:
        {
            const auto high = band.type == BandType::HighPass;
            // At a quarter of the sample rate, such as 12 kHz at 48 kHz, k is 1.
            const auto k = std::tan (std::numbers::pi * fc / fs);
            if (band.slopeDbOct == 18)
            {
                result.sections[0] = firstOrderPass (high, k);
                // A third-order Butterworth filter is a first-order stage followed by a
                // second-order one with a Q of exactly 1.
                result.sections[1] = secondOrderPass (high, k, 1.0);
                result.count = 2;
            }
            else if (band.slopeDbOct == 24)
            {
                result.sections[0] = secondOrderPass (high, k, inverseQFourthOrderFirst);
                result.sections[1] = secondOrderPass (high, k, inverseQFourthOrderSecond);
                result.count = 2;
            }
            else
            {
                // Slopes other than 18 and 24 end up here as 12 dB/oct, so a slope that has not
                // been snapped still gets a filter.
                result.sections[0] = secondOrderPass (high, k, inverseButterworthQ);
                result.count = 1;
            }
            break;
        }

        case BandType::Off:
        default:
            break;
    }

    return result;
}

double magnitudeDb (const BandSections& sections, double freqHz, double fs) noexcept
{
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const auto f = std::clamp (freqHz, 0.0, std::max (fs / 2.0, 0.0));
    const auto w = 2.0 * std::numbers::pi * f / fs;
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = std::polar (1.0, -2.0 * w);

    auto product = 1.0;
    // The limit on count keeps the index within the two sections. With no sections the product
    // stays 1, which reads as 0 dB.
    for (int i = 0; i < std::clamp (sections.count, 0, 2); ++i)
        product *= sectionMagnitude (sections.sections[(size_t) i], z1, z2);

    // The negated test catches NaN as well as zero, neither of which may reach the logarithm. A
    // high pass at 0 Hz has a zero numerator and so returns -200.
    if (! (product > 0.0))
        return -200.0;

    return std::max (20.0 * std::log10 (product), -200.0);
}

std::vector<float> responseCurveDb (const ChainSettings& settings, const std::vector<float>& frequencies, double fs)
{
    std::array<BandSections, ChainSettings::numBands> designs;
    // Each band is designed once here, since its coefficients do not depend on the frequency being
    // plotted.
    for (size_t b = 0; b < designs.size(); ++b)
        designs[b] = designBand (settings.bands[b], fs);

    std::vector<float> curve (frequencies.size(), 0.0f);
    // A bypassed chain is flat at 0 dB, so the trims are left out too.
    if (settings.bypassed)
        return curve;

    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        auto db = (double) settings.inputTrimDb + (double) settings.trimDb;
        // The bands run in series: their gains multiply, so their dB values add.
        for (const auto& design : designs)
            db += magnitudeDb (design, frequencies[i], fs);
        curve[i] = (float) db;
    }

    return curve;
}

std::vector<float> displayResponseDb (const ChainSettings& settings)
{
    return responseCurveDb (settings, frequencyAxis::displayFrequencies(), displaySampleRate);
}

} // namespace mxo

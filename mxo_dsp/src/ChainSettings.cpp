#include <mxo_dsp/ChainSettings.h>

#include <cmath>

namespace mxo
{
namespace
{
    float limited (float value, float lowest, float highest, float nonFinite) noexcept
    {
        if (! std::isfinite (value))
            return nonFinite;

        return value < lowest ? lowest : (value > highest ? highest : value);
    }

    std::int32_t snappedSlope (std::int32_t slope) noexcept
    {
        if (slope < 16)
            return 12;

        return slope < 22 ? 18 : 24;
    }

    bool isKnownType (BandType type) noexcept
    {
        const auto value = static_cast<std::int32_t> (type);
        return value >= 0 && value <= 5;
    }
} // namespace

ChainSettings ChainSettings::sanitised() const noexcept
{
    auto s = *this;

    for (auto& band : s.bands)
    {
        band.freqHz = limited (band.freqHz, 20.0f, 20000.0f, 1000.0f);
        band.gainDb = limited (band.gainDb, -18.0f, 18.0f, 0.0f);
        band.q = limited (band.q, 0.3f, 12.0f, 0.70710677f);
        band.slopeDbOct = snappedSlope (band.slopeDbOct);
        band.dynamic = band.dynamic && band.type == BandType::Bell;
        band.thresholdDb = limited (band.thresholdDb, -60.0f, 0.0f, -30.0f);
    }

    auto& c = s.compressor;
    c.thresholdDb = limited (c.thresholdDb, -60.0f, 0.0f, -18.0f);
    c.ratio = limited (c.ratio, 1.0f, 20.0f, 3.0f);
    c.attackMs = limited (c.attackMs, 0.1f, 200.0f, 10.0f);
    c.releaseMs = limited (c.releaseMs, 5.0f, 2000.0f, 120.0f);
    c.kneeDb = limited (c.kneeDb, 0.0f, 24.0f, 6.0f);
    c.makeupDb = limited (c.makeupDb, 0.0f, 24.0f, 0.0f);
    c.mixPct = limited (c.mixPct, 0.0f, 100.0f, 100.0f);

    s.transient.attackPct = limited (s.transient.attackPct, -100.0f, 100.0f, 0.0f);
    s.transient.sustainPct = limited (s.transient.sustainPct, -100.0f, 100.0f, 0.0f);

    auto& sat = s.saturation;
    sat.driveDb = limited (sat.driveDb, 0.0f, 36.0f, 6.0f);
    sat.tonePct = limited (sat.tonePct, -100.0f, 100.0f, 0.0f);
    sat.mixPct = limited (sat.mixPct, 0.0f, 100.0f, 100.0f);

    s.width.widthPct = limited (s.width.widthPct, 0.0f, 200.0f, 100.0f);
    s.width.monoBelowHz = limited (s.width.monoBelowHz, 0.0f, 500.0f, 0.0f);
    if (s.width.monoBelowHz < 20.0f)
        s.width.monoBelowHz = 0.0f;

    auto& r = s.reverb;
    r.decayS = limited (r.decayS, 0.1f, 12.0f, 1.6f);
    r.predelayMs = limited (r.predelayMs, 0.0f, 250.0f, 20.0f);
    r.sizePct = limited (r.sizePct, 0.0f, 100.0f, 50.0f);
    r.dampingPct = limited (r.dampingPct, 0.0f, 100.0f, 50.0f);
    r.lowCutHz = limited (r.lowCutHz, 20.0f, 2000.0f, 150.0f);
    r.highCutHz = limited (r.highCutHz, 500.0f, 20000.0f, 9000.0f);
    r.mixPct = limited (r.mixPct, 0.0f, 100.0f, 15.0f);

    s.inputTrimDb = limited (s.inputTrimDb, -24.0f, 12.0f, 0.0f);
    s.trimDb = limited (s.trimDb, -24.0f, 12.0f, 0.0f);
    return s;
}

bool ChainSettings::soundsSameAs (const ChainSettings& other) const noexcept
{
    for (int section = 0; section < chainSection::count; ++section)
        if (! chainSection::soundsSame (*this, other, section))
            return false;

    return true;
}

namespace chainSection
{
    bool soundsSame (const EqBand& a, const EqBand& b) noexcept
    {
        if (a.type != b.type || ! isKnownType (a.type))
            return false;

        switch (a.type)
        {
            case BandType::Off:
                return true;

            case BandType::Bell:
                return a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q && a.dynamic == b.dynamic
                       && (! (a.dynamic && b.dynamic) || a.thresholdDb == b.thresholdDb);

            case BandType::LowShelf:
            case BandType::HighShelf:
                return a.freqHz == b.freqHz && a.gainDb == b.gainDb;

            case BandType::HighPass:
            case BandType::LowPass:
                return a.freqHz == b.freqHz && a.slopeDbOct == b.slopeDbOct;
        }

        return false;
    }

    bool soundsSame (const ChainSettings& a, const ChainSettings& b, int section) noexcept
    {
        if (section >= firstBand && section < firstBand + ChainSettings::numBands)
            return soundsSame (a.bands[(size_t) (section - firstBand)], b.bands[(size_t) (section - firstBand)]);

        switch (section)
        {
            case compressor:
            {
                const auto& x = a.compressor;
                const auto& y = b.compressor;
                if (x.enabled != y.enabled)
                    return false;
                return ! x.enabled
                       || (x.thresholdDb == y.thresholdDb && x.ratio == y.ratio && x.attackMs == y.attackMs
                           && x.releaseMs == y.releaseMs && x.kneeDb == y.kneeDb && x.makeupDb == y.makeupDb
                           && x.mixPct == y.mixPct);
            }

            case transient:
            {
                const auto& x = a.transient;
                const auto& y = b.transient;
                if (x.enabled != y.enabled)
                    return false;
                return ! x.enabled || (x.attackPct == y.attackPct && x.sustainPct == y.sustainPct);
            }

            case saturation:
            {
                const auto& x = a.saturation;
                const auto& y = b.saturation;
                if (x.enabled != y.enabled)
                    return false;
                return ! x.enabled
                       || (x.character == y.character && x.driveDb == y.driveDb && x.tonePct == y.tonePct
                           && x.mixPct == y.mixPct);
            }

            case width:
            {
                const auto& x = a.width;
                const auto& y = b.width;
                if (x.enabled != y.enabled)
                    return false;
                return ! x.enabled || (x.widthPct == y.widthPct && x.monoBelowHz == y.monoBelowHz);
            }

            case reverb:
            {
                const auto& x = a.reverb;
                const auto& y = b.reverb;
                if (x.enabled != y.enabled)
                    return false;
                return ! x.enabled
                       || (x.decayS == y.decayS && x.predelayMs == y.predelayMs && x.sizePct == y.sizePct
                           && x.dampingPct == y.dampingPct && x.lowCutHz == y.lowCutHz
                           && x.highCutHz == y.highCutHz && x.mixPct == y.mixPct);
            }

            case inputTrim:
                return a.inputTrimDb == b.inputTrimDb;

            case outputTrim:
                return a.trimDb == b.trimDb;

            case bypass:
                return a.bypassed == b.bypassed;

            default:
                return true;
        }
    }

    juce::String name (int section)
    {
        if (section >= firstBand && section < firstBand + ChainSettings::numBands)
            return "band " + juce::String (section - firstBand + 1);

        switch (section)
        {
            case compressor: return "compressor";
            case transient:  return "transient shaper";
            case saturation: return "saturation";
            case width:      return "stereo width";
            case reverb:     return "reverb";
            case inputTrim:  return "input trim";
            case outputTrim: return "output trim";
            case bypass:     return "bypass";
            default:         return {};
        }
    }
} // namespace chainSection

} // namespace mxo

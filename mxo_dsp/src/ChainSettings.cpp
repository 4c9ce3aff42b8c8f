/*
 * Brings chain settings into their allowed ranges, decides whether two records would sound alike,
 * and finds the owner of each part. Comparison, naming and owner lookup share one numbering of
 * sections: a range of bands, then the modules known to chainModuleOf, then the trims and the
 * bypass. soundsSameAs walks that numbering and stops at the first audible difference. Owners take
 * no part in the comparison, so records that differ only in them count as the same.
 */
#include <mxo_dsp/ChainSettings.h>

#include <mxo_dsp/ChainFields.h>

namespace mxo
{
namespace
{
    // Gives one of the three slopes that designBand tells apart: 15 becomes 12, 16 to 21 become
    // 18, and 22 or more becomes 24.
    std::int32_t snappedSlope (std::int32_t slope) noexcept
    {
        if (slope < 16)
            return 12;

        return slope < 22 ? 18 : 24;
    }

    // An enumeration variable can hold a number without a named value, for instance after a cast,
    // so the range is checked on the integer.
    bool isKnownType (BandType type) noexcept
    {
        const auto value = static_cast<std::int32_t> (type);
        return value >= 0 && value <= 5;
    }

    // Whether every float field of a section that is not a band holds the same in a and b.
    bool fieldsSame (const ChainSettings& a, const ChainSettings& b, int section) noexcept
    {
        for (const auto& field : chainFields)
            if (field.section == section && field.of (a) != field.of (b))
                return false;

        return true;
    }
} // namespace

// Works on a copy and leaves this record unchanged.
ChainSettings ChainSettings::sanitised() const noexcept
{
    auto s = *this;

    forEachChainValue ([&s] (const ChainField& field, int band) {
        auto& value = field.of (s, band);
        value = field.limited (value);
    });

    for (auto& band : s.bands)
    {
        band.slopeDbOct = snappedSlope (band.slopeDbOct);
        // Only a bell can be dynamic, so the flag is cleared on the other types.
        band.dynamic = band.dynamic && band.type == BandType::Bell;
    }

    // Below 20 Hz the mono-below filter is off.
    if (s.width.monoBelowHz < 20.0f)
        s.width.monoBelowHz = 0.0f;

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
        // A type outside the known range never counts as the same, not even against an identical
        // band.
        if (a.type != b.type || ! isKnownType (a.type))
            return false;

        switch (a.type)
        {
            case BandType::Off:
                return true;

            case BandType::Bell:
                // The threshold matters only while the bell is dynamic: two static bells with
                // thresholds of -20 and -30 still match.
                return a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q && a.dynamic == b.dynamic
                       && (! (a.dynamic && b.dynamic) || a.thresholdDb == b.thresholdDb);

            case BandType::LowShelf:
            case BandType::HighShelf:
                return a.freqHz == b.freqHz && a.gainDb == b.gainDb;

            case BandType::HighPass:
            case BandType::LowPass:
                // Gain and Q are not compared because designBand does not use them for pass
                // filters.
                return a.freqHz == b.freqHz && a.slopeDbOct == b.slopeDbOct;
        }

        return false;
    }

    bool soundsSame (const ChainSettings& a, const ChainSettings& b, int section) noexcept
    {
        if (section >= firstBand && section < firstBand + ChainSettings::numBands)
            return soundsSame (a.bands[(size_t) (section - firstBand)], b.bands[(size_t) (section - firstBand)]);

        if (const auto* module = chainModuleOf (section))
        {
            if (module->enabled (a) != module->enabled (b))
                return false;
            // Both are off at this point, so differences in their remaining fields cannot be
            // heard.
            if (! module->enabled (a))
                return true;
            // The character is an enumeration and not one of the float fields, so fieldsSame would
            // miss it.
            if (section == saturation && a.saturation.character != b.saturation.character)
                return false;
            return fieldsSame (a, b, section);
        }

        switch (section)
        {
            case inputTrim:
            case outputTrim:
                return fieldsSame (a, b, section);

            case bypass:
                return a.bypassed == b.bypassed;

            default:
                // A number that matches no section counts as the same, so it never makes two
                // records differ.
                return true;
        }
    }

    // Bands are counted from 1 for the reader, so firstBand gives "band 1"; an unknown number
    // gives an empty string.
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

// The pointer leads into s and is valid only as long as s is. The bypass and unknown numbers have
// no owner and give nullptr, so callers must know their section before dereferencing.
Owner* ownerOf (ChainSettings& s, int section) noexcept
{
    if (section >= chainSection::firstBand && section < chainSection::firstBand + ChainSettings::numBands)
        return &s.bands[(size_t) (section - chainSection::firstBand)].owner;

    if (const auto* module = chainModuleOf (section))
        return &module->ownerIn (s);

    switch (section)
    {
        case chainSection::inputTrim:  return &s.inputTrimOwner;
        case chainSection::outputTrim: return &s.trimOwner;
        default:                       return nullptr;
    }
}

const Owner* ownerOf (const ChainSettings& s, int section) noexcept
{
    return ownerOf (const_cast<ChainSettings&> (s), section); // reads only
}

} // namespace mxo

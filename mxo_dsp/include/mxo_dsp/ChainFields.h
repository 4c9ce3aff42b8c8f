#pragma once

#include <mxo_dsp/ChainSettings.h>

#include <cmath>
#include <optional>

namespace mxo
{

namespace detail
{
    template <auto part, auto member>
    constexpr float& memberOf (ChainSettings& s) noexcept
    {
        return (s.*part).*member;
    }

    template <auto member>
    constexpr float& chainMemberOf (ChainSettings& s) noexcept
    {
        return s.*member;
    }

    template <auto part>
    constexpr bool& enabledOf (ChainSettings& s) noexcept
    {
        return (s.*part).enabled;
    }

    template <auto part>
    constexpr Owner& partOwnerOf (ChainSettings& s) noexcept
    {
        return (s.*part).owner;
    }
} // namespace detail

/** Where a float field lives: a member of every band, or one place in the record. */
struct FieldPlace
{
    float EqBand::*bandMember = nullptr;
    float& (*inChain) (ChainSettings&) noexcept = nullptr;
};

template <float EqBand::*member>
constexpr FieldPlace inBands() noexcept
{
    return { member, nullptr };
}

/** A member of one of the record's modules, e.g. in<&ChainSettings::reverb, &ReverbSettings::mixPct>(). */
template <auto part, auto member>
constexpr FieldPlace in() noexcept
{
    return { nullptr, &detail::memberOf<part, member> };
}

template <float ChainSettings::*member>
constexpr FieldPlace inChain() noexcept
{
    return { nullptr, &detail::chainMemberOf<member> };
}

/** One float field of the chain settings with everything the code around the record needs to
    know of it. Its default is the record's own member initialiser, and a NaN or infinity becomes
    that default when the record is sanitised. */
struct ChainField
{
    static constexpr int eachBand = -1;

    int section;                  // the chainSection it sounds in; eachBand for a field of every band
    FieldPlace place;
    float lowest, highest;        // what sanitised() limits it to, and its parameter's range
    const char* key;              // in the JSON object of its band or module, or of the chain
    const char* parameterId;      // for a band field, what follows "b<n>_"
    const char* name;             // for a band field, what follows "Band <n> "
    const char* unit;
    float step;                   // what the parameter's text shows and a typed value rounds to
    std::optional<float> centre;  // a skewed parameter's value at normalised 0.5
    bool afterDynamic = false;    // a band field for dynamic bells: it follows the band's dynamic switch

    constexpr bool isBandField() const noexcept { return place.bandMember != nullptr; }

    /** The field in the record; band is the band's index for a band field and ignored otherwise. */
    constexpr float& of (ChainSettings& s, int band = 0) const noexcept
    {
        return isBandField() ? s.bands[(size_t) band].*place.bandMember : place.inChain (s);
    }

    constexpr float of (const ChainSettings& s, int band = 0) const noexcept
    {
        return of (const_cast<ChainSettings&> (s), band); // reads only
    }

    /** A band field in one band on its own. */
    constexpr float& of (EqBand& band) const noexcept { return band.*place.bandMember; }
    constexpr float of (const EqBand& band) const noexcept { return band.*place.bandMember; }

    /** What a default record holds. */
    constexpr float defaultValue() const noexcept;

    /** The value limited to the range, a NaN or infinity replaced by the default. */
    float limited (float value) const noexcept
    {
        if (! std::isfinite (value))
            return defaultValue();

        return value < lowest ? lowest : (value > highest ? highest : value);
    }
};

/** The record as it is constructed. */
inline constexpr ChainSettings defaultChainSettings {};

constexpr float ChainField::defaultValue() const noexcept
{
    return of (defaultChainSettings);
}

/** A module of the chain that has its own switch: sections chainSection::compressor to reverb. */
struct ChainModule
{
    int section;
    const char* key;         // its object in the chain's JSON, also its parameter group's id
    const char* name;        // its parameter group's name
    const char* switchId;    // its on switch's parameter id
    const char* switchName;
    bool& (*enabledIn) (ChainSettings&) noexcept;
    Owner& (*ownerIn) (ChainSettings&) noexcept;

    constexpr bool& enabled (ChainSettings& s) const noexcept { return enabledIn (s); }
    constexpr bool enabled (const ChainSettings& s) const noexcept { return enabledIn (const_cast<ChainSettings&> (s)); }
};

template <auto part>
constexpr ChainModule moduleIn (int section, const char* key, const char* name, const char* switchId,
                                const char* switchName) noexcept
{
    return { section, key, name, switchId, switchName, &detail::enabledOf<part>, &detail::partOwnerOf<part> };
}

namespace chainFieldTable
{
    namespace cs = chainSection;
    using S = ChainSettings;

    // In the record's order, which is also the order of the JSON keys and of the host's parameters.
    inline constexpr ChainField fields[] = {
        // section       place                                                 lowest   highest   key            parameter id     name                    unit   step   centre
        { ChainField::eachBand, inBands<&EqBand::freqHz>(),                  20.0f,   20000.0f, "freqHz",      "freq",          "frequency",            "Hz",  0.1f,  1000.0f },
        { ChainField::eachBand, inBands<&EqBand::gainDb>(),                  -18.0f,  18.0f,    "gainDb",      "gain",          "gain",                 "dB",  0.01f, {} },
        { ChainField::eachBand, inBands<&EqBand::q>(),                       0.3f,    12.0f,    "q",           "q",             "Q",                    "",    0.01f, 1.0f },
        { ChainField::eachBand, inBands<&EqBand::thresholdDb>(),             -60.0f,  0.0f,     "thresholdDb", "thresh",        "threshold",            "dB",  0.1f,  {}, true },

        { cs::compressor, in<&S::compressor, &CompressorSettings::thresholdDb>(), -60.0f, 0.0f,   "thresholdDb", "comp_thresh",   "Compressor threshold", "dB",  0.1f,  {} },
        { cs::compressor, in<&S::compressor, &CompressorSettings::ratio>(),    1.0f,    20.0f,    "ratio",       "comp_ratio",    "Compressor ratio",     ":1",  0.01f, 4.0f },
        { cs::compressor, in<&S::compressor, &CompressorSettings::attackMs>(), 0.1f,    200.0f,   "attackMs",    "comp_attack",   "Compressor attack",    "ms",  0.01f, 10.0f },
        { cs::compressor, in<&S::compressor, &CompressorSettings::releaseMs>(), 5.0f,   2000.0f,  "releaseMs",   "comp_release",  "Compressor release",   "ms",  0.1f,  150.0f },
        { cs::compressor, in<&S::compressor, &CompressorSettings::kneeDb>(),   0.0f,    24.0f,    "kneeDb",      "comp_knee",     "Compressor knee",      "dB",  0.1f,  {} },
        { cs::compressor, in<&S::compressor, &CompressorSettings::makeupDb>(), 0.0f,    24.0f,    "makeupDb",    "comp_makeup",   "Compressor makeup",    "dB",  0.01f, {} },
        { cs::compressor, in<&S::compressor, &CompressorSettings::mixPct>(),   0.0f,    100.0f,   "mixPct",      "comp_mix",      "Compressor mix",       "%",   0.1f,  {} },

        { cs::transient,  in<&S::transient, &TransientSettings::attackPct>(),  -100.0f, 100.0f,   "attackPct",   "trans_attack",  "Transient attack",     "%",   0.1f,  {} },
        { cs::transient,  in<&S::transient, &TransientSettings::sustainPct>(), -100.0f, 100.0f,   "sustainPct",  "trans_sustain", "Transient sustain",    "%",   0.1f,  {} },

        { cs::saturation, in<&S::saturation, &SaturationSettings::driveDb>(),  0.0f,    36.0f,    "driveDb",     "sat_drive",     "Saturation drive",     "dB",  0.01f, {} },
        { cs::saturation, in<&S::saturation, &SaturationSettings::tonePct>(),  -100.0f, 100.0f,   "tonePct",     "sat_tone",      "Saturation tone",      "%",   0.1f,  {} },
        { cs::saturation, in<&S::saturation, &SaturationSettings::mixPct>(),   0.0f,    100.0f,   "mixPct",      "sat_mix",       "Saturation mix",       "%",   0.1f,  {} },

        { cs::width,      in<&S::width, &WidthSettings::widthPct>(),           0.0f,    200.0f,   "widthPct",    "width_amount",  "Width",                "%",   0.1f,  {} },
        { cs::width,      in<&S::width, &WidthSettings::monoBelowHz>(),        0.0f,    500.0f,   "monoBelowHz", "width_mono",    "Mono below",           "Hz",  1.0f,  120.0f },

        { cs::reverb,     in<&S::reverb, &ReverbSettings::decayS>(),           0.1f,    12.0f,    "decayS",      "verb_decay",    "Reverb decay",         "s",   0.01f, 1.5f },
        { cs::reverb,     in<&S::reverb, &ReverbSettings::predelayMs>(),       0.0f,    250.0f,   "predelayMs",  "verb_predelay", "Reverb pre-delay",     "ms",  0.1f,  {} },
        { cs::reverb,     in<&S::reverb, &ReverbSettings::sizePct>(),          0.0f,    100.0f,   "sizePct",     "verb_size",     "Reverb size",          "%",   0.1f,  {} },
        { cs::reverb,     in<&S::reverb, &ReverbSettings::dampingPct>(),       0.0f,    100.0f,   "dampingPct",  "verb_damping",  "Reverb damping",       "%",   0.1f,  {} },
        { cs::reverb,     in<&S::reverb, &ReverbSettings::lowCutHz>(),         20.0f,   2000.0f,  "lowCutHz",    "verb_lowcut",   "Reverb low cut",       "Hz",  0.1f,  200.0f },
        { cs::reverb,     in<&S::reverb, &ReverbSettings::highCutHz>(),        500.0f,  20000.0f, "highCutHz",   "verb_highcut",  "Reverb high cut",      "Hz",  1.0f,  5000.0f },
        { cs::reverb,     in<&S::reverb, &ReverbSettings::mixPct>(),           0.0f,    100.0f,   "mixPct",      "verb_mix",      "Reverb mix",           "%",   0.1f,  {} },

        { cs::inputTrim,  inChain<&S::inputTrimDb>(),                          -24.0f,  12.0f,    "inputTrimDb", "trim_in",       "Input trim",           "dB",  0.01f, {} },
        { cs::outputTrim, inChain<&S::trimDb>(),                               -24.0f,  12.0f,    "trimDb",      "trim",          "Trim",                 "dB",  0.01f, {} },
    };

    inline constexpr ChainModule modules[] = {
        moduleIn<&S::compressor> (cs::compressor, "compressor", "Compressor", "comp_on", "Compressor on"),
        moduleIn<&S::transient> (cs::transient, "transient", "Transient shaper", "trans_on", "Transient shaper on"),
        moduleIn<&S::saturation> (cs::saturation, "saturation", "Saturation", "sat_on", "Saturation on"),
        moduleIn<&S::width> (cs::width, "width", "Stereo width", "width_on", "Width on"),
        moduleIn<&S::reverb> (cs::reverb, "reverb", "Reverb", "verb_on", "Reverb on"),
    };
} // namespace chainFieldTable

/** Every float field of the record, in the record's order. */
inline constexpr const auto& chainFields = chainFieldTable::fields;

/** The switched modules, in section order. */
inline constexpr const auto& chainModules = chainFieldTable::modules;

/** How many floats a record holds: each band field counts once per band. */
inline constexpr int chainValueCount = []
{
    int count = 0;
    for (const auto& field : chainFields)
        count += field.isBandField() ? ChainSettings::numBands : 1;
    return count;
}();

/** Calls fn (field, band) for every float of a record, field by field in table order and band by
    band within a band field (band 0 for the others): the order of chainValueCount slots. */
template <typename Fn>
constexpr void forEachChainValue (Fn&& fn)
{
    for (const auto& field : chainFields)
    {
        if (! field.isBandField())
        {
            fn (field, 0);
            continue;
        }

        for (int band = 0; band < ChainSettings::numBands; ++band)
            fn (field, band);
    }
}

/** The module of a section, or null for a band, a trim, the bypass or a number outside 0 to 15. */
constexpr const ChainModule* chainModuleOf (int section) noexcept
{
    for (const auto& module : chainModules)
        if (module.section == section)
            return &module;

    return nullptr;
}

} // namespace mxo

#include <mxo_dsp/ChainSettingsJson.h>

#include "VarNumbers.h"

#include <cmath>

namespace mxo
{
namespace
{
    // Texts indexed by enumeration value.
    constexpr const char* bandTypeTexts[] = { "off", "highpass", "lowpass", "bell", "low_shelf", "high_shelf" };
    constexpr const char* characterTexts[] = { "tape", "tube", "clip" };

    const char* ownerText (Owner owner) noexcept
    {
        return owner == Owner::Ai ? "ai" : "user";
    }

    juce::DynamicObject& newObject (juce::var& holder)
    {
        auto* object = new juce::DynamicObject();
        holder = juce::var (object);
        return *object;
    }

    using detail::hasMember;

    float numberOr (const juce::var& object, const juce::Identifier& key, float fallback)
    {
        return detail::floatOr (object, key, fallback);
    }

    // Truncates toward zero like JUCE's integer conversion, without its undefined behaviour
    // for values beyond the int range; the slope snapping that follows makes the bound moot.
    std::int32_t integerOr (const juce::var& object, const juce::Identifier& key, std::int32_t fallback)
    {
        if (! hasMember (object, key))
            return fallback;

        const auto value = detail::toDouble (object[key]);
        if (std::isnan (value))
            return fallback;

        return static_cast<std::int32_t> (juce::jlimit (-1.0e6, 1.0e6, value));
    }

    bool flagOr (const juce::var& object, const juce::Identifier& key)
    {
        return hasMember (object, key) && detail::toBool (object[key]);
    }

    Owner ownerOr (const juce::var& object, const juce::Identifier& key)
    {
        const auto& value = object[key];
        return value.isString() && value.toString() == "user" ? Owner::User : Owner::Ai;
    }

    juce::var bandToVar (const EqBand& band)
    {
        juce::var holder;
        auto& o = newObject (holder);
        o.setProperty ("type", toString (band.type));
        o.setProperty ("freqHz", static_cast<double> (band.freqHz));
        o.setProperty ("gainDb", static_cast<double> (band.gainDb));
        o.setProperty ("q", static_cast<double> (band.q));
        o.setProperty ("slopeDbOct", static_cast<int> (band.slopeDbOct));
        o.setProperty ("dynamic", band.dynamic);
        o.setProperty ("thresholdDb", static_cast<double> (band.thresholdDb));
        o.setProperty ("owner", ownerText (band.owner));
        return holder;
    }

    void readCompressor (const juce::var& o, CompressorSettings& c)
    {
        c.enabled = flagOr (o, "enabled");
        c.thresholdDb = numberOr (o, "thresholdDb", -18.0f);
        c.ratio = numberOr (o, "ratio", 3.0f);
        c.attackMs = numberOr (o, "attackMs", 10.0f);
        c.releaseMs = numberOr (o, "releaseMs", 120.0f);
        c.kneeDb = numberOr (o, "kneeDb", 6.0f);
        c.makeupDb = numberOr (o, "makeupDb", 0.0f);
        c.mixPct = numberOr (o, "mixPct", 100.0f);
        c.owner = ownerOr (o, "owner");
    }

    void readTransient (const juce::var& o, TransientSettings& t)
    {
        t.enabled = flagOr (o, "enabled");
        t.attackPct = numberOr (o, "attackPct", 0.0f);
        t.sustainPct = numberOr (o, "sustainPct", 0.0f);
        t.owner = ownerOr (o, "owner");
    }

    void readSaturation (const juce::var& o, SaturationSettings& s)
    {
        s.enabled = flagOr (o, "enabled");
        s.character = saturationCharacterFromString (o["character"].toString()).value_or (SaturationCharacter::Tape);
        s.driveDb = numberOr (o, "driveDb", 6.0f);
        s.tonePct = numberOr (o, "tonePct", 0.0f);
        s.mixPct = numberOr (o, "mixPct", 100.0f);
        s.owner = ownerOr (o, "owner");
    }

    void readWidth (const juce::var& o, WidthSettings& w)
    {
        w.enabled = flagOr (o, "enabled");
        w.widthPct = numberOr (o, "widthPct", 100.0f);
        w.monoBelowHz = numberOr (o, "monoBelowHz", 0.0f);
        w.owner = ownerOr (o, "owner");
    }

    void readReverb (const juce::var& o, ReverbSettings& r)
    {
        r.enabled = flagOr (o, "enabled");
        r.decayS = numberOr (o, "decayS", 1.6f);
        r.predelayMs = numberOr (o, "predelayMs", 20.0f);
        r.sizePct = numberOr (o, "sizePct", 50.0f);
        r.dampingPct = numberOr (o, "dampingPct", 50.0f);
        r.lowCutHz = numberOr (o, "lowCutHz", 150.0f);
        r.highCutHz = numberOr (o, "highCutHz", 9000.0f);
        r.mixPct = numberOr (o, "mixPct", 15.0f);
        r.owner = ownerOr (o, "owner");
    }

    template <typename Section, typename Reader>
    void readSection (const juce::var& chain, const juce::Identifier& key, Section& section, Reader read)
    {
        if (const auto& object = chain[key]; detail::isJsonObject (object))
            read (object, section);
    }
} // namespace

juce::String toString (BandType type)
{
    const auto value = static_cast<std::int32_t> (type);
    return bandTypeTexts[value >= 1 && value <= 5 ? value : 0];
}

juce::String toString (SaturationCharacter character)
{
    const auto value = static_cast<std::int32_t> (character);
    return characterTexts[value == 1 || value == 2 ? value : 0];
}

std::optional<BandType> bandTypeFromString (juce::StringRef text)
{
    for (int i = 0; i < (int) std::size (bandTypeTexts); ++i)
        if (text == juce::StringRef (bandTypeTexts[i]))
            return static_cast<BandType> (i);

    return std::nullopt;
}

std::optional<SaturationCharacter> saturationCharacterFromString (juce::StringRef text)
{
    for (int i = 0; i < (int) std::size (characterTexts); ++i)
        if (text == juce::StringRef (characterTexts[i]))
            return static_cast<SaturationCharacter> (i);

    return std::nullopt;
}

juce::var toVar (const ChainSettings& s)
{
    juce::var bands;
    for (const auto& band : s.bands)
        bands.append (bandToVar (band));

    juce::var result;
    auto& top = newObject (result);
    top.setProperty ("bands", bands);

    {
        juce::var holder;
        auto& o = newObject (holder);
        const auto& c = s.compressor;
        o.setProperty ("enabled", c.enabled);
        o.setProperty ("thresholdDb", static_cast<double> (c.thresholdDb));
        o.setProperty ("ratio", static_cast<double> (c.ratio));
        o.setProperty ("attackMs", static_cast<double> (c.attackMs));
        o.setProperty ("releaseMs", static_cast<double> (c.releaseMs));
        o.setProperty ("kneeDb", static_cast<double> (c.kneeDb));
        o.setProperty ("makeupDb", static_cast<double> (c.makeupDb));
        o.setProperty ("mixPct", static_cast<double> (c.mixPct));
        o.setProperty ("owner", ownerText (c.owner));
        top.setProperty ("compressor", holder);
    }
    {
        juce::var holder;
        auto& o = newObject (holder);
        const auto& t = s.transient;
        o.setProperty ("enabled", t.enabled);
        o.setProperty ("attackPct", static_cast<double> (t.attackPct));
        o.setProperty ("sustainPct", static_cast<double> (t.sustainPct));
        o.setProperty ("owner", ownerText (t.owner));
        top.setProperty ("transient", holder);
    }
    {
        juce::var holder;
        auto& o = newObject (holder);
        const auto& sat = s.saturation;
        o.setProperty ("enabled", sat.enabled);
        o.setProperty ("character", toString (sat.character));
        o.setProperty ("driveDb", static_cast<double> (sat.driveDb));
        o.setProperty ("tonePct", static_cast<double> (sat.tonePct));
        o.setProperty ("mixPct", static_cast<double> (sat.mixPct));
        o.setProperty ("owner", ownerText (sat.owner));
        top.setProperty ("saturation", holder);
    }
    {
        juce::var holder;
        auto& o = newObject (holder);
        const auto& w = s.width;
        o.setProperty ("enabled", w.enabled);
        o.setProperty ("widthPct", static_cast<double> (w.widthPct));
        o.setProperty ("monoBelowHz", static_cast<double> (w.monoBelowHz));
        o.setProperty ("owner", ownerText (w.owner));
        top.setProperty ("width", holder);
    }
    {
        juce::var holder;
        auto& o = newObject (holder);
        const auto& r = s.reverb;
        o.setProperty ("enabled", r.enabled);
        o.setProperty ("decayS", static_cast<double> (r.decayS));
        o.setProperty ("predelayMs", static_cast<double> (r.predelayMs));
        o.setProperty ("sizePct", static_cast<double> (r.sizePct));
        o.setProperty ("dampingPct", static_cast<double> (r.dampingPct));
        o.setProperty ("lowCutHz", static_cast<double> (r.lowCutHz));
        o.setProperty ("highCutHz", static_cast<double> (r.highCutHz));
        o.setProperty ("mixPct", static_cast<double> (r.mixPct));
        o.setProperty ("owner", ownerText (r.owner));
        top.setProperty ("reverb", holder);
    }

    top.setProperty ("inputTrimDb", static_cast<double> (s.inputTrimDb));
    top.setProperty ("inputTrimOwner", ownerText (s.inputTrimOwner));
    top.setProperty ("trimDb", static_cast<double> (s.trimDb));
    top.setProperty ("trimOwner", ownerText (s.trimOwner));
    top.setProperty ("bypassed", s.bypassed);
    return result;
}

EqBand eqBandFromVar (const juce::var& json)
{
    EqBand band;
    band.type = bandTypeFromString (json["type"].toString()).value_or (BandType::Off);
    band.freqHz = numberOr (json, "freqHz", 1000.0f);
    band.gainDb = numberOr (json, "gainDb", 0.0f);
    band.q = numberOr (json, "q", 0.70710677f);
    band.slopeDbOct = integerOr (json, "slopeDbOct", 12);
    band.dynamic = flagOr (json, "dynamic");
    band.thresholdDb = numberOr (json, "thresholdDb", -30.0f);
    band.owner = ownerOr (json, "owner");

    // The band's own share of sanitised(): limit it through a record holding only this band.
    ChainSettings holder;
    holder.bands[0] = band;
    return holder.sanitised().bands[0];
}

juce::Result fromVar (const juce::var& json, ChainSettings& out)
{
    if (! detail::isJsonObject (json))
        return juce::Result::fail ("Fenlo settings must be an object");

    const auto* bands = json["bands"].getArray();
    if (bands == nullptr || bands->size() != ChainSettings::numBands)
        return juce::Result::fail ("Fenlo settings must have exactly " + juce::String (ChainSettings::numBands)
                                   + " EQ bands");

    ChainSettings s;
    for (int i = 0; i < ChainSettings::numBands; ++i)
    {
        const auto& element = bands->getReference (i);
        if (! bandTypeFromString (element["type"].toString()).has_value())
            return juce::Result::fail ("Band " + juce::String (i) + " has an unknown type");

        s.bands[(size_t) i] = eqBandFromVar (element);
    }

    readSection (json, "compressor", s.compressor, readCompressor);
    readSection (json, "transient", s.transient, readTransient);
    readSection (json, "saturation", s.saturation, readSaturation);
    readSection (json, "width", s.width, readWidth);
    readSection (json, "reverb", s.reverb, readReverb);

    s.inputTrimDb = numberOr (json, "inputTrimDb", 0.0f);
    s.inputTrimOwner = ownerOr (json, "inputTrimOwner");
    s.trimDb = numberOr (json, "trimDb", 0.0f);
    s.trimOwner = ownerOr (json, "trimOwner");
    s.bypassed = flagOr (json, "bypassed");

    out = s.sanitised();
    return juce::Result::ok();
}

} // namespace mxo

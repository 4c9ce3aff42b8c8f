/*
 * Converts chain settings to a JSON-like juce::var tree and back. Both directions walk the same
 * tables of fields and modules, so a float field's key is written and read from one definition.
 * Reading is strict about the outer shape, the number of bands and their types, but fills other
 * gaps with fallbacks. What it read then passes through sanitised, and the caller's record is
 * replaced only once everything has succeeded.
 */
#include <mxo_dsp/ChainSettingsJson.h>

#include <mxo_dsp/ChainFields.h>

#include "VarNumbers.h"

#include <cmath>

namespace mxo
{
namespace
{
    // Texts indexed by enumeration value.
    constexpr const char* bandTypeTexts[] = { "off", "highpass", "lowpass", "bell", "low_shelf", "high_shelf" };
    constexpr const char* characterTexts[] = { "tape", "tube", "clip" };

    // Any value other than Ai is written as "user", while ownerOr reads anything other than "user"
    // as Ai.
    const char* ownerText (Owner owner) noexcept
    {
        return owner == Owner::Ai ? "ai" : "user";
    }

    // The holder owns the new object through its reference count. The returned reference is valid
    // only while the holder, or another var that shares the object, still exists.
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
        // NaN has to be caught before the limit and the cast, since converting it to an integer is
        // undefined. A value of 17.9 becomes 17, which the later snapping turns into 18.
        if (std::isnan (value))
            return fallback;

        return static_cast<std::int32_t> (juce::jlimit (-1.0e6, 1.0e6, value));
    }

    // A missing key reads as false, so no flag is switched on by leaving it out.
    bool flagOr (const juce::var& object, const juce::Identifier& key)
    {
        return hasMember (object, key) && detail::toBool (object[key]);
    }

    Owner ownerOr (const juce::var& object, const juce::Identifier& key)
    {
        const auto& value = object[key];
        // The value must be a string and match exactly; a missing key, a number or "User" gives
        // Ai.
        return value.isString() && value.toString() == "user" ? Owner::User : Owner::Ai;
    }

    juce::var bandToVar (const EqBand& band)
    {
        juce::var holder;
        auto& o = newObject (holder);
        o.setProperty ("type", toString (band.type));
        // The object keeps its properties in the order they were set. The fields are therefore
        // written in two passes, with the slope and the dynamic flag between them.
        const auto writeFields = [&] (bool afterDynamic) {
            for (const auto& field : chainFields)
                if (field.isBandField() && field.afterDynamic == afterDynamic)
                    o.setProperty (field.key, static_cast<double> (field.of (band)));
        };
        writeFields (false);
        o.setProperty ("slopeDbOct", static_cast<int> (band.slopeDbOct));
        o.setProperty ("dynamic", band.dynamic);
        writeFields (true);
        o.setProperty ("owner", ownerText (band.owner));
        return holder;
    }

    // The section of the module must be one that ownerOf knows, because its result is dereferenced
    // without a null check. The same holds for readModule.
    juce::var moduleToVar (const ChainSettings& s, const ChainModule& module)
    {
        juce::var holder;
        auto& o = newObject (holder);
        o.setProperty ("enabled", module.enabled (s));
        if (module.section == chainSection::saturation)
            o.setProperty ("character", toString (s.saturation.character));
        for (const auto& field : chainFields)
            if (field.section == module.section)
                o.setProperty (field.key, static_cast<double> (field.of (s)));
        o.setProperty ("owner", ownerText (*ownerOf (s, module.section)));
        return holder;
    }

    void readModule (const juce::var& o, const ChainModule& module, ChainSettings& s)
    {
        // An object without "enabled" switches its module off, whatever the record held before.
        module.enabled (s) = flagOr (o, "enabled");
        // A missing or unknown character falls back to Tape instead of failing the whole read,
        // unlike an unknown band type in fromVar.
        if (module.section == chainSection::saturation)
            s.saturation.character = saturationCharacterFromString (o["character"].toString()).value_or (SaturationCharacter::Tape);
        for (const auto& field : chainFields)
            if (field.section == module.section)
                field.of (s) = numberOr (o, field.key, field.defaultValue());
        *ownerOf (s, module.section) = ownerOr (o, "owner");
    }

    // The chain's own key for the owner of a section that is a single field.
    const char* ownerKeyOf (int section) noexcept
    {
        // Every section other than the input trim gets the output trim's key, so callers filter
        // with isTrim first.
        return section == chainSection::inputTrim ? "inputTrimOwner" : "trimOwner";
    }

    bool isTrim (const ChainField& field) noexcept
    {
        return field.section == chainSection::inputTrim || field.section == chainSection::outputTrim;
    }
} // namespace

juce::String toString (BandType type)
{
    const auto value = static_cast<std::int32_t> (type);
    // Values outside 1 to 5 use index 0, so an invalid type is written as "off" and the array is
    // never read out of bounds.
    return bandTypeTexts[value >= 1 && value <= 5 ? value : 0];
}

juce::String toString (SaturationCharacter character)
{
    const auto value = static_cast<std::int32_t> (character);
    return characterTexts[value == 1 || value == 2 ? value : 0];
}

// The index of the matching text is cast straight to the enumeration, so the order of the texts
// must follow the enumeration's values. The match is case-sensitive.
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
    // Appending to an empty var turns it into an array, so no array has to be created first.
    for (const auto& band : s.bands)
        bands.append (bandToVar (band));

    juce::var result;
    auto& top = newObject (result);
    top.setProperty ("bands", bands);

    for (const auto& module : chainModules)
        top.setProperty (module.key, moduleToVar (s, module));

    // The trims have no object of their own: their value and owner sit side by side at the top
    // level.
    for (const auto& field : chainFields)
        if (isTrim (field))
        {
            top.setProperty (field.key, static_cast<double> (field.of (s)));
            top.setProperty (ownerKeyOf (field.section), ownerText (*ownerOf (s, field.section)));
        }

    top.setProperty ("bypassed", s.bypassed);
    return result;
}

// This never fails: an unknown type becomes Off and missing fields take their defaults. fromVar
// checks the type beforehand because it wants an error instead.
EqBand eqBandFromVar (const juce::var& json)
{
    EqBand band;
    band.type = bandTypeFromString (json["type"].toString()).value_or (BandType::Off);
    for (const auto& field : chainFields)
        if (field.isBandField())
            field.of (band) = numberOr (json, field.key, field.defaultValue());
    band.slopeDbOct = integerOr (json, "slopeDbOct", 12);
    band.dynamic = flagOr (json, "dynamic");
    band.owner = ownerOr (json, "owner");

    // The band's own share of sanitised(): limit it through a record holding only this band.
    ChainSettings holder;
    // The slot does not matter, as sanitised treats all bands alike.
    holder.bands[0] = band;
    return holder.sanitised().bands[0];
}

// On failure, out keeps its earlier contents, since everything is collected in a local record
// first.
juce::Result fromVar (const juce::var& json, ChainSettings& out)
{
    if (! detail::isJsonObject (json))
        return juce::Result::fail ("Fenlo settings must be an object");

    const auto* bands = json["bands"].getArray();
    // getArray gives nullptr when "bands" is missing or not an array. A shorter or longer list is
    // refused, not padded or cut.
    if (bands == nullptr || bands->size() != ChainSettings::numBands)
        return juce::Result::fail ("Fenlo settings must have exactly " + juce::String (ChainSettings::numBands)
                                   + " EQ bands");

    ChainSettings s;
    for (int i = 0; i < ChainSettings::numBands; ++i)
    {
        const auto& element = bands->getReference (i);
        // The band number in the message counts from 0.
        if (! bandTypeFromString (element["type"].toString()).has_value())
            return juce::Result::fail ("Band " + juce::String (i) + " has an unknown type");

        s.bands[(size_t) i] = eqBandFromVar (element);
    }

    // A module whose object is missing keeps the defaults of a fresh ChainSettings. An empty
    // object does go through readModule, which switches the module off and sets its fields one by
    // one.
    for (const auto& module : chainModules)
        if (const auto& object = json[module.key]; detail::isJsonObject (object))
            readModule (object, module, s);

    for (const auto& field : chainFields)
        if (isTrim (field))
        {
            field.of (s) = numberOr (json, field.key, field.defaultValue());
            *ownerOf (s, field.section) = ownerOr (json, ownerKeyOf (field.section));
        }
    s.bypassed = flagOr (json, "bypassed");

    // The bands were already limited one by one; this call also covers the modules and the trims.
    out = s.sanitised();
    return juce::Result::ok();
}

} // namespace mxo

/*
 * Maps the chain's settings to host parameters and back. createLayout walks the field and module
 * tables to register the parameters, and Pointers looks up their raw atomics once so that read()
 * can build a ChainSettings without searching by id. write() goes the other way, through the
 * parameter objects, so the host hears of each change. Both directions use the same id helpers,
 * and their choice indices must stay in step with each other.
 */
#include "FenloParameters.h"

#include "ParameterValues.h"
#include "SteppedFloat.h"

#include <cmath>

namespace mxo::fenloParams
{

// Hosts and saved states find a parameter by its id string, so changing one cuts existing sessions
// off from their values.
const juce::ParameterID bypassId { "bypass", 1 };
const juce::ParameterID stateRevisionId { "state_rev", 1 };

// The position in the list is the stored value, and read() casts it straight to BandType. The
// entries must therefore keep the order of that enum.
const juce::StringArray typeChoices { "Off", "High-pass", "Low-pass", "Bell", "Low shelf", "High shelf" };
// read() turns index 0, 1 and 2 into 12, 18 and 24, and write() turns them back. A new entry needs
// both of those mappings and the limit in read() changed too.
const juce::StringArray slopeChoices { "12 dB/oct", "18 dB/oct", "24 dB/oct" };
const juce::StringArray characterChoices { "Tape", "Tube", "Clip" };

namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    SteppedFloat range (float start, float end, float step)
    {
        return { start, end, step, {} };
    }

    // Range and attributes are both taken from the one span, so they rest on the same limits and
    // step.
    std::unique_ptr<juce::AudioParameterFloat> floatParam (const juce::ParameterID& id, const juce::String& name,
                                                           const SteppedFloat& span, float defaultValue,
                                                           const juce::String& label)
    {
        return std::make_unique<juce::AudioParameterFloat> (id, name, span.range(), defaultValue, span.attributes (label));
    }

    std::unique_ptr<juce::AudioParameterBool> switchParam (const juce::ParameterID& id, const juce::String& name)
    {
        return std::make_unique<juce::AudioParameterBool> (id, name, false);
    }

    // Starts on index 0, which makes a new band "Off" at "12 dB/oct" and the saturation "Tape".
    std::unique_ptr<juce::AudioParameterChoice> choiceParam (const juce::ParameterID& id, const juce::String& name,
                                                             const juce::StringArray& choices)
    {
        return std::make_unique<juce::AudioParameterChoice> (id, name, choices, 0);
    }

    std::unique_ptr<juce::AudioProcessorParameterGroup> group (const juce::String& id, const juce::String& name)
    {
        // JUCE puts the "|" between group names when a host flattens nested groups into one path.
        return std::make_unique<juce::AudioProcessorParameterGroup> (id, name, "|");
    }

    // Switches are stored as floats, so the halfway point decides. Relaxed loads are enough
    // because no other memory is published through these values.
    bool isOn (const std::atomic<float>* raw) noexcept
    {
        return raw->load (std::memory_order_relaxed) >= 0.5f; // false for NaN
    }

    float value (const std::atomic<float>* raw) noexcept
    {
        return raw->load (std::memory_order_relaxed);
    }

    const juce::ParameterID characterId { "sat_char", 1 };

    bool isSaturation (const ChainModule& module) noexcept
    {
        return module.section == chainSection::saturation;
    }

    // Keeps the order of chainFields within the section, so reordering that table also reorders
    // the host's parameter list.
    template <typename Fn>
    void forEachFieldOf (int section, Fn&& fn)
    {
        for (const auto& field : chainFields)
            if (field.section == section)
                fn (field);
    }

    // A band's fields in host order round its type, slope and dynamic switch: type, the shape
    // fields, slope, dynamic, the fields that only a dynamic bell uses.
    template <typename Fn>
    void forEachBandField (bool afterDynamic, Fn&& fn)
    {
        for (const auto& field : chainFields)
            if (field.isBandField() && field.afterDynamic == afterDynamic)
                fn (field);
    }

    // The frequencies start spread over the spectrum, unlike the record's, which all sit at 1 kHz.
    float parameterDefault (const ChainField& field, int band) noexcept
    {
        // Comparing the member pointer picks out the frequency field without relying on its name
        // or id. Band index 2, for example, starts at 500 Hz; the index must stay within the
        // eight-entry table.
        return field.place.bandMember == &EqBand::freqHz ? defaultFrequencies[(size_t) band] : field.defaultValue();
    }

    std::unique_ptr<juce::AudioParameterFloat> fieldParam (const ChainField& field, int band = 0)
    {
        // Hosts show bands counted from 1, so band index 0 gives names that begin with "Band 1 ".
        // A field outside the bands ignores the index, which is why it may default to 0.
        const auto name = field.isBandField() ? "Band " + juce::String (band + 1) + " " + field.name : juce::String (field.name);
        const SteppedFloat span { field.lowest, field.highest, field.step, field.centre };
        return floatParam (idOf (field, band), name, span, parameterDefault (field, band), field.unit);
    }
} // namespace

juce::ParameterID bandId (int bandIndex, const char* suffix)
{
    // Index 0 with the suffix "type" gives "b1_type".
    return { "b" + juce::String (bandIndex + 1) + "_" + suffix, 1 };
}

juce::ParameterID idOf (const ChainField& field, int bandIndex)
{
    return field.isBandField() ? bandId (bandIndex, field.parameterId) : juce::ParameterID { field.parameterId, 1 };
}

Layout createLayout()
{
    Layout layout;
    // The trims belong to no group: the input trim comes before the bands, the output trim after the modules.
    forEachFieldOf (chainSection::inputTrim, [&] (const ChainField& field) { layout.add (fieldParam (field)); });

    for (int b = 0; b < ChainSettings::numBands; ++b)
    {
        const auto n = juce::String (b + 1);
        auto g = group ("band" + n, "Band " + n);
        // Captures g by reference, so it may only run before g is moved into the layout at the end
        // of this pass.
        const auto addFields = [&] (const ChainField& field) { g->addChild (fieldParam (field, b)); };
        g->addChild (choiceParam (bandId (b, "type"), "Band " + n + " type", typeChoices));
        forEachBandField (false, addFields);
        g->addChild (choiceParam (bandId (b, "slope"), "Band " + n + " slope", slopeChoices));
        g->addChild (switchParam (bandId (b, "dyn"), "Band " + n + " dynamic"));
        forEachBandField (true, addFields);
        layout.add (std::move (g));
    }

    for (const auto& module : chainModules)
    {
        auto g = group (module.key, module.name);
        g->addChild (switchParam ({ module.switchId, 1 }, module.switchName));
        // The character choice has no entry in the field table, so it is added by hand between the
        // switch and the saturation fields.
        if (isSaturation (module))
            g->addChild (choiceParam (characterId, "Saturation character", characterChoices));
        forEachFieldOf (module.section, [&] (const ChainField& field) { g->addChild (fieldParam (field)); });
        layout.add (std::move (g));
    }

    forEachFieldOf (chainSection::outputTrim, [&] (const ChainField& field) { layout.add (fieldParam (field)); });
    layout.add (switchParam (bypassId, "Bypass"));
    // Kept out of automation because it only signals to the host. Neither Pointers nor write()
    // touches it.
    layout.add (std::make_unique<juce::AudioParameterFloat> (stateRevisionId, "Hosted plugin edits", range (0.0f, 1.0f, 0.0f).range(), 0.0f,
                                                             juce::AudioParameterFloatAttributes().withAutomatable (false)));
    return layout;
}

Pointers::Pointers (juce::AudioProcessorValueTreeState& state)
{
    // read() dereferences these pointers without a check, so every id asked for here must exist in
    // the layout. The assertion catches a mismatch in debug builds.
    const auto raw = [&state] (const juce::ParameterID& id) {
        auto* p = state.getRawParameterValue (id.getParamID());
        jassert (p != nullptr);
        return p;
    };

    // The slot number is nothing but the position in the walk. read() repeats the same walk, and
    // that alone pairs each pointer with its field.
    size_t slot = 0;
    forEachChainValue ([&] (const ChainField& field, int band) { values[slot++] = raw (idOf (field, band)); });

    for (int b = 0; b < ChainSettings::numBands; ++b)
    {
        const auto i = (size_t) b;
        type[i] = raw (bandId (b, "type"));
        slope[i] = raw (bandId (b, "slope"));
        dynamic[i] = raw (bandId (b, "dyn"));
    }

    for (size_t m = 0; m < on.size(); ++m)
        on[m] = raw ({ chainModules[m].switchId, 1 });

    character = raw (characterId);
    bypass = raw (bypassId);
}

// Needs a Pointers built from a parameter tree, since the default one holds null pointers. Values
// are loaded one by one, so a host change during the call can show up in some fields and not yet
// in others.
ChainSettings Pointers::read() const noexcept
{
    ChainSettings s;

    size_t slot = 0;
    forEachChainValue ([&] (const ChainField& field, int band) { field.of (s, band) = value (values[slot++]); });

    for (size_t b = 0; b < s.bands.size(); ++b)
    {
        auto& band = s.bands[b];
        // The dynamic flag looks at the type before it is limited.
        const auto rawType = detail::roundedWithin (value (type[b]), -1000, 1000);
        // The limit keeps the cast inside the six choices: a rawType of 7 becomes 5, and -3
        // becomes 0.
        band.type = static_cast<BandType> (juce::jlimit (0, 5, rawType));
        const auto slopeIndex = detail::roundedWithin (value (slope[b]), 0, 2);
        band.slopeDbOct = slopeIndex < 1 ? 12 : (slopeIndex == 1 ? 18 : 24);
        // The parameter may be on for any type, but the setting is true only for a bell. Writing
        // these settings back unchanged therefore turns the parameter off for the other types.
        band.dynamic = rawType == static_cast<int> (BandType::Bell) && isOn (dynamic[b]);
    }

    for (size_t m = 0; m < on.size(); ++m)
        chainModules[m].enabled (s) = isOn (on[m]);

    s.saturation.character = static_cast<SaturationCharacter> (detail::roundedWithin (value (character), 0, 2));

    // Below 20 Hz the mono-below filter is off.
    if (s.width.monoBelowHz < 20.0f)
        s.width.monoBelowHz = 0.0f;

    s.bypassed = isOn (bypass);
    return s;
}

void writeNatural (juce::AudioProcessorValueTreeState& state, const juce::ParameterID& id, float natural)
{
    auto* parameter = state.getParameter (id.getParamID());
    if (parameter == nullptr)
        return;

    // The comparison runs on the 0 to 1 scale, so one tolerance serves hertz, decibels and
    // switches alike. Skipping an unchanged value also spares the host an empty gesture.
    const auto normalised = parameter->convertTo0to1 (natural);
    if (std::abs (normalised - parameter->getValue()) < 1.0e-7f)
        return;

    // The gesture tells the host where an edit starts and ends, which it needs for touch
    // automation. Begin and end must stay paired.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void write (juce::AudioProcessorValueTreeState& state, const Pointers&, const ChainSettings& s)
{
    const auto set = [&state] (const juce::ParameterID& id, float natural) { writeNatural (state, id, natural); };
    const auto flag = [] (bool on) { return on ? 1.0f : 0.0f; };

    for (int b = 0; b < ChainSettings::numBands; ++b)
    {
        const auto& band = s.bands[(size_t) b];
        const auto setField = [&] (const ChainField& field) { set (idOf (field, b), field.of (s, b)); };
        set (bandId (b, "type"), (float) static_cast<int> (band.type));
        forEachBandField (false, setField);
        // The reverse of the mapping in read(): 12 gives 0, 18 gives 1 and 24 gives 2. A slope in
        // between, such as 16, goes to 1, and anything above 18 goes to 2.
        set (bandId (b, "slope"), band.slopeDbOct < 13 ? 0.0f : (band.slopeDbOct <= 18 ? 1.0f : 2.0f));
        set (bandId (b, "dyn"), flag (band.dynamic));
        forEachBandField (true, setField);
    }

    // A module's switch last, after the values it switches on.
    for (const auto& module : chainModules)
    {
        if (isSaturation (module))
            set (characterId, (float) static_cast<int> (s.saturation.character));
        forEachFieldOf (module.section, [&] (const ChainField& field) { set (idOf (field, 0), field.of (s)); });
        set ({ module.switchId, 1 }, flag (module.enabled (s)));
    }

    // The trims have no switch and belong to no module, so the loop above does not reach them.
    for (const int section : { chainSection::inputTrim, chainSection::outputTrim })
        forEachFieldOf (section, [&] (const ChainField& field) { set (idOf (field, 0), field.of (s)); });
    // Comes last, so that when bypass is lifted the other values are already in place.
    set (bypassId, flag (s.bypassed));
}

} // namespace mxo::fenloParams

/*
 * Defines the note parameters and carries their values both ways between the host's parameters and
 * a MidiSettings. addParameters must have filled the layout of a state before a Pointers is built
 * from it. Pointers looks the ids up once, and read then needs just atomic loads. write and read
 * apply the same limits, so the bounds here, in the layout and in both directions have to change
 * together.
 */
#include "NoteParameters.h"

#include "FenloParameters.h"
#include "ParameterValues.h"
#include "SteppedFloat.h"

#include <cmath>

namespace mxo::noteParams
{

const juce::ParameterID transposeId { "transpose", 1 };
const juce::ParameterID velocityScaleId { "velocityScale", 1 };
const juce::ParameterID velocityOffsetId { "velocityOffset", 1 };
const juce::ParameterID velocityCompressionId { "velocityCompression", 1 };
const juce::ParameterID velocityHumaniseId { "velocityHumanise", 1 };
const juce::ParameterID quantiseId { "quantise", 1 };
const juce::ParameterID quantiseStrengthId { "quantiseStrength", 1 };

// Runs parallel to quantiseDivisions, entry by entry: index 2 is "1/8" here and 8 there. The
// parameter's value is that index, so reordering would change what saved states mean.
const juce::StringArray quantiseChoices { "Off", "1/4", "1/8", "1/16", "1/32" };

namespace
{
    std::unique_ptr<juce::AudioParameterFloat> unitFloat (const juce::ParameterID& id, const juce::String& name,
                                                          float end, float defaultValue)
    {
        // One span supplies both the range and the attributes, so the two are built from the same
        // numbers.
        const fenloParams::SteppedFloat span { 0.0f, end, 0.01f, {} };
        return std::make_unique<juce::AudioParameterFloat> (id, name, span.range(), defaultValue, span.attributes());
    }

    float limited (float value, float lowest, float highest, float nonFinite) noexcept
    {
        // jlimit would let NaN through, as its comparisons with NaN are false. Infinity takes the
        // fallback too, not the nearer end: an infinite velocity scale becomes 1, not 2.
        return std::isfinite (value) ? juce::jlimit (lowest, highest, value) : nonFinite;
    }

    float load (const std::atomic<float>* raw) noexcept
    {
        // Relaxed order is enough, since no other data is published through these values. Loads
        // made one after another may still straddle a change by the host.
        return raw->load (std::memory_order_relaxed);
    }
} // namespace

void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& transposeUnit)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (transposeId, "Transpose", -24, 24, 0,
                                                           juce::AudioParameterIntAttributes().withLabel (transposeUnit)));
    layout.add (unitFloat (velocityScaleId, "Velocity scale", 2.0f, 1.0f));
    layout.add (std::make_unique<juce::AudioParameterInt> (velocityOffsetId, "Velocity offset", -64, 64, 0));
    layout.add (unitFloat (velocityCompressionId, "Velocity range compression", 1.0f, 0.0f));
    layout.add (unitFloat (velocityHumaniseId, "Velocity humanise", 1.0f, 0.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (quantiseId, "Quantise", quantiseChoices, 0));
    // The default of 0.7 is for a new instance; a strength that is not finite falls back to 0 in
    // write and read.
    layout.add (unitFloat (quantiseStrengthId, "Quantise strength", 1.0f, 0.7f));
}

void write (juce::AudioProcessorValueTreeState& state, const MidiSettings& m)
{
    const auto set = [&state] (const juce::ParameterID& id, float natural) { fenloParams::writeNatural (state, id, natural); };

    // Turns the division back into its choice index. The search starts at 1, so 16 gives 3, while
    // 0 or an unlisted 12 keeps index 0, "Off".
    int quantiseIndex = 0;
    for (size_t i = 1; i < quantiseDivisions.size(); ++i)
        if (quantiseDivisions[i] == m.quantiseDivision)
            quantiseIndex = (int) i;

    set (transposeId, (float) juce::jlimit (-24, 24, m.transposeSemitones));
    set (velocityScaleId, limited (m.velocityScale, 0.0f, 2.0f, 1.0f));
    set (velocityOffsetId, (float) juce::jlimit (-64, 64, m.velocityOffset));
    set (velocityCompressionId, limited (m.velocityCompression, 0.0f, 1.0f, 0.0f));
    set (velocityHumaniseId, limited (m.velocityHumanise, 0.0f, 1.0f, 0.0f));
    set (quantiseId, (float) quantiseIndex);
    set (quantiseStrengthId, limited (m.quantiseStrength, 0.0f, 1.0f, 0.0f));
}

Pointers::Pointers (juce::AudioProcessorValueTreeState& state)
    : transpose (state.getRawParameterValue (transposeId.getParamID())),
      velocityScale (state.getRawParameterValue (velocityScaleId.getParamID())),
      velocityOffset (state.getRawParameterValue (velocityOffsetId.getParamID())),
      velocityCompression (state.getRawParameterValue (velocityCompressionId.getParamID())),
      velocityHumanise (state.getRawParameterValue (velocityHumaniseId.getParamID())),
      quantise (state.getRawParameterValue (quantiseId.getParamID())),
      quantiseStrength (state.getRawParameterValue (quantiseStrengthId.getParamID()))
{
    // read dereferences every pointer unchecked, so the state must hold all seven parameters and
    // outlive this object. A default-constructed Pointers must not be read.
    jassert (transpose != nullptr && quantiseStrength != nullptr);
}

MidiSettings Pointers::read() const noexcept
{
    MidiSettings m;
    m.transposeSemitones = detail::roundedWithin (load (transpose), -24, 24);
    m.velocityScale = limited (load (velocityScale), 0.0f, 2.0f, 1.0f);
    m.velocityOffset = detail::roundedWithin (load (velocityOffset), -64, 64);
    m.velocityCompression = limited (load (velocityCompression), 0.0f, 1.0f, 0.0f);
    m.velocityHumanise = limited (load (velocityHumanise), 0.0f, 1.0f, 0.0f);
    // No parameter stands behind the centre: write ignores it, and settings written and read back
    // have 90 here whatever they had before.
    m.velocityCentre = 90;
    // Limiting to 0 to 4 keeps the index inside the five-entry table; NaN becomes 0 and so means
    // off.
    const auto division = quantiseDivisions[(size_t) detail::roundedWithin (load (quantise), 0, 4)];
    // The table's present entries pass unchanged; a division added to it would read as off until
    // it is listed here too.
    m.quantiseDivision = (division == 4 || division == 8 || division == 16 || division == 32) ? division : 0;
    m.quantiseStrength = limited (load (quantiseStrength), 0.0f, 1.0f, 0.0f);
    return m;
}

} // namespace mxo::noteParams

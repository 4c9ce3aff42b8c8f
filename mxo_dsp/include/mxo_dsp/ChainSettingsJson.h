#pragma once

#include <mxo_dsp/ChainSettings.h>

#include <optional>

namespace mxo
{

/** The chain object of "state" and "apply" messages: every section with all its keys,
    values unrounded. */
juce::var toVar (const ChainSettings& settings);

/** Reads a chain object. Missing keys take their defaults and every value is limited by
    sanitised(); only the structure can fail. On failure `out` is left untouched. */
juce::Result fromVar (const juce::var& json, ChainSettings& out);

/** Reads one band object; an unknown or missing type reads as Off. The result is limited
    as sanitised() limits a band. */
EqBand eqBandFromVar (const juce::var& band);

/** The enumeration value whose text is exactly `text` (case-sensitive, untrimmed). */
std::optional<BandType> bandTypeFromString (juce::StringRef text);
std::optional<SaturationCharacter> saturationCharacterFromString (juce::StringRef text);

/** "off", "highpass", "lowpass", "bell", "low_shelf", "high_shelf"; any unknown value is "off". */
juce::String toString (BandType type);

/** "tape", "tube", "clip"; any unknown value is "tape". */
juce::String toString (SaturationCharacter character);

} // namespace mxo

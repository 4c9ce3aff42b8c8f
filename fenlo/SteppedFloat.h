#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace mxo::fenloParams
{

/** How a continuous parameter maps its natural value and where its step applies.

    JUCE snaps every value a parameter takes to its range's interval, the default and the values
    written from outside included: a Q of 0.70710677 would become 0.71, and a chain applied from
    the Vorta would come back different from what was sent. So the range has no interval: its
    conversions run in double precision and keep a value between the steps as it was, while a
    value that the float normalised form cannot tell apart from a step's value is that value. The
    step governs what people see and type: the host's text of a value has the step's decimals,
    and a typed value is rounded to the step. */
struct SteppedFloat
{
    float start = 0.0f, end = 1.0f;
    float step = 0.0f;            // 0: continuous, shown with up to seven decimals
    std::optional<float> centre;  // skewed so that this value sits at normalised 0.5

    juce::NormalisableRange<float> range() const;

    /** The parameter's text attributes for this step, with the label as unit. */
    juce::AudioParameterFloatAttributes attributes (const juce::String& label = {}) const;

    /** A value rounded to the step from the range's start, within the range. */
    float snapped (float value) const noexcept;
};

} // namespace mxo::fenloParams

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Adds one item per choice of the choice parameter `id` to the box, in the parameter's order,
    item id = choice index + 1, enabled and not ticked. A parameter that the state lacks, or one that
    is not a choice, adds nothing. */
void fillChoices (juce::ComboBox& box, juce::AudioProcessorValueTreeState& state, const juce::ParameterID& id);

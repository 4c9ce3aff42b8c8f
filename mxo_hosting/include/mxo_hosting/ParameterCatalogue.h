#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mxo_core/protocol/PluginReports.h>

#include <vector>

namespace mxo::parameterCatalogue
{

/** A choice parameter lists the text of every step when it has this many steps or fewer. */
constexpr int maxChoices = 128;

/** Texts sampled across the range of any other parameter: at 0, 1/32, ..., 1. */
constexpr int numProbes = 33;

/** Descriptions of the processor's parameters with index first .. first + count - 1 that exist,
    in index order. Message thread. */
std::vector<ParameterInfo> describe (juce::AudioProcessor& processor, int first, int count);

} // namespace mxo::parameterCatalogue

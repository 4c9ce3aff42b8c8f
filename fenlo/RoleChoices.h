#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace mxo
{

/** The track roles of a roles.json text, in array order: (id, display text) per element, empty
    texts for missing members; nothing when the text is not JSON or has no "roles" array. */
std::vector<std::pair<juce::String, juce::String>> readRoleChoices (const juce::String& rolesJson);

/** The roles compiled into the bundle's knowledge library. */
std::vector<std::pair<juce::String, juce::String>> bundledRoleChoices();

} // namespace mxo

#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace mxo
{

/** The knowledge library's documents compiled into this bundle, as (file name, text) pairs in
    the resource set's order; a resource without bytes is left out. */
std::vector<std::pair<juce::String, juce::String>> libraryDocuments();

} // namespace mxo

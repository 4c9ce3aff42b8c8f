#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mxo
{

/** The tracks one request of the planner is about. Moved, not copied, when a request replaces it. */
struct RequestScope
{
    juce::String text; // the request text
    juce::StringArray trackIds; // Fenlo ids in scope
    std::vector<juce::StringArray> ambiguousGroups; // each two or more Fenlo ids the user must choose among
    bool fromFocus = false; // the request named no track and the previous request's tracks stood in
};

} // namespace mxo

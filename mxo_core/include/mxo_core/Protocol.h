#pragma once

#include <mxo_dsp/AnalysisSnapshot.h>

#include <initializer_list>
#include <utility>

namespace mxo::protocol
{

/** A member of a message under construction. */
using Member = std::pair<juce::Identifier, juce::var>;

/** A new message object holding the members in order and then "type" = the type text. */
juce::var withType (const char* type, std::initializer_list<Member> members = {});

/** The "analysis" message: the measurements under "analysis", then "type". */
juce::var makeAnalysis (const AnalysisSnapshot& snapshot);

} // namespace mxo::protocol

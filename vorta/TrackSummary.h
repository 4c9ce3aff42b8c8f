#pragma once

#include <mxo_core/planner/SessionModel.h>
#include <mxo_core/planner/TrackResolver.h>

namespace vortaUi
{

/** The page's object for one registered track: identity, role, connection, chain settings,
    hosted plug-ins and the equaliser curve, keys in the page's order. Message thread. */
juce::var trackSummary (const mxo::TrackState& track, const mxo::TrackResolver& resolver);

/** The chain's equaliser curve in dB at the 128 display frequencies, lowest first. */
juce::var curve (const mxo::ChainSettings& settings);

} // namespace vortaUi

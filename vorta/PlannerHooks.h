#pragma once

#include <mxo_core/planner/ChangeHistory.h>
#include <mxo_core/planner/PlannerSession.h>

namespace mxo::plannerHooks
{

/** A hand edit of a Fenlo's chain becomes a change-history record (merged into the newest one
    when it is the same track's hand edit less than 3 s old) and a note for the planner. */
void chainEditedByHand (ChangeHistory& history, PlannerSession& session, const juce::String& fenloId,
                        const juce::String& trackName, const ChainSettings& before, const ChainSettings& after,
                        juce::int64 nowMs);

/** A hand edit of a hosted plug-in's parameters becomes a note for the planner. */
void pluginEditedByHand (PlannerSession& session, const juce::String& displayName, const juce::String& pluginName,
                         const juce::StringArray& parameterNames);

/** After an analysis report: a preview of hosted-plug-in moves that makes a target peak above
    -1 dBFS warns on its proposal. */
void analysisArrived (PlannerSession& session);

/** A Fenlo's report of the settings it applied for a proposal ("apply_<proposal id>") becomes the
    after-settings of that change. */
void settingsApplied (ChangeHistory& history, const PlannerSession& session, const juce::String& fenloId,
                      const juce::String& requestId, const ChainSettings& settings);

} // namespace mxo::plannerHooks

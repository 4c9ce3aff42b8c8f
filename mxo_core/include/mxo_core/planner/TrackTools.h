#pragma once

#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/planner/RequestScope.h>
#include <mxo_core/planner/SessionModel.h>
#include <mxo_core/planner/TrackResolver.h>

#include <juce_core/juce_core.h>

namespace mxo::tools
{

/** A failed tool call's result: {"error": text}. */
juce::var error (const juce::String& text);

/** The track roster with the request's scope: {"tracks", "ambiguous_groups", "scope_note"}. Never fails. */
juce::var listTracks (const SessionModel& model, const TrackResolver& resolver, const RequestScope& scope);

/** One track's latest measurements, chain settings and hosted plug-ins, or an error object for an
    unknown or disconnected track. */
juce::var analyzeTrack (const SessionModel& model, const juce::String& trackId);

/** Where two tracks both stand out in the same third-octave bands: {"track_a", "track_b", "regions",
    "note"} with the five worst regions, ranked by how much the first track's role suffers from
    masking, or an error object for an unknown track or one without audio. */
juce::var analyzeMasking (const SessionModel& model, const TrackResolver& resolver, const juce::String& trackA,
                          const juce::String& trackB);

/** What every new request carries: the track list with the scope, the analyses of up to six tracks
    of the scope and the library's practice for their roles. Never fails. */
juce::var sessionSnapshot (const SessionModel& model, const TrackResolver& resolver, const KnowledgeLibrary& library,
                           const RequestScope& scope);

namespace detail
{
    /** The chain's five processors: {"compressor", "transient", "saturation", "width", "reverb"}. */
    juce::var processorsToVar (const ChainSettings& chain);

    /** One hosted-plug-in parameter as the planner sees it. */
    juce::var parameterToVar (const HostedPluginState& plugin, const ParameterInfo& parameter);

    /** Appends {"summary", "notes"} as "map" to a plug-in description; nothing for an unmapped plug-in. */
    void addMap (juce::var& description, const HostedPluginState& plugin);
} // namespace detail

} // namespace mxo::tools

#pragma once

#include <mxo_core/planner/PlanValidation.h>

#include <map>

namespace mxo::validation
{

/** How the plan moves one track's peaks, in dB; gathered over the pass for the true-peak rule. */
struct PeakEffects
{
    double boostDb = 0.0;     // the largest level raise of a move on the track
    double makeupDb = 0.0;    // the compressor move's make-up
    double reductionDb = 0.0; // the compressor move's estimated reduction on the peaks
    double transientDb = 0.0; // the transient shaper's peak rise
};

/** What one validation pass writes into. */
struct Pass
{
    ValidationResult result;
    std::map<juce::String, PeakEffects> peaks; // by track identity

    void add (const juce::String& code, int moveIndex, const juce::String& message)
    {
        result.violations.push_back ({ code, moveIndex, message });
    }
};

/** "Move {n}", n counted from 1. */
inline juce::String moveLabel (int moveIndex)
{
    return "Move " + juce::String (moveIndex + 1);
}

/** The checks of a "plugin.set" or "plugin.preset" move; `track` is null when the session has no
    such track. */
void validatePluginMove (const Move& move, int moveIndex, const TrackFacts* track, Pass& pass);

} // namespace mxo::validation

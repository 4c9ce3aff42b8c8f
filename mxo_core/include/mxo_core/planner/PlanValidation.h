#pragma once

#include <mxo_core/planner/MixPlan.h>
#include <mxo_core/protocol/PluginReports.h>
#include <mxo_dsp/ChainSettings.h>

#include <vector>

namespace mxo
{

/** One problem of a plan: a stable snake_case code, the move it concerns (-1 for the plan or a
    track as a whole) and a sentence for the planning service's model. */
struct Violation
{
    juce::String code;
    int moveIndex = -1;
    juce::String message;

    bool operator== (const Violation&) const = default;
};

/** Every problem found, in the order of the rules that found them; empty means valid. */
struct ValidationResult
{
    std::vector<Violation> violations;
};

/** What validation knows of one track of the session. */
struct TrackFacts
{
    juce::String id; // the Fenlo identity plans name the track by
    juce::String name;
    bool inScope = false; // the user's running request names or confirmed it
    int kind = 0;         // 0 audio effect, 1 MIDI effect, 2 instrument
    bool hasAudio = false; // without audio the three measurements below are not used
    float samplePeakDbfs = -100.0f;
    float correlation = 1.0f;
    float width = 0.0f;
    ChainSettings settings;
    std::vector<HostedPluginState> plugins;
};

/** The session as validation sees it: every track the session model reports, in its order. */
struct ValidationContext
{
    std::vector<TrackFacts> tracks;
};

/** Checks a plan against the session without changing anything. Message thread. */
ValidationResult validatePlan (const MixPlan& plan, const ValidationContext& context);

/** The settings a move kind needs, which are also all it takes; empty for "module.off" and the
    hosted-plug-in kinds. */
const juce::StringArray& requiredSettings (MoveType type);

/** Whether a plug-in map's parameter role is one that sets a level ("eq.band_gain", "amp.gain", ...). */
bool isLevelRole (const juce::String& role);

} // namespace mxo

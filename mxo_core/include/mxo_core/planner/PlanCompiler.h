#pragma once

#include <mxo_core/planner/MixPlan.h>
#include <mxo_dsp/ChainSettings.h>

#include <map>
#include <vector>

namespace mxo
{

/** Turns the chain moves of a plan into chain settings per track, scaled by an amount (1 is the plan
    as proposed). Hosted-plug-in moves are compiled by pluginMoves. Pure; runs on the caller's thread. */
class PlanCompiler
{
public:
    /** One track's outcome: the settings given and the compiled ones, sanitised. */
    struct TrackChange
    {
        juce::String trackId;
        ChainSettings before;
        ChainSettings after;

        bool operator== (const TrackChange&) const = default;
    };

    struct Result
    {
        std::vector<TrackChange> changes; // one per track an enabled chain move names, ascending by id
        juce::StringArray messages;       // one sentence per skipped move, in move order
    };

    /** Compiles the enabled chain moves against the tracks' current settings. A move whose track is
        not in `current` is skipped with a message. */
    static Result compile (const MixPlan& plan, const std::map<juce::String, ChainSettings>& current, double amount);

    /** The move's settings as they act at this amount: gains, ratios, widths and the reverb's mix
        scaled and limited; every other setting as given. */
    static std::map<juce::String, double> effectiveSettings (const Move& move, double amount);

    PlanCompiler() = delete;
};

/** The named setting narrowed to a float, or the fallback when the map lacks it. */
float valueOf (const std::map<juce::String, double>& settings, const juce::String& name, float fallback);

} // namespace mxo

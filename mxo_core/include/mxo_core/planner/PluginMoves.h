#pragma once

#include <mxo_core/planner/DisplayValue.h>
#include <mxo_core/planner/MixPlan.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_core/protocol/PluginReports.h>

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

namespace mxo
{

/** One hosted-plug-in parameter a plan changes, with its position and display text before and after. */
struct PluginEdit
{
    juce::String trackId;
    juce::String pluginId;
    juce::String pluginName;
    std::int32_t index = 0;
    std::int32_t steps = 0;
    juce::String parameterId;
    juce::String name;
    float before = 0.0f; // normalised 0..1
    float after = 0.0f;  // normalised 0..1
    juce::String beforeText;
    juce::String afterText;

    bool operator== (const PluginEdit&) const = default;
};

/** One preset a plan loads into a hosted plug-in. */
struct PluginPresetEdit
{
    juce::String trackId;
    juce::String pluginId;
    juce::String pluginName;
    juce::String preset;

    bool operator== (const PluginPresetEdit&) const = default;
};

/** A plan's hosted-plug-in moves as the Fenlos take them, with what they change. */
struct CompiledPluginMoves
{
    std::map<juce::String, std::vector<PluginChange>> changes; // by Fenlo id; every track a plug-in move names
    std::vector<PluginEdit> edits;                             // in move order, then setting order
    std::vector<PluginPresetEdit> presets;                     // in move order

    bool operator== (const CompiledPluginMoves&) const = default;
};

/** Turning "plugin.set" and "plugin.preset" moves into changes of hosted plug-ins. Pure; runs on the
    caller's thread. `amount` is the proposal's amount as a factor (1 is the plan as proposed). */
namespace pluginMoves
{
    /** The normalised position a setting asks of a parameter: a choice by name (any letter case) or
        a value in the units the display shows. Nothing when it cannot be reached; then `error` holds
        the sentence for the planning service (it is written only on failure). */
    std::optional<float> targetValue (const ParameterInfo& parameter, const Move::PluginSetting& setting, juce::String& error);

    /** The parameter's first and last probe texts joined by " to "; empty without probe texts. */
    juce::String rangeText (const ParameterInfo& parameter);

    /** The parameter edits one "plugin.set" move makes on a track's hosted plug-ins. Settings naming no
        reported parameter, or asking what cannot be reached, are left out. */
    std::vector<PluginEdit> editsOf (const Move& move, const std::vector<HostedPluginState>& plugins, double amount);

    /** Every hosted-plug-in move of a plan against the hosted plug-ins of each track. Disabled moves and
        moves on unknown tracks or plug-ins change nothing, but their track still gets an entry. */
    CompiledPluginMoves compile (const MixPlan& plan, const std::map<juce::String, std::vector<HostedPluginState>>& plugins,
                                 double amount);
} // namespace pluginMoves

} // namespace mxo

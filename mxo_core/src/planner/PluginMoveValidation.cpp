// The checks of a plan's hosted-plug-in moves, against the plug-in as its Fenlo last reported it,
// with the level raise of a level parameter that the true-peak rule adds up.
#include "ValidationPass.h"

#include <mxo_core/planner/DisplayValue.h>
#include <mxo_core/planner/PluginMoves.h>

#include <set>

namespace mxo
{

bool isLevelRole (const juce::String& role)
{
    static const juce::StringArray roles { "eq.band_gain", "dyn.makeup", "level.input", "level.output", "level.wet",
                                           "level.dry",    "osc.level",  "noise.level", "amp.gain" };
    return roles.contains (role);
}

namespace validation
{
namespace
{
    bool isLevelParameter (const ParameterInfo& parameter)
    {
        if (parameter.role.isNotEmpty())
            return isLevelRole (parameter.role);

        const auto name = parameter.name.toLowerCase();
        for (const auto* word : { "threshold", "thresh", "ceiling", "knee", "range", "reduction" })
            if (name.contains (word))
                return false;
        return true;
    }

    // How far the setting raises a level parameter, in dB; nothing for any other parameter.
    std::optional<double> levelRaise (const ParameterInfo& parameter, const Move::PluginSetting& setting)
    {
        if (! parameter.choices.isEmpty() || parameter.numericCurve().empty() || displayUnitOf (parameter) != "dB"
            || ! isLevelParameter (parameter))
            return std::nullopt;

        const auto present = parameter.readDisplay (parameter.text);
        if (! present || ! setting.value)
            return std::nullopt;
        return *setting.value - present->value;
    }

    void checkSettings (const Move& move, int moveIndex, const HostedPluginState& plugin, Pass& pass)
    {
        const auto label = moveLabel (moveIndex);
        if (move.pluginSettings.empty())
            pass.add ("missing_field", moveIndex, label + " (plugin.set) needs plugin_settings");

        std::set<juce::String> named;
        for (const auto& setting : move.pluginSettings)
        {
            const auto parameter = std::find_if (plugin.parameters.begin(), plugin.parameters.end(),
                                                 [&] (const ParameterInfo& p) { return p.id == setting.parameterId; });
            if (parameter == plugin.parameters.end())
            {
                pass.add ("unknown_parameter", moveIndex,
                          plugin.name + " has no parameter '" + setting.parameterId + "'. Use an id from describe_plugin");
                continue;
            }

            if (! named.insert (setting.parameterId).second)
                pass.add ("duplicate_parameter", moveIndex, label + " sets " + parameter->name + " twice");

            if (plugin.userOwned.count (parameter->index) != 0)
            {
                pass.add ("set_by_user", moveIndex,
                          parameter->name + " on " + plugin.name
                              + " was set by the user, so it stays as it is. Say so and suggest the change instead");
                continue;
            }

            if (parameter->offLimits)
            {
                pass.add ("parameter_off_limits", moveIndex,
                          parameter->name + " on " + plugin.name + " doesn't shape the sound (its map marks it off limits); leave it as it is");
                continue;
            }

            juce::String error;
            if (! pluginMoves::targetValue (*parameter, setting, error))
            {
                pass.add ("bad_parameter_value", moveIndex, error);
                continue;
            }

            if (const auto raise = levelRaise (*parameter, setting); raise && *raise > 0.0)
            {
                auto& peaks = pass.peaks[move.trackId];
                peaks.boostDb = std::max (peaks.boostDb, *raise);
            }
        }
    }
} // namespace

void validatePluginMove (const Move& move, int moveIndex, const TrackFacts* track, Pass& pass)
{
    const HostedPluginState* plugin = nullptr;
    if (track != nullptr)
        for (const auto& hosted : track->plugins)
            if (hosted.id == move.pluginId)
                plugin = &hosted; // the last one of that id

    if (plugin == nullptr)
    {
        pass.add ("unknown_plugin", moveIndex,
                  moveLabel (moveIndex) + " names plugin '" + move.pluginId
                      + "', which isn't in this track's Fenlo. Use a plugin_id from hosted_plugins");
        return;
    }

    if (plugin->status != "ready")
    {
        pass.add ("plugin_not_running", moveIndex,
                  plugin->name + " isn't running here (" + plugin->message + "). Use the Fenlo's own processing, or say what's wrong");
        return;
    }

    if (move.type == MoveType::PluginPreset)
    {
        if (! plugin->presets.contains (move.preset))
            pass.add ("unknown_preset", moveIndex, plugin->name + " has no preset '" + move.preset + "'. Choose a name from describe_plugin");
        return;
    }

    if (plugin->parameterCount > (int) plugin->parameters.size())
    {
        pass.add ("plugin_not_described", moveIndex,
                  plugin->name + " is still telling the Vorta about its parameters. Say so and ask the user to try again in a moment");
        return;
    }

    checkSettings (move, moveIndex, *plugin, pass);
}

} // namespace validation
} // namespace mxo

#include <mxo_core/planner/PluginMoves.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace mxo::pluginMoves
{
namespace
{
    // A requested value as the planning service wrote it: six significant digits, the shorter of
    // fixed and exponent notation, always with a '.' (to_chars ignores the process's locale).
    juce::String valueText (double value)
    {
        char buffer[64] {};
        const auto written = std::to_chars (buffer, buffer + sizeof (buffer) - 1, value, std::chars_format::general, 6);
        return juce::String (buffer, static_cast<std::size_t> (written.ptr - buffer));
    }

    std::optional<float> positionOfChoice (const ParameterInfo& parameter, const juce::String& choice, juce::String& error)
    {
        const auto& choices = parameter.choices;
        if (choices.isEmpty())
        {
            error = parameter.name + " has no choices: give it a value";
            return std::nullopt;
        }

        for (int i = 0; i < choices.size(); ++i)
            if (choices[i].equalsIgnoreCase (choice))
                return choices.size() < 2 ? 0.0f : static_cast<float> (i) / static_cast<float> (choices.size() - 1);

        error = parameter.name + " has no choice '" + choice + "'. Its choices are: " + choices.joinIntoString (", ");
        return std::nullopt;
    }

    std::optional<float> positionOfValue (const ParameterInfo& parameter, double value, juce::String& error)
    {
        if (! parameter.choices.isEmpty())
        {
            error = parameter.name + " is a choice: use one of " + parameter.choices.joinIntoString (", ");
            return std::nullopt;
        }

        const auto curve = parameter.numericCurve();
        if (curve.empty())
        {
            error = parameter.name + " doesn't read as a number across its range (" + rangeText (parameter)
                    + "), so it can't be set by value";
            return std::nullopt;
        }

        // Written so that a value that is no number fails here too.
        const auto lowest = std::min (curve.front().value, curve.back().value);
        const auto highest = std::max (curve.front().value, curve.back().value);
        if (! (value >= lowest && value <= highest))
        {
            error = valueText (value) + " is outside " + parameter.name + "'s range, " + rangeText (parameter)
                    + " (give hertz for kHz and seconds for ms)";
            return std::nullopt;
        }

        const bool geometric = detail::isGeometricCurve (curve);
        for (std::size_t i = 1; i < curve.size(); ++i)
        {
            const auto& earlier = curve[i - 1];
            const auto& later = curve[i];
            const auto a = earlier.value;
            const auto b = later.value;
            if (value < std::min (a, b) || value > std::max (a, b))
                continue;

            // Several samples showing the value: the first of them.
            if (a == b)
                return earlier.position;

            const auto fraction = geometric ? std::log (value / a) / std::log (b / a) : (value - a) / (b - a);
            return earlier.position + (later.position - earlier.position) * static_cast<float> (fraction);
        }
        return curve.back().position; // not reached: a monotonic curve holds every value between its ends
    }

    const HostedPluginState* findPlugin (const std::vector<HostedPluginState>& plugins, const juce::String& id)
    {
        const auto found = std::find_if (plugins.begin(), plugins.end(), [&] (const auto& plugin) { return plugin.id == id; });
        return found == plugins.end() ? nullptr : &*found;
    }

    bool isPluginMove (const Move& move)
    {
        return move.type == MoveType::PluginSet || move.type == MoveType::PluginPreset;
    }
} // namespace

std::optional<float> targetValue (const ParameterInfo& parameter, const Move::PluginSetting& setting, juce::String& error)
{
    if (setting.choice.isNotEmpty())
        return positionOfChoice (parameter, setting.choice, error);
    if (setting.value.has_value())
        return positionOfValue (parameter, *setting.value, error);

    error = parameter.name + " needs a value or a choice";
    return std::nullopt;
}

juce::String rangeText (const ParameterInfo& parameter)
{
    if (parameter.probe.isEmpty())
        return {};
    return parameter.probe[0] + " to " + parameter.probe[parameter.probe.size() - 1];
}

std::vector<PluginEdit> editsOf (const Move& move, const std::vector<HostedPluginState>& plugins, double amount)
{
    std::vector<PluginEdit> edits;
    const auto* plugin = findPlugin (plugins, move.pluginId);
    if (plugin == nullptr || plugin->parameters.empty() || move.pluginSettings.empty())
        return edits;

    const auto factor = static_cast<float> (amount);
    for (const auto& setting : move.pluginSettings)
    {
        const auto& parameters = plugin->parameters;
        const auto parameter = std::find_if (parameters.begin(), parameters.end(),
                                             [&] (const auto& p) { return p.id == setting.parameterId; });
        if (parameter == parameters.end())
            continue;

        juce::String unused;
        const auto target = targetValue (*parameter, setting, unused);
        if (! target.has_value())
            continue;

        // A choice is a choice at any amount; a continuous parameter moves that share of the way (or beyond).
        const auto after = parameter->choices.isEmpty()
                               ? juce::jlimit (0.0f, 1.0f, parameter->value + (*target - parameter->value) * factor)
                               : *target;

        edits.push_back ({ move.trackId, plugin->id, plugin->name, parameter->index, parameter->steps, parameter->id,
                           parameter->name, parameter->value, after, parameter->displayFor (parameter->value),
                           parameter->displayFor (after) });
    }
    return edits;
}

CompiledPluginMoves compile (const MixPlan& plan, const std::map<juce::String, std::vector<HostedPluginState>>& plugins,
                             double amount)
{
    CompiledPluginMoves result;

    // Every track a plug-in move names has an entry, even when nothing is sent to it.
    for (const auto& move : plan.moves)
        if (isPluginMove (move))
            result.changes[move.trackId];

    for (const auto& move : plan.moves)
    {
        if (! isPluginMove (move) || ! move.enabled)
            continue;

        const auto track = plugins.find (move.trackId);
        if (track == plugins.end())
            continue;

        const auto* plugin = findPlugin (track->second, move.pluginId);
        if (plugin == nullptr)
            continue;

        auto& trackChanges = result.changes[move.trackId];
        auto change = std::find_if (trackChanges.begin(), trackChanges.end(),
                                    [&] (const auto& c) { return c.pluginId == move.pluginId; });
        if (change == trackChanges.end())
        {
            PluginChange created;
            created.pluginId = move.pluginId;
            change = trackChanges.insert (trackChanges.end(), created);
        }

        if (move.type == MoveType::PluginPreset)
        {
            change->preset = move.preset;
            result.presets.push_back ({ move.trackId, move.pluginId, plugin->name, move.preset });
            continue;
        }

        for (auto& edit : editsOf (move, track->second, amount))
        {
            change->parameters.push_back ({ edit.index, edit.after });
            result.edits.push_back (std::move (edit));
        }
    }
    return result;
}

} // namespace mxo::pluginMoves

// Working out what an undo sends: only what still stands of the change is reverted; whatever moved
// since is left alone and makes the undo partial.
#include <mxo_core/planner/ChangeHistory.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace mxo
{
namespace
{
    // Every field of one section, its owner mark included, from `from` into `to`.
    void copySection (ChainSettings& to, const ChainSettings& from, int section)
    {
        if (section >= chainSection::firstBand && section < chainSection::firstBand + ChainSettings::numBands)
        {
            to.bands[(size_t) (section - chainSection::firstBand)] = from.bands[(size_t) (section - chainSection::firstBand)];
            return;
        }

        switch (section)
        {
            case chainSection::compressor: to.compressor = from.compressor; break;
            case chainSection::transient:  to.transient = from.transient; break;
            case chainSection::saturation: to.saturation = from.saturation; break;
            case chainSection::width:      to.width = from.width; break;
            case chainSection::reverb:     to.reverb = from.reverb; break;
            case chainSection::inputTrim:
                to.inputTrimDb = from.inputTrimDb;
                to.inputTrimOwner = from.inputTrimOwner;
                break;
            case chainSection::outputTrim:
                to.trimDb = from.trimDb;
                to.trimOwner = from.trimOwner;
                break;
            case chainSection::bypass:     to.bypassed = from.bypassed; break;
            default:                       break;
        }
    }

    // How far a hosted parameter may sit from where the change put it and still count as unmoved.
    // Half a step; for a continuous parameter (2147483647 steps) half a step is far below float
    // resolution, so a value that went once through its plug-in would count as moved: never finer
    // than 1e-4 of the range, which is still far finer than a hand on a control moves it.
    float toleranceOf (std::int32_t steps)
    {
        constexpr float finest = 1.0e-4f;
        if (steps < 2)
            return 0.01f;
        return std::max (0.5f / static_cast<float> (steps - 1), finest);
    }

    PluginChange& changeFor (std::map<juce::String, std::vector<PluginChange>>& changes, const juce::String& trackId,
                             const juce::String& pluginId)
    {
        auto& list = changes[trackId];
        for (auto& change : list)
            if (change.pluginId == pluginId)
                return change;
        list.push_back ({ pluginId, {}, {}, {} });
        return list.back();
    }

    const HostedPluginState* pluginIn (const std::map<juce::String, std::vector<HostedPluginState>>& current,
                                       const juce::String& trackId, const juce::String& pluginId)
    {
        const auto track = current.find (trackId);
        if (track == current.end())
            return nullptr;
        for (const auto& plugin : track->second)
            if (plugin.id == pluginId)
                return &plugin;
        return nullptr;
    }
} // namespace

std::optional<SettingsUndo> ChangeHistory::planSettingsUndo (const juce::String& changeId,
                                                             const std::map<juce::String, ChainSettings>& current) const
{
    const auto* record = find (changeId);
    if (record == nullptr || record->undone)
        return std::nullopt;

    SettingsUndo undo;
    for (const auto& [fenloId, before] : record->before)
    {
        const auto after = record->after.find (fenloId);
        const auto now = current.find (fenloId);
        if (after == record->after.end() || now == current.end())
        {
            undo.partial = true;
            continue;
        }

        auto reverted = now->second;
        bool anything = false;
        for (int section = 0; section < chainSection::count; ++section)
        {
            if (chainSection::soundsSame (before, after->second, section))
                continue; // the change did not touch it

            if (chainSection::soundsSame (now->second, after->second, section))
            {
                copySection (reverted, before, section);
                anything = true;
            }
            else
            {
                undo.partial = true; // moved since the change
            }
        }

        if (anything)
            undo.settings[fenloId] = reverted;
    }
    return undo;
}

std::optional<PluginUndo> ChangeHistory::planPluginUndo (const juce::String& changeId,
                                                         const std::map<juce::String, std::vector<HostedPluginState>>& current) const
{
    const auto* record = find (changeId);
    if (record == nullptr || record->undone)
        return std::nullopt;

    PluginUndo undo;
    std::set<juce::String> restored;

    for (const auto& preset : record->pluginPresets)
    {
        if (pluginIn (current, preset.trackId, preset.pluginId) != nullptr)
        {
            changeFor (undo.changes, preset.trackId, preset.pluginId).restoreStateOf = record->requestId;
            restored.insert (preset.pluginId);
        }
        else
        {
            undo.partial = true;
        }
    }

    for (const auto& edit : record->pluginEdits)
    {
        if (restored.count (edit.pluginId) != 0)
            continue; // putting the earlier state back covers it

        // The parameter by its index and identifier: the list fills in as reports arrive, so a
        // position in it may name another parameter. One that has not arrived counts as moved.
        const auto* plugin = pluginIn (current, edit.trackId, edit.pluginId);
        const auto* parameter = plugin == nullptr ? nullptr : [&]() -> const ParameterInfo*
        {
            for (const auto& p : plugin->parameters)
                if (p.index == edit.index && (edit.parameterId.isEmpty() || p.id == edit.parameterId))
                    return &p;
            return nullptr;
        }();

        if (parameter == nullptr || std::abs (parameter->value - edit.after) > toleranceOf (edit.steps))
        {
            undo.partial = true;
            continue;
        }

        changeFor (undo.changes, edit.trackId, edit.pluginId).parameters.push_back ({ edit.index, edit.before });
    }
    return undo;
}

} // namespace mxo

#include <mxo_core/planner/PlannerSession.h>

#include <mxo_core/support/Log.h>

#include <algorithm>

namespace mxo
{
namespace
{
    /** "A", "A and B", "A, B and C". */
    juce::String listed (const juce::StringArray& items)
    {
        if (items.size() < 2)
            return items.joinIntoString ({});
        return items.joinIntoString (", ", 0, items.size() - 1) + " and " + items[items.size() - 1];
    }

    /** Whether the registry holds the track and can reach it now. */
    bool reachable (const SessionModel& model, const juce::String& fenloId)
    {
        const auto track = model.getTrack (fenloId);
        return track.has_value() && track->connected;
    }

    juce::String trackName (const SessionModel& model, const ChangeRecord& record, const juce::String& fenloId)
    {
        if (const auto track = model.getTrack (fenloId))
            return track->displayName();
        const auto known = record.trackNames.find (fenloId);
        return known != record.trackNames.end() && known->second.isNotEmpty() ? known->second : fenloId;
    }

    /** The names of the tracks a chain send goes to. */
    juce::StringArray chainTargets (const SessionModel& model, const ChangeRecord& record,
                                    const std::map<juce::String, ChainSettings>& settings)
    {
        juce::StringArray names;
        for (const auto& [fenloId, chain] : settings)
            names.add (trackName (model, record, fenloId));
        return names;
    }

    /** The names of the tracks a plug-in send goes to, each with its plug-ins' names. */
    juce::StringArray pluginTargets (const SessionModel& model, const ChangeRecord& record,
                                     const std::map<juce::String, std::vector<PluginChange>>& changes)
    {
        const auto pluginName = [&record] (const juce::String& fenloId, const juce::String& pluginId) -> juce::String {
            for (const auto& edit : record.pluginPresets)
                if (edit.trackId == fenloId && edit.pluginId == pluginId && edit.pluginName.isNotEmpty())
                    return edit.pluginName;
            for (const auto& edit : record.pluginEdits)
                if (edit.trackId == fenloId && edit.pluginId == pluginId && edit.pluginName.isNotEmpty())
                    return edit.pluginName;
            return {};
        };

        juce::StringArray names;
        for (const auto& [fenloId, list] : changes)
        {
            juce::StringArray plugins;
            for (const auto& change : list)
                plugins.addIfNotAlreadyThere (pluginName (fenloId, change.pluginId));
            plugins.removeEmptyStrings();
            const auto track = trackName (model, record, fenloId);
            names.add (plugins.isEmpty() ? track : track + " (" + plugins.joinIntoString (", ") + ")");
        }
        return names;
    }
} // namespace

bool PlannerSession::performUndo (const juce::String& changeId, bool& partial, juce::String& label)
{
    juce::String shortfall;
    return performUndo (changeId, partial, label, shortfall);
}

bool PlannerSession::performUndo (const juce::String& changeId, bool& partial, juce::String& label, juce::String& shortfall)
{
    const auto& records = history.getRecords();
    const auto found = std::find_if (records.begin(), records.end(), [&] (const ChangeRecord& r) { return r.changeId == changeId; });
    if (found == records.end())
        return false;
    const auto record = *found; // the history is written to below

    const auto chain = history.planSettingsUndo (changeId, currentSettings());
    if (! chain.has_value())
        return false;
    const auto plugins = history.planPluginUndo (changeId, currentPlugins());
    const auto pluginChanges = plugins.has_value() ? plugins->changes : std::map<juce::String, std::vector<PluginChange>> {};

    // Each send is all or nothing for its own tracks only, so check every track of both before
    // either goes out: one offline plug-in track must not leave the chains reverted and the record applied.
    for (const auto& [fenloId, settings] : chain->settings)
        if (! reachable (model, fenloId))
            return false;
    for (const auto& [fenloId, changes] : pluginChanges)
        if (! reachable (model, fenloId))
            return false;

    const auto requestId = "undo_" + changeId;
    const auto sendLabel = "Undone: " + record.label;
    if (! chain->settings.empty() && ! model.sendSettings (chain->settings, false, requestId, sendLabel))
        return false;

    if (! pluginChanges.empty() && ! model.sendPluginChanges (pluginChanges, false, requestId, sendLabel))
    {
        // The chains went out but the plug-ins did not: the record stays applied so that another
        // undo can still put the plug-ins back.
        if (! chain->settings.empty())
        {
            shortfall = "Only part of \"" + record.label + "\" was undone: the chain settings on "
                        + listed (chainTargets (model, record, chain->settings))
                        + " are back as they were, but the plug-in changes on "
                        + listed (pluginTargets (model, record, pluginChanges))
                        + " could not be sent and still stand. Undo it again once that Fenlo is connected.";
            vortaNotes.add ("The user's undo of change " + changeId + " (" + record.label
                            + ") put back only its chain settings; its plug-in changes still stand.");
            log::write ("WARN ", "Undo of " + changeId + " sent the chain settings but the plug-in changes were refused");
        }
        return false;
    }

    partial = chain->partial || (plugins.has_value() && plugins->partial);
    label = record.label;

    history.markUndone (changeId);
    for (auto& proposal : proposals)
        if (proposal.changeId == changeId)
            proposal.status = Proposal::Status::undone;

    vortaNotes.add ("The user undid change " + changeId + " (" + record.label + ").");
    return true;
}

bool PlannerSession::undo (const juce::String& changeId)
{
    using Kind = ConversationEntry::Kind;
    // Like the proposal actions, an undo may come while a request runs; another project's chat
    // changes nothing of this one's.
    if (readOnly)
        return false;

    bool partial = false;
    juce::String label, shortfall;
    const auto undone = performUndo (changeId, partial, label, shortfall);
    if (undone && partial)
        addEntry (Kind::assistant, "Undone: " + label + ". Anything you changed since was left as it is.");
    else if (! undone && shortfall.isNotEmpty())
        addEntry (Kind::error, shortfall);
    else if (! undone)
        addEntry (Kind::error, "That change can't be undone right now.", {}, "Unknown, already undone, or its Fenlo is offline.");

    changed();
    return undone;
}

} // namespace mxo

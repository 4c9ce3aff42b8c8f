#include <mxo_core/planner/TrackTools.h>

#include <mxo_core/planner/DisplayValue.h>

namespace mxo::tools
{
namespace
{
    // The snapshot travels with every request, so it carries only a few analyses and practice lists.
    constexpr int maxAnalysedTracks = 6;
    constexpr size_t maxPracticeMatches = 10;

    // The scope's tracks first, then the tracks the user has to choose among; each id once.
    juce::StringArray candidateIds (const RequestScope& scope)
    {
        juce::StringArray ids (scope.trackIds);
        for (const auto& group : scope.ambiguousGroups)
            ids.addArray (group);
        ids.removeEmptyStrings(); // no track has an empty id, and no property can be named by one
        ids.removeDuplicates (false);
        return ids;
    }
} // namespace

juce::var detail::parameterToVar (const HostedPluginState& plugin, const ParameterInfo& parameter)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", parameter.id);
    object->setProperty ("name", parameter.name);
    object->setProperty ("now", parameter.text);
    object->setProperty ("set_by", plugin.userOwned.count (parameter.index) > 0 ? "user" : "ai");

    // Exactly one way to read the value: its choices, its numeric row, or none a plan can set by value.
    if (! parameter.choices.isEmpty())
    {
        object->setProperty ("choices", toVarArray (parameter.choices));
    }
    else if (! parameter.numericCurve().empty())
    {
        object->setProperty ("unit", displayUnitOf (parameter));
        object->setProperty ("from", parameter.probe[0]);
        object->setProperty ("to", parameter.probe[parameter.probe.size() - 1]);
    }
    else
    {
        object->setProperty ("by_value", false);
    }

    // What the plug-in map says counts only where it names a role.
    if (parameter.role.isNotEmpty())
    {
        object->setProperty ("role", parameter.role);
        if (parameter.band > 0)
            object->setProperty ("band", parameter.band);
        if (parameter.usefulRange.has_value())
            object->setProperty ("useful_range", juce::Array<juce::var> { parameter.usefulRange->first, parameter.usefulRange->second });
        if (parameter.note.isNotEmpty())
            object->setProperty ("note", parameter.note);
        if (parameter.offLimits)
            object->setProperty ("off_limits", true);
    }
    return juce::var (object);
}

void detail::addMap (juce::var& description, const HostedPluginState& plugin)
{
    auto* object = description.getDynamicObject();
    if (plugin.mapId.isEmpty() || object == nullptr)
        return;

    auto* map = new juce::DynamicObject();
    map->setProperty ("summary", plugin.mapSummary);
    map->setProperty ("notes", toVarArray (plugin.mapNotes));
    object->setProperty ("map", juce::var (map));
}

juce::var sessionSnapshot (const SessionModel& model, const TrackResolver& resolver, const KnowledgeLibrary& library,
                           const RequestScope& scope)
{
    const auto list = listTracks (model, resolver, scope);

    auto* analysis = new juce::DynamicObject();
    auto* practice = new juce::DynamicObject();
    const juce::var analysisVar (analysis), practiceVar (practice);

    int analysed = 0;
    for (const auto& id : candidateIds (scope))
    {
        const auto track = model.getTrack (id);
        if (! track.has_value() || track->kind == protocol::PluginKind::midi) // a MIDI Fenlo has no audio to measure
            continue;

        analysis->setProperty (id, analyzeTrack (model, id));

        const auto role = resolver.effectiveRole ({ track->fenloId, track->trackName, track->label, track->role, track->kind });
        if (role.isNotEmpty() && ! practice->hasProperty (role))
        {
            juce::Array<juce::var> matches;
            for (const auto& match : library.lookup (role, {}, "unspecified", maxPracticeMatches))
                matches.add (KnowledgeLibrary::matchToVar (match));
            practice->setProperty (role, matches);
        }

        if (++analysed == maxAnalysedTracks)
            break;
    }

    auto* snapshot = new juce::DynamicObject();
    snapshot->setProperty ("tracks", list["tracks"]);
    snapshot->setProperty ("ambiguous_groups", list["ambiguous_groups"]);
    snapshot->setProperty ("scope_note", list["scope_note"]);
    snapshot->setProperty ("analysis", analysisVar);
    snapshot->setProperty ("practice", practiceVar);
    return juce::var (snapshot);
}

} // namespace mxo::tools

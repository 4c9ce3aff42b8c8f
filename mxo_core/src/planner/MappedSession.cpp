#include <mxo_core/planner/MappedSession.h>

#include <algorithm>

namespace mxo
{

MappedSession::MappedSession (SessionModel& innerModel, const KnowledgeLibrary& knowledge) : inner (innerModel), library (knowledge) {}

void MappedSession::annotate (TrackState& track) const
{
    if (library.maps.empty())
        return;

    for (auto& plugin : track.plugins)
    {
        const auto map = std::find_if (library.maps.begin(), library.maps.end(),
                                       [&] (const PluginMap& m) { return m.matches (plugin.name, plugin.maker); });
        if (map == library.maps.end())
            continue;

        plugin.mapId = map->id;
        plugin.mapSummary = map->summary;
        plugin.mapNotes = map->notes;
        for (auto& parameter : plugin.parameters)
        {
            const auto* described = map->find (parameter);
            if (described == nullptr)
                continue;

            parameter.role = described->role;
            parameter.band = described->band;
            parameter.usefulRange = described->usefulRange;
            parameter.note = described->note;
            parameter.offLimits = described->offLimits;
            if (parameter.unit.isEmpty())
                parameter.unit = described->unit; // a unit the plug-in reports stays
        }
    }
}

std::vector<TrackState> MappedSession::getTracks() const
{
    auto tracks = inner.getTracks();
    for (auto& track : tracks)
        annotate (track);
    return tracks;
}

std::optional<TrackState> MappedSession::getTrack (const juce::String& fenloId) const
{
    auto track = inner.getTrack (fenloId);
    if (track)
        annotate (*track);
    return track;
}

bool MappedSession::sendSettings (const std::map<juce::String, ChainSettings>& chains, bool audition, const juce::String& requestId,
                                  const juce::String& label)
{
    return inner.sendSettings (chains, audition, requestId, label);
}

bool MappedSession::sendPluginChanges (const std::map<juce::String, std::vector<PluginChange>>& changes, bool audition,
                                       const juce::String& requestId, const juce::String& label)
{
    return inner.sendPluginChanges (changes, audition, requestId, label);
}

void MappedSession::endAudition (const juce::StringArray& fenloIds, const juce::String& requestId)
{
    inner.endAudition (fenloIds, requestId);
}

} // namespace mxo

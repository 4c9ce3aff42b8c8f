#pragma once

#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/planner/SessionModel.h>

namespace mxo
{

/** The SessionModel the planner works with: the registry's tracks, each hosted plug-in annotated with
    what the library's plug-in maps know of it and its parameters; sending passes through unchanged.
    Nothing is cached: every read copies the registry's latest records. Message thread. */
class MappedSession : public SessionModel
{
public:
    /** Both are borrowed and must outlive the session. */
    MappedSession (SessionModel& inner, const KnowledgeLibrary& library);

    std::vector<TrackState> getTracks() const override;
    std::optional<TrackState> getTrack (const juce::String& fenloId) const override;
    bool sendSettings (const std::map<juce::String, ChainSettings>& chainByFenloId, bool audition,
                       const juce::String& requestId, const juce::String& label) override;
    bool sendPluginChanges (const std::map<juce::String, std::vector<PluginChange>>& changesByFenloId, bool audition,
                            const juce::String& requestId, const juce::String& label) override;
    void endAudition (const juce::StringArray& fenloIds, const juce::String& requestId) override;

private:
    void annotate (TrackState& track) const;

    SessionModel& inner;
    const KnowledgeLibrary& library;
};

} // namespace mxo

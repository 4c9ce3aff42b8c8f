#pragma once

#include <mxo_core/planner/SessionModel.h>

namespace mxo::test
{

/** The registry's side of the planner: the tracks it holds, in its order, and every call it was
    given, one line each ("settings <tracks> <audition> <request> <label>", "plugins ...",
    "end <ids> <request>"). Sends report `answer`. */
class FakeRegistry : public SessionModel
{
public:
    std::vector<TrackState> getTracks() const override { return tracks; }

    std::optional<TrackState> getTrack (const juce::String& fenloId) const override
    {
        for (const auto& t : tracks)
            if (t.fenloId == fenloId)
                return t;
        return std::nullopt;
    }

    bool sendSettings (const std::map<juce::String, ChainSettings>& chains, bool audition, const juce::String& requestId,
                       const juce::String& label) override
    {
        calls.add ("settings " + juce::String ((int) chains.size()) + " " + juce::String ((int) audition) + " " + requestId + " " + label);
        return answer;
    }

    bool sendPluginChanges (const std::map<juce::String, std::vector<PluginChange>>& changes, bool audition,
                            const juce::String& requestId, const juce::String& label) override
    {
        calls.add ("plugins " + juce::String ((int) changes.size()) + " " + juce::String ((int) audition) + " " + requestId + " " + label);
        return answer;
    }

    void endAudition (const juce::StringArray& fenloIds, const juce::String& requestId) override
    {
        calls.add ("end " + fenloIds.joinIntoString (",") + " " + requestId);
    }

    std::vector<TrackState> tracks;
    juce::StringArray calls;
    bool answer = true;
};

} // namespace mxo::test

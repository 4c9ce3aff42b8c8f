#pragma once

#include <mxo_core/planner/SessionModel.h>

namespace mxo::fuzz
{

/** No tracks; every send is refused. Opening a chat reaches the model only to end auditions. */
class NoTracks : public SessionModel
{
public:
    std::vector<TrackState> getTracks() const override { return {}; }
    std::optional<TrackState> getTrack (const juce::String&) const override { return std::nullopt; }

    bool sendSettings (const std::map<juce::String, ChainSettings>&, bool, const juce::String&, const juce::String&) override
    {
        return false;
    }

    bool sendPluginChanges (const std::map<juce::String, std::vector<PluginChange>>&, bool, const juce::String&,
                            const juce::String&) override
    {
        return false;
    }

    void endAudition (const juce::StringArray&, const juce::String&) override {}
};

} // namespace mxo::fuzz

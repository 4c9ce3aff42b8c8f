#pragma once

#include <mxo_core/SessionModel.h>
#include <mxo_core/VortaServer.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

/** The Vorta's view of the project: one record per connected Fenlo. While started it owns the
    Vorta server and takes every new endpoint from it. Message thread only. */
class FenloRegistry : public mxo::SessionModel, private juce::Timer
{
public:
    struct Entry
    {
        mxo::Endpoint* endpoint = nullptr; // not owned: the server owns it
        mxo::TrackState state;
        std::vector<float> spectrum;
        juce::uint32 disconnectedAtMs = 0;
        bool firstStatePending = false;
    };

    struct Pending
    {
        mxo::Endpoint* endpoint = nullptr; // not owned
        juce::uint32 sinceMs = 0;
    };

    explicit FenloRegistry (juce::String hostName);
    ~FenloRegistry() override;

    /** Starts serving under the id; an error text, empty on success. */
    juce::String start (const juce::String& vortaId);

    /** Stops serving: the announcement goes, every endpoint is closed, every record forgotten. */
    void stop();

    void setTrackName (const juce::String& name);

    bool isStarted() const noexcept { return server != nullptr; }
    mxo::VortaServer* getServer() noexcept { return server.get(); }

    std::vector<mxo::TrackState> getTracks() const override;
    std::optional<mxo::TrackState> getTrack (const juce::String& fenloId) const override;
    bool sendSettings (const std::map<juce::String, mxo::ChainSettings>& chainByFenloId, bool audition,
                       const juce::String& requestId, const juce::String& label) override;
    bool sendPluginChanges (const std::map<juce::String, std::vector<mxo::PluginChange>>& changesByFenloId, bool audition,
                            const juce::String& requestId, const juce::String& label) override;
    void endAudition (const juce::StringArray& fenloIds, const juce::String& requestId) override;

    std::function<void()> onChange;
    std::function<void (const juce::String& fenloId, const juce::String& displayName, const mxo::ChainSettings& before,
                        const mxo::ChainSettings& after)> onUserEditedChain;
    std::function<void (const juce::String& fenloId, const juce::String& displayName, const juce::String& pluginName,
                        const juce::StringArray& parameterNames)> onUserEditedPlugin;
    std::function<void()> onAnalysis;
    std::function<void (const juce::String& fenloId, const juce::String& requestId, const mxo::ChainSettings&)> onApplied;

    const juce::String hostName;
    juce::String trackName;
    juce::String vortaId;
    std::map<juce::String, Entry> entries;
    std::vector<Pending> pending;
    juce::String spectrumTrackId;
    int spectrumRevision = 0;

private:
    void timerCallback() override;
    void handleNewEndpoint (mxo::Endpoint& endpoint);
    void dropPending (mxo::Endpoint& endpoint);

    std::unique_ptr<mxo::VortaServer> server;
};

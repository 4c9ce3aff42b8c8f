#include "FenloRegistry.h"

#include <mxo_core/Log.h>

FenloRegistry::FenloRegistry (juce::String host) : hostName (std::move (host)) {}

FenloRegistry::~FenloRegistry()
{
    onChange = nullptr;
    onUserEditedChain = nullptr;
    stop();
}

juce::String FenloRegistry::start (const juce::String& id)
{
    if (server != nullptr && id == vortaId)
        return {};

    stop();
    vortaId = id;
    server = std::make_unique<mxo::VortaServer> (vortaId, hostName);
    server->setTrackName (trackName);
    server->onNewEndpoint = [this] (mxo::Endpoint& e) { handleNewEndpoint (e); };

    if (const auto error = server->start(); error.isNotEmpty())
    {
        mxo::log::write ("ERROR", "Vorta transports failed to start: " + error);
        server.reset();
        return error;
    }

    startTimer (500);
    return {};
}

void FenloRegistry::stop()
{
    stopTimer();
    const auto hadAnything = server != nullptr || ! entries.empty() || ! pending.empty();
    for (auto& p : pending)
        p.endpoint->onMessage = nullptr, p.endpoint->onDisconnected = nullptr;
    for (auto& [id, entry] : entries)
        if (entry.endpoint != nullptr)
            entry.endpoint->onMessage = nullptr, entry.endpoint->onDisconnected = nullptr;

    pending.clear();
    entries.clear();
    server.reset(); // deletes the announcement and closes every endpoint without a message

    if (hadAnything && onChange)
        onChange();
}

void FenloRegistry::setTrackName (const juce::String& name)
{
    trackName = name;
    if (server != nullptr)
        server->setTrackName (name);
}

void FenloRegistry::handleNewEndpoint (mxo::Endpoint& endpoint)
{
    pending.push_back ({ &endpoint, juce::Time::getMillisecondCounter() });
    endpoint.onDisconnected = [this, &endpoint] { dropPending (endpoint); };
}

void FenloRegistry::dropPending (mxo::Endpoint& endpoint)
{
    pending.erase (std::remove_if (pending.begin(), pending.end(), [&endpoint] (const Pending& p) { return p.endpoint == &endpoint; }),
                   pending.end());
    if (server != nullptr)
        server->release (endpoint);
}

void FenloRegistry::timerCallback() {}

std::vector<mxo::TrackState> FenloRegistry::getTracks() const
{
    std::vector<mxo::TrackState> tracks;
    for (const auto& [id, entry] : entries)
        tracks.push_back (entry.state);
    std::sort (tracks.begin(), tracks.end(), [] (const auto& a, const auto& b) {
        return a.displayName().compareNatural (b.displayName()) < 0;
    });
    return tracks;
}

std::optional<mxo::TrackState> FenloRegistry::getTrack (const juce::String& fenloId) const
{
    if (const auto it = entries.find (fenloId); it != entries.end())
        return it->second.state;
    return std::nullopt;
}

bool FenloRegistry::sendSettings (const std::map<juce::String, mxo::ChainSettings>&, bool, const juce::String&, const juce::String&)
{
    return false; // commands to Fenlos come with the registry's command handling
}

bool FenloRegistry::sendPluginChanges (const std::map<juce::String, std::vector<mxo::PluginChange>>&, bool, const juce::String&,
                                       const juce::String&)
{
    return false;
}

void FenloRegistry::endAudition (const juce::StringArray&, const juce::String&) {}

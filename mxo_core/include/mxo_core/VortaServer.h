#pragma once

#include <mxo_core/SocketServer.h>
#include <mxo_core/VortaDirectory.h>

#include <functional>
#include <memory>
#include <vector>

namespace mxo
{

/** The Vorta's side of the transports: listens, publishes the announcement that tells Fenlos how
    to reach it (rewriting it when it goes missing), and hands every new endpoint to its owner.
    Released endpoints are closed at once and deleted later, never inside the call that released
    them. Message thread only. */
class VortaServer : private juce::Timer
{
public:
    VortaServer (juce::String vortaId, juce::String hostName);
    ~VortaServer() override;

    /** Starts listening and publishes the announcement; returns the publisher's error, empty on
        success. Only once. */
    juce::String start();

    /** Stores the Vorta's own track name and republishes when it changed while started. */
    void setTrackName (const juce::String& name);

    /** The owner no longer wants the endpoint: it is closed now and deleted later. */
    void release (Endpoint& endpoint);

    bool isStarted() const noexcept { return started; }
    const VortaAnnouncement& getAnnouncement() const noexcept { return announcement; }

    /** The 250 ms tick: deletes retired endpoints and every 20th tick republishes a missing
        announcement. Public so that tests can drive it. */
    void tick();

    /** Called once for every new endpoint of any transport. */
    std::function<void (Endpoint&)> onNewEndpoint;

    const juce::String vortaId;
    const juce::String hostName;

private:
    void timerCallback() override { tick(); }

    juce::String trackName;
    VortaAnnouncement announcement;
    SocketServer socketServer;
    std::vector<std::unique_ptr<Endpoint>> endpoints; // shared-memory and in-process ones
    std::vector<std::unique_ptr<Endpoint>> retired;
    bool started = false;
    int tickCount = 0;

    JUCE_DECLARE_NON_COPYABLE (VortaServer)
};

} // namespace mxo

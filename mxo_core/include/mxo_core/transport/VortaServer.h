#pragma once

#include <mxo_core/transport/InProcessEndpoint.h>
#include <mxo_core/transport/SharedMemoryEndpoint.h>
#include <mxo_core/transport/SocketServer.h>
#include <mxo_core/discovery/VortaDirectory.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace mxo
{

/** The Vorta's side of the transports: listens on a socket, offers its in-process port, claims
    the shared-memory channels that Fenlos create in its folder, publishes the announcement that
    tells Fenlos how to reach it (rewriting it when it goes missing), and hands every new
    endpoint to its owner. Released endpoints are closed at once and deleted later, never inside
    the call that released them. Message thread only. */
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

    /** The owner no longer wants the endpoint: it is closed now and deleted later. A released
        shared-memory channel's file is deleted when its Fenlo's process is gone. */
    void release (Endpoint& endpoint);

    bool isStarted() const noexcept { return started; }
    const VortaAnnouncement& getAnnouncement() const noexcept { return announcement; }

    /** The 250 ms tick: deletes retired endpoints, attaches new shared-memory channels, and every
        20th tick republishes a missing announcement. Public so that tests can drive it. */
    void tick();

    /** Called once for every new endpoint of any transport. */
    std::function<void (Endpoint&)> onNewEndpoint;

    const juce::String vortaId;
    const juce::String hostName;

private:
    void timerCallback() override { tick(); }
    void attachNewChannels();
    void adopt (std::unique_ptr<Endpoint> endpoint);

    juce::String trackName;
    VortaAnnouncement announcement;
    SocketServer socketServer;
    InProcessVortaPort::Handler inProcessHandler;
    InProcessVortaPort* const port; // heap memory of the process, never freed; see InProcessVortaPort
    std::vector<std::unique_ptr<Endpoint>> endpoints; // shared-memory and in-process ones
    std::vector<std::unique_ptr<Endpoint>> retired;
    std::set<juce::String> attachedChannels;          // full paths of the attached channel files
    bool started = false;
    int tickCount = 0;

    JUCE_DECLARE_NON_COPYABLE (VortaServer)
};

} // namespace mxo

/*
 * Runs the listening side of a vorta: it opens the socket server, announces its port and a new
 * secret in the directory, and passes new endpoints on to onNewEndpoint. tick() deletes retired
 * endpoints and keeps the announcement file present. The destructor withdraws the file before it
 * closes connections.
 */
#include <mxo_core/VortaServer.h>

#include <mxo_core/Log.h>
#include <mxo_core/ProcessInfo.h>

namespace mxo
{

VortaServer::VortaServer (juce::String id, juce::String host)
    : vortaId (std::move (id)), hostName (std::move (host))
{
    announcement.protocol = 3;
    socketServer.onConnection = [this] (SocketEndpoint& endpoint) {
        if (onNewEndpoint)
            onNewEndpoint (endpoint);
    };
}

VortaServer::~VortaServer()
{
    if (started)
    {
        started = false;
        stopTimer();
        vortaDirectory::fileFor (vortaId).deleteFile();
        for (auto& e : endpoints)
            e->close();
        while (! endpoints.empty())
            endpoints.pop_back();
        retired.clear();
    }
    // Runs even if start() never succeeded.
    socketServer.stop();
}

juce::String VortaServer::start()
{
    if (started)
        return {};

    announcement.vortaId = vortaId;
    announcement.pid = process::currentId();
    announcement.processStartToken = process::startToken (announcement.pid);
    announcement.inProcessApi = {};
    announcement.sharedMemory = false;
    // Port 0 stands for no socket; the vorta is announced all the same.
    announcement.socketPort = socketServer.start() ? socketServer.getPort() : 0;
    announcement.hostName = hostName;
    announcement.trackName = trackName;
    announcement.startedAtMs = juce::Time::currentTimeMillis();
    announcement.secret = vortaDirectory::newSecret();

    if (announcement.socketPort == 0)
        log::write ("WARN ", "Vorta socket server could not start; Fenlos will need shared memory or in-process");

    if (const auto error = vortaDirectory::publish (announcement); error.isNotEmpty())
    {
        // started is still false here, so start() can be called again after a failure.
        socketServer.stop();
        return error;
    }

    started = true;
    startTimer (250);
    log::write ("INFO ", "Vorta " + vortaId + " listening: socket port " + juce::String (announcement.socketPort)
                             + ", shared memory " + (announcement.sharedMemory ? "on" : "off"));
    return {};
}

void VortaServer::setTrackName (const juce::String& name)
{
    if (name == trackName)
        return;

    // Before start() the name is only kept; start() puts it into the announcement it publishes.
    trackName = name;
    announcement.trackName = name;
    if (started)
        vortaDirectory::publish (announcement);
}

void VortaServer::release (Endpoint& endpoint)
{
    // Socket endpoints belong to socketServer, not to the endpoints list, so they are retired
    // there.
    if (auto* socket = dynamic_cast<SocketEndpoint*> (&endpoint))
    {
        socket->close();
        socketServer.release (*socket);
        return;
    }

    const auto it = std::find_if (endpoints.begin(), endpoints.end(), [&endpoint] (const auto& e) { return e.get() == &endpoint; });
    if (it == endpoints.end())
        return;

    (*it)->close();
    // Kept until the next tick(), so a caller still inside the endpoint's callback does not lose
    // it.
    retired.push_back (std::move (*it));
    endpoints.erase (it);
}

void VortaServer::tick()
{
    while (! retired.empty())
        retired.pop_back();

    if (++tickCount >= 20)
    {
        tickCount = 0;
        // Looked for on every twentieth call, and written again if something has removed it.
        if (! vortaDirectory::fileFor (vortaId).existsAsFile())
            vortaDirectory::publish (announcement);
    }
}

} // namespace mxo

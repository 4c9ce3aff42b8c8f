/*
 * Announces one Vorta in the directory that Fenlos read and gathers its connections from three
 * sources: the socket server, the in-process port and the channel files that appear in its own
 * folder. New endpoints reach the owner through onNewEndpoint and come back through release().
 * start() sets up the transports before it publishes, so the announcement names what is already in
 * place. Released in-process and shared-memory endpoints wait in the retired list for the next
 * tick(), while sockets go back to the socket server.
 */
#include <mxo_core/transport/VortaServer.h>

#include <mxo_core/support/BootClock.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/Paths.h>
#include <mxo_core/support/PrivateFiles.h>
#include <mxo_core/support/ProcessInfo.h>

#include <unistd.h>

namespace mxo
{
namespace
{
    // Runtime/shm/<vortaId>, or an invalid file when the id cannot name a folder.
    juce::File channelFolder (const juce::String& vortaId)
    {
        // The id becomes part of a path under which folders are made and removed, so one that
        // strictIdentity refuses gives no folder at all.
        const auto id = strictIdentity (vortaId);
        return id ? paths::sharedMemoryDir().getChildFile (*id) : juce::File();
    }

    // The channel folders that Vortas left when they crashed: empty, and no announcement names
    // them. rmdir takes only an empty folder, and a Fenlo makes its Vorta's folder anew with
    // each channel, so a Fenlo that is creating one at this moment loses nothing.
    void removeLeftChannelFolders (const juce::String& ownId)
    {
        for (const auto& folder : paths::sharedMemoryDir().findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = folder.getFileName();
            // The Vorta's own folder is excepted by name, because start() calls this before its
            // announcement file is published. The name must also pass strictIdentity unchanged,
            // which leaves foreign folders alone.
            if (strictIdentity (name) == name && name != ownId && ! vortaDirectory::fileFor (name).existsAsFile())
                ::rmdir (folder.getFullPathName().toRawUTF8());
        }
    }
} // namespace

// The port is given the address of inProcessHandler before the body fills it in. That address must
// stay good until the destructor retires the port, so the object cannot be moved.
VortaServer::VortaServer (juce::String id, juce::String host)
    : vortaId (std::move (id)),
      hostName (std::move (host)),
      port (InProcessVortaPort::acquire (strictIdentity (vortaId).value_or (juce::String()), &inProcessHandler))
{
    announcement.protocol = 3;
    // Socket endpoints are passed on without adopt(), because the socket server keeps owning them.
    socketServer.onConnection = [this] (SocketEndpoint& endpoint) {
        if (onNewEndpoint)
            onNewEndpoint (endpoint);
    };
    inProcessHandler = [this] (std::unique_ptr<InProcessEndpoint> endpoint) { adopt (std::move (endpoint)); };
}

VortaServer::~VortaServer()
{
    if (started)
    {
        started = false;
        stopTimer();
        // The announcement goes before the endpoints close, so a Fenlo that looks for a Vorta now
        // no longer finds this one.
        vortaDirectory::fileFor (vortaId).deleteFile();
        for (auto& e : endpoints)
            e->close(); // in-process peers are told at once; shared-memory peers see the closed flag
        while (! endpoints.empty())
            endpoints.pop_back();
        while (! retired.empty())
            retired.pop_back();
        attachedChannels.clear();
        ::rmdir (channelFolder (vortaId).getFullPathName().toRawUTF8()); // only when no Fenlo's channel is left
    }
    socketServer.stop();
    // Acquired in the constructor, so it is retired even when start() was not called or failed.
    // The handler is cleared after that.
    InProcessVortaPort::retire (port);
    inProcessHandler = nullptr;
}

juce::String VortaServer::start()
{
    if (started)
        return {};

    announcement.vortaId = vortaId;
    announcement.pid = process::currentId();
    announcement.processStartToken = process::startToken (announcement.pid);
    // A Fenlo reads the port only when the token proves the announcement is of its own process.
    announcement.inProcessApi = announcement.processStartToken != 0 ? InProcessVortaPort::addressText (port) : juce::String();
    // Port 0 stands for no socket transport; a Fenlo skips it and tries its next transport.
    announcement.socketPort = socketServer.start() ? socketServer.getPort() : 0;

    const auto folder = channelFolder (vortaId);
    removeLeftChannelFolders (folder.getFileName());
    // The parent folder has to exist before the Vorta's own. If either fails, or the id gives no
    // folder, the flag stays false and tick() does not look for channels.
    announcement.sharedMemory = folder != juce::File() && privateFiles::createPrivateFolder (paths::sharedMemoryDir())
                                && privateFiles::createPrivateFolder (folder);

    announcement.hostName = hostName;
    announcement.trackName = trackName;
    announcement.startedAtMs = juce::Time::currentTimeMillis();
    announcement.secret = vortaDirectory::newSecret();

    if (announcement.socketPort == 0)
        log::write ("WARN ", "Vorta socket server could not start; Fenlos will need shared memory or in-process");

    // Published last. On failure the socket server and the folder are undone and started stays
    // false, so start() can be called again.
    if (const auto error = vortaDirectory::publish (announcement); error.isNotEmpty())
    {
        socketServer.stop();
        ::rmdir (folder.getFullPathName().toRawUTF8());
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

    trackName = name;
    announcement.trackName = name;
    // Before start() the name is just stored; start() publishes it with the rest.
    if (started)
        vortaDirectory::publish (announcement);
}

void VortaServer::adopt (std::unique_ptr<Endpoint> endpoint)
{
    // Taken before the move, since the pointer is empty afterwards. The endpoint itself stays
    // where it is when the vector grows.
    auto& added = *endpoint;
    endpoints.push_back (std::move (endpoint));
    if (onNewEndpoint)
        onNewEndpoint (added);
}

void VortaServer::release (Endpoint& endpoint)
{
    if (auto* socket = dynamic_cast<SocketEndpoint*> (&endpoint))
    {
        // Closed at once, but deleted later by the socket server, as the caller may be inside one
        // of its callbacks.
        socket->close();
        socketServer.release (*socket);
        return;
    }

    const auto it = std::find_if (endpoints.begin(), endpoints.end(), [&endpoint] (const auto& e) { return e.get() == &endpoint; });
    if (it == endpoints.end())
        return;

    (*it)->close();
    if (auto* shared = dynamic_cast<SharedMemoryEndpoint*> (it->get()))
    {
        // Forgetting the path lets a later channel file of the same name be attached.
        attachedChannels.erase (shared->getChannel().getFile().getFullPathName());
        shared->getChannel().deleteFileIfFenloGone();
    }
    // Kept alive until the next tick(), for a caller that is still inside a callback of this
    // endpoint.
    retired.push_back (std::move (*it));
    endpoints.erase (it);
}

void VortaServer::attachNewChannels()
{
    const auto folder = channelFolder (vortaId);
    if (folder == juce::File())
        return;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.ring"))
    {
        const auto path = file.getFullPathName();
        // The folder is listed anew on each tick, so files already attached have to be passed
        // over.
        if (attachedChannels.count (path) != 0)
            continue;

        auto channel = SharedMemoryChannel::attach (file, vortaId, bootClock::nowMs());
        if (channel == nullptr)
            continue; // not (yet) ours: tried again on the next tick

        attachedChannels.insert (path);
        adopt (std::make_unique<SharedMemoryEndpoint> (std::move (channel)));
    }
}

void VortaServer::tick()
{
    while (! retired.empty())
        retired.pop_back();

    if (started && announcement.sharedMemory)
        attachNewChannels();

    // Twenty ticks are 5 s at the 250 ms timer that start() sets.
    if (++tickCount >= 20)
    {
        tickCount = 0;
        // A file removed from outside would hide this Vorta from every new Fenlo, so the same
        // announcement is written again.
        if (! vortaDirectory::fileFor (vortaId).existsAsFile())
            vortaDirectory::publish (announcement);
    }
}

} // namespace mxo

#include <mxo_core/transport/InProcessEndpoint.h>

#include <mxo_core/support/Identity.h>
#include <mxo_core/support/ProcessInfo.h>
#include <mxo_core/protocol/Protocol.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace mxo
{

/** What the endpoint and its queued callbacks share; the peer's sink holds its address.

    The peer may call in from another thread: a Fenlo and a Vorta of separately built bundle
    images each run on their own image's message thread. So what the peer's calls touch is
    guarded, and the core outlives its endpoint until the peer can no longer call it:
    - a delivery takes receiveLock and is dropped once this side has closed;
    - a send holds sendLock while it calls the peer, and the peer's leaving takes it too;
    - whichever side leaves first calls the other's disconnected function, and the other
      answers by calling the leaver's (two sides leaving at once call each other's), so each
      side hears once that the other will never call it again (peerGone), and only then lets
      its core go.
    No side holds a lock of its own while it calls the peer's disconnected, so two sides
    leaving at once cannot wait for each other. */
struct InProcessEndpoint::Core
{
    std::weak_ptr<Core> self;
    InProcessEndpoint* endpoint = nullptr; // this side's message thread

    std::mutex receiveLock;
    bool accepting = true;            // false once this side closed
    bool peerGone = false;            // the peer will never call this core again
    std::shared_ptr<Core> keepAlive;  // this core, while the peer may still call it

    std::mutex sendLock;
    MxoInProcessSink peer {};         // with peerAttached: this side may call the peer
    bool peerAttached = false;
    std::atomic<bool> open { false };

    std::atomic<bool> closedHere { false }; // close or destruction: nothing more reaches the callbacks
};

namespace
{
    // The announcement's address: 1 to 16 lower-case hexadecimal digits, no prefix, not 0,
    // aligned like a port. (The framework's hex parse skips any other character.)
    const InProcessVortaPort* portAt (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > 16)
            return nullptr;

        std::uint64_t address = 0;
        for (const auto c : text)
        {
            const auto digit = (c >= '0' && c <= '9') ? (int) (c - '0') : (c >= 'a' && c <= 'f') ? (int) (c - 'a' + 10) : -1;
            if (digit < 0)
                return nullptr;
            address = (address << 4) | (std::uint64_t) digit;
        }

        if (address == 0 || address % alignof (InProcessVortaPort) != 0)
            return nullptr;
        return reinterpret_cast<const InProcessVortaPort*> ((std::uintptr_t) address);
    }

    juce::String idOf (const InProcessVortaPort& port)
    {
        size_t length = 0;
        while (length < InProcessVortaPort::idBytes && port.vortaId[length] != 0)
            ++length;
        return juce::String::fromUTF8 (port.vortaId, (int) length);
    }
} // namespace

InProcessEndpoint::InProcessEndpoint() : core (std::make_shared<Core>())
{
    core->self = core;
    core->endpoint = this;
}

InProcessEndpoint::~InProcessEndpoint()
{
    close();
    core->endpoint = nullptr;
}

std::unique_ptr<InProcessEndpoint> InProcessEndpoint::connectTo (const VortaAnnouncement& target)
{
    // Only an announcement of this very process may name an address worth reading.
    if (target.inProcessApi.isEmpty() || ! process::isThisProcess (target.pid, target.processStartToken))
        return nullptr;

    const auto id = strictIdentity (target.vortaId);
    const auto* port = portAt (target.inProcessApi);
    if (! id || port == nullptr)
        return nullptr;

    if (port->magic != InProcessVortaPort::validMagic || port->version != InProcessVortaPort::currentVersion
        || port->connect == nullptr || idOf (*port) != *id)
        return nullptr;

    auto endpoint = std::make_unique<InProcessEndpoint>();
    const auto fenloSink = endpoint->sink();
    MxoInProcessSink vortaSink {};
    if (port->connect (port->context, &fenloSink, &vortaSink) != 1)
        return nullptr;

    if (vortaSink.deliver == nullptr || vortaSink.disconnected == nullptr)
    {
        // A port that accepted without a usable sink: make it forget our core before it goes.
        if (vortaSink.disconnected != nullptr)
            vortaSink.disconnected (vortaSink.context);
        return nullptr;
    }

    if (! endpoint->attachPeer (vortaSink))
    {
        // The Vorta let go of it already and waits for the answer that frees its side.
        vortaSink.disconnected (vortaSink.context);
        return nullptr;
    }
    return endpoint;
}

MxoInProcessSink InProcessEndpoint::sink() const noexcept
{
    return { core.get(), &deliverThunk, &disconnectedThunk };
}

bool InProcessEndpoint::attachPeer (const MxoInProcessSink& peer) noexcept
{
    {
        const std::lock_guard guard (core->receiveLock);
        if (core->peerGone || core->closedHere)
            return false; // the peer has left already: it must not be called
        core->keepAlive = core;
    }

    const std::lock_guard guard (core->sendLock);
    if (core->peerAttached)
        return false;

    core->peer = peer;
    core->peerAttached = true;
    core->open = true;
    return true;
}

bool InProcessEndpoint::send (const juce::var& message)
{
    if (! core->open)
        return false;

    const auto payload = protocol::encode (message);
    return payload.has_value() && sendEncoded (*payload);
}

bool InProcessEndpoint::sendEncoded (const juce::MemoryBlock& payload)
{
    const std::lock_guard guard (core->sendLock);
    if (! core->open || ! core->peerAttached)
        return false;

    core->peer.deliver (core->peer.context, static_cast<const char*> (payload.getData()), payload.getSize());
    return true;
}

bool InProcessEndpoint::isConnected() const
{
    return core->open;
}

void InProcessEndpoint::close()
{
    core->closedHere = true;
    {
        const std::lock_guard guard (core->receiveLock); // waits for a delivery under way
        core->accepting = false;
    }

    MxoInProcessSink peer {};
    {
        const std::lock_guard guard (core->sendLock);
        core->open = false;
        if (! core->peerAttached)
            return;
        core->peerAttached = false; // cleared first: the peer is never called again from here
        peer = core->peer;
    }
    peer.disconnected (peer.context); // the peer answers by calling this side's
}

void InProcessEndpoint::deliverThunk (void* context, const char* data, std::size_t size)
{
    auto& receiver = *static_cast<Core*> (context);
    auto message = protocol::decode (data, size);
    if (! message.has_value())
        return; // undecodable: dropped without a word

    const std::lock_guard guard (receiver.receiveLock);
    if (! receiver.accepting)
        return;

    juce::MessageManager::callAsync ([weak = receiver.self, m = std::move (*message)] {
        if (const auto c = weak.lock(); c != nullptr && c->endpoint != nullptr && ! c->closedHere && c->endpoint->onMessage)
            c->endpoint->onMessage (m);
    });
}

void InProcessEndpoint::disconnectedThunk (void* context)
{
    auto& receiver = *static_cast<Core*> (context);

    bool wasOpen = false;
    MxoInProcessSink peer {};
    bool answer = false;
    {
        // Waits for a send of this side to the departing peer that is under way; at once, no
        // further send reaches it.
        const std::lock_guard guard (receiver.sendLock);
        wasOpen = receiver.open.exchange (false);
        answer = std::exchange (receiver.peerAttached, false);
        peer = receiver.peer;
    }
    if (answer)
        peer.disconnected (peer.context); // this side will never call the peer again

    std::shared_ptr<Core> last;
    {
        const std::lock_guard guard (receiver.receiveLock);
        receiver.peerGone = true;
        if (wasOpen)
            juce::MessageManager::callAsync ([weak = receiver.self] {
                if (const auto c = weak.lock(); c != nullptr && c->endpoint != nullptr && ! c->closedHere && c->endpoint->onDisconnected)
                    c->endpoint->onDisconnected();
            });
        last = std::move (receiver.keepAlive);
    }
    // `last` may be the core's last owner: nothing of it is touched from here on.
}

} // namespace mxo

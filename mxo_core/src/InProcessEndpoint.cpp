#include <mxo_core/InProcessEndpoint.h>

#include <mxo_core/Identity.h>
#include <mxo_core/ProcessInfo.h>
#include <mxo_core/Protocol.h>

namespace mxo
{

/** What the endpoint and its queued callbacks share; the peer's sink holds its address. */
struct InProcessEndpoint::Core
{
    std::weak_ptr<Core> self;
    InProcessEndpoint* endpoint = nullptr;
    MxoInProcessSink peer {};
    bool peerAttached = false;
    bool open = false;
    bool closedHere = false; // close or destruction: nothing more reaches the callbacks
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

    endpoint->attachPeer (vortaSink);
    return endpoint;
}

MxoInProcessSink InProcessEndpoint::sink() const noexcept
{
    return { core.get(), &deliverThunk, &disconnectedThunk };
}

void InProcessEndpoint::attachPeer (const MxoInProcessSink& peer) noexcept
{
    if (core->closedHere || core->peerAttached)
        return;

    core->peer = peer;
    core->peerAttached = true;
    core->open = true;
}

bool InProcessEndpoint::send (const juce::var& message)
{
    if (! core->open || ! core->peerAttached)
        return false;

    const auto payload = protocol::encode (message);
    if (! payload.has_value())
        return false;

    core->peer.deliver (core->peer.context, static_cast<const char*> (payload->getData()), payload->getSize());
    return true;
}

bool InProcessEndpoint::isConnected() const
{
    return core->open;
}

void InProcessEndpoint::close()
{
    core->closedHere = true;
    if (! core->open)
        return;

    core->open = false;
    if (core->peerAttached)
    {
        core->peerAttached = false; // cleared first: the peer is never called again from here
        const auto peer = core->peer;
        peer.disconnected (peer.context);
    }
}

void InProcessEndpoint::deliverThunk (void* context, const char* data, std::size_t size)
{
    auto& receiver = *static_cast<Core*> (context);
    auto message = protocol::decode (data, size);
    if (! message.has_value())
        return; // undecodable: dropped without a word

    juce::MessageManager::callAsync ([weak = receiver.self, m = std::move (*message)] {
        if (const auto c = weak.lock(); c != nullptr && c->endpoint != nullptr && ! c->closedHere && c->endpoint->onMessage)
            c->endpoint->onMessage (m);
    });
}

void InProcessEndpoint::disconnectedThunk (void* context)
{
    auto& receiver = *static_cast<Core*> (context);
    if (! receiver.open)
        return;

    // At once, so that no further send reaches the departing peer.
    receiver.open = false;
    receiver.peerAttached = false;
    juce::MessageManager::callAsync ([weak = receiver.self] {
        if (const auto c = weak.lock(); c != nullptr && c->endpoint != nullptr && ! c->closedHere && c->endpoint->onDisconnected)
            c->endpoint->onDisconnected();
    });
}

} // namespace mxo

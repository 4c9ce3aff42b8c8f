/*
 * Finds a Vorta and keeps one connection to it, trying the transports in order of preference.
 * tick() drives the work: it refreshes the list, gives up on attempts that take too long, picks a
 * target and opens the next transport. An attempt passes through a shared-memory attach where
 * needed, then a hello, and becomes Connected with a valid welcome. dropConnection() ends attempts
 * and connections alike and parks the endpoint in retired, because the call may come from that
 * endpoint's own callback; timerCallback() deletes it later.
 */
#include <mxo_core/vorta_link/FenloConnector.h>

#include <mxo_core/transport/InProcessEndpoint.h>
#include <mxo_core/transport/LocalPorts.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/ProcessInfo.h>
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/SharedMemoryEndpoint.h>
#include <mxo_core/transport/SocketEndpoint.h>

namespace mxo
{

namespace
{
    constexpr std::uint32_t listPeriodMs = 1000;
    constexpr std::uint32_t discoveryPeriodMs = 1000;
    constexpr std::uint32_t attachWaitMs = 1500;
    constexpr std::uint32_t welcomeWaitMs = 3000;
    constexpr std::uint32_t takeOverWaitMs = 3000;
    constexpr int socketTimeoutMs = 300;

} // namespace

FenloConnector::FenloConnector (juce::String id, std::vector<TransportKind> preference)
    : fenloId (std::move (id)), ipcPreference (std::move (preference))
{
}

FenloConnector::~FenloConnector()
{
    stop();
}

void FenloConnector::start()
{
    if (running)
        return;
    running = true;
    // Zero means that no search has been made, so the tick() below looks for a Vorta at once.
    lastDiscoveryMs = 0;
    beat->join (*this);
    tick();
}

void FenloConnector::stop()
{
    if (! running)
        return;
    // Lowered first, so a tick() called from a callback during the shutdown does nothing.
    running = false;
    beat->leave (*this);
    if (endpoint != nullptr && state == State::Connected)
        endpoint->send (protocol::withType ("bye"));
    dropConnection (false);
    // The endpoint is deleted here without waiting for the timer, so stop() must not be called
    // from inside one of its callbacks.
    retired.reset();
}

bool FenloConnector::send (const juce::var& message)
{
    auto* e = connectedEndpoint();
    return e != nullptr && e->send (message);
}

bool FenloConnector::sendEncoded (const juce::MemoryBlock& payload)
{
    auto* e = connectedEndpoint();
    return e != nullptr && e->sendEncoded (payload);
}

void FenloConnector::enterChoosing (std::vector<VortaAnnouncement> offered)
{
    // Said once per wait: a host without an editor never shows the choice.
    if (state != State::Choosing)
        log::write ("INFO ", "Waiting for the user to choose one of " + juce::String ((int) offered.size()) + " Vortas");
    // Stored before the state changes, so onStateChanged already finds the new choices.
    choices = std::move (offered);
    enterState (State::Choosing);
}

void FenloConnector::enterState (State newState)
{
    if (state == newState)
        return;
    state = newState;
    if (onStateChanged)
        onStateChanged();
}

// Compares id and track name, position by position. A changed port or secret does not count as a
// difference, but the same entries in another order do.
bool FenloConnector::sameList (const std::vector<VortaAnnouncement>& a, const std::vector<VortaAnnouncement>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].vortaId != b[i].vortaId || a[i].trackName != b[i].trackName)
            return false;
    return true;
}

void FenloConnector::timerCallback()
{
    // The timer is not inside an endpoint callback, so the parked endpoint can be deleted here.
    // tick() leaves that alone, as start() calls it directly.
    retired.reset();
    tick();
}

void FenloConnector::tick()
{
    if (! running)
        return;

    const auto t0 = now();

    if (t0 - lastListMs >= listPeriodMs)
    {
        auto list = vortaDirectory::listLive();
        lastListMs = t0;
        if (! sameList (list, candidates))
        {
            candidates = std::move (list);
            if (onStateChanged)
                onStateChanged();
        }
    }

    // With an endpoint in hand there is either an attempt to time out or a working connection to
    // leave alone. Just the two timeouts fall through to the code below.
    if (endpoint != nullptr)
    {
        if (awaitingAttach)
        {
            if (auto* channel = dynamic_cast<SharedMemoryEndpoint*> (endpoint.get()); channel != nullptr && channel->isAttached())
            {
                awaitingAttach = false;
                onEndpointReady();
                return;
            }
            if (t0 - attemptStartMs < attachWaitMs)
                return;
            log::write ("INFO ", "Vorta did not attach the shared-memory channel; trying the next transport");
            // The state is not Connected yet, so this keeps target and nextTransport, and the same
            // tick() goes on with the next transport.
            dropConnection (false);
        }
        else if (awaitingWelcome)
        {
            if (t0 - attemptStartMs < welcomeWaitMs)
                return;
            log::write ("WARN ", "No welcome from the Vorta over " + toString (endpoint->getKind())
                                     + "; trying the next transport");
            dropConnection (false);
        }
        else
        {
            return;
        }
    }

    // A target with untried transports is kept. Otherwise a new search is due, at most one per
    // discoveryPeriodMs unless lastDiscoveryMs was set back to zero.
    if (! (target.has_value() && nextTransport < ipcPreference.size()))
    {
        if (lastDiscoveryMs != 0 && t0 - lastDiscoveryMs < discoveryPeriodMs)
            return;

        lastDiscoveryMs = t0;
        auto list = vortaDirectory::listLive();
        const auto t = now();
        candidates = list;
        lastListMs = t;
        choices.clear();

        std::optional<VortaAnnouncement> pick;
        if (list.empty())
        {
            enterState (State::Searching);
        }
        else if (boundVortaId.isNotEmpty())
        {
            // The bound Vorta is taken whenever it is listed, however many others are live.
            for (const auto& a : list)
                if (a.vortaId == boundVortaId)
                {
                    pick = a;
                    break;
                }

            if (! pick.has_value())
            {
                if (boundMissingSinceMs == 0)
                    boundMissingSinceMs = t;
                // A lone other Vorta takes over once the bound one has been missing for 3 s: first
                // missed at 10000, replaced from 13000 on. Until then it is merely offered as a
                // choice, and with two or more in the list the wait does not end by itself.
                if (list.size() == 1 && t - boundMissingSinceMs >= takeOverWaitMs)
                    pick = list.front();
                else
                    enterChoosing (list);
            }
        }
        else
        {
            const auto self = process::currentId();
            std::vector<const VortaAnnouncement*> own;
            for (const auto& a : list)
                if (a.pid == self)
                    own.push_back (&a);

            // Without a binding, a single Vorta in this process wins over those elsewhere: of
            // three live ones with one here, that one is picked. With none or several here, a list
            // of one is still taken and a longer one is left to the user.
            if (own.size() == 1)
                pick = *own.front();
            else if (list.size() == 1)
                pick = list.front();
            else
                enterChoosing (list);
        }

        target = pick;
        nextTransport = 0;
        if (! target.has_value())
            return;
    }

    while (nextTransport < ipcPreference.size())
    {
        // The index moves on before the attempt, so a later timeout resumes with the next entry.
        // With in-process, shared memory and socket preferred in that order, a failed attach
        // leaves nextTransport at 2, the socket.
        const auto kind = ipcPreference[nextTransport++];
        if (tryTransport (kind, *target))
            return;
    }

    // Nothing could be opened, so a later search picks a target afresh and begins with the first
    // transport.
    target.reset();
    enterState (State::Searching);
}

// True means that an attempt is under way, not that it succeeded. If the hello fails inside this
// call, the endpoint is already dropped and the next tick() carries on.
bool FenloConnector::tryTransport (TransportKind kind, const VortaAnnouncement& to)
{
    std::unique_ptr<Endpoint> opened;

    switch (kind)
    {
        case TransportKind::inProcess:
            // The port's address is read only for an announcement of this very process.
            if (to.inProcessApi.isNotEmpty() && to.pid == process::currentId()
                && process::isSameProcess (to.pid, to.processStartToken))
                opened = InProcessEndpoint::connectTo (to);
            break;
        case TransportKind::sharedMemory:
            if (to.sharedMemory)
                opened = SharedMemoryEndpoint::openForFenlo (to, fenloId);
            break;
        case TransportKind::socket:
        {
            if (to.socketPort <= 0)
                return false;
            // The hello carries the secret; it goes only to a listener this user started.
            if (! localPorts::isOwnLoopbackListener (to.socketPort))
            {
                // insert() reports a new entry the first time alone, so a port is warned about
                // once. It is erased when the port passes the check, and a later refusal is logged
                // again.
                if (refusedPorts.insert (to.socketPort).second)
                    log::write ("WARN ", "Refused socket port " + juce::String (to.socketPort) + " of Vorta " + to.vortaId
                                             + ": no listener of this user on 127.0.0.1");
                return false;
            }
            refusedPorts.erase (to.socketPort);
            auto socket = std::make_unique<SocketEndpoint>();
            // The calling thread waits here, for up to 300 ms.
            if (socket->connect (to.socketPort, socketTimeoutMs))
                opened = std::move (socket);
            break;
        }
    }

    if (opened == nullptr)
        return false;

    endpoint = std::move (opened);
    endpoint->onMessage = [this] (const juce::var& message) { handleEndpointMessage (message); };
    endpoint->onDisconnected = [this] { dropConnection (true); };

    attemptStartMs = now();
    // The hello over shared memory waits until the Vorta has attached its side; tick() watches for
    // that. The other transports say hello straight away.
    awaitingAttach = kind == TransportKind::sharedMemory;
    awaitingWelcome = false;
    enterState (State::Connecting);

    if (! awaitingAttach)
        onEndpointReady();
    return true;
}

void FenloConnector::onEndpointReady()
{
    if (endpoint == nullptr)
        return;

    awaitingWelcome = true;
    // The clock starts again, so time spent attaching is not taken from the 3 s for the welcome.
    attemptStartMs = now();

    if (! sendHello())
        dropConnection (true);
}

bool FenloConnector::sayHelloAgain()
{
    // While an attach is pending no hello can go out yet; onEndpointReady() sends the first one.
    if (endpoint == nullptr || ! (state == State::Connected || awaitingWelcome))
        return false;

    if (sendHello())
        return true;
    dropConnection (true);
    return false;
}

bool FenloConnector::sendHello()
{
    protocol::Hello hello;
    if (helloProvider)
        hello = helloProvider();
    // Set after the provider has run, so its values for the identity fields are overwritten.
    hello.fenloId = fenloId;
    hello.vortaId = target.has_value() ? target->vortaId : juce::String();
    hello.pid = process::currentId();
    hello.transport = endpoint->getKind();
    // The announcement's secret proves to the Vorta that this Fenlo could read its private file.
    hello.secret = target.has_value() ? target->secret : juce::String();
    return endpoint->send (protocol::makeHello (hello));
}

void FenloConnector::handleEndpointMessage (const juce::var& message)
{
    const auto type = message.isObject() ? message.getProperty ("type", {}).toString() : juce::String();

    if (type == "duplicateId")
    {
        log::write ("INFO ", "The Vorta already has a Fenlo with id " + fenloId + "; taking a new id");
        // Dropped before onDuplicateId, so the handler finds no endpoint in use. It is told of the
        // duplicate alone, without an onDisconnected.
        dropConnection (false);
        if (onDuplicateId)
            onDuplicateId();
        return;
    }

    if (type == "welcome")
    {
        acceptWelcome (message);
        return;
    }

    // Other messages that arrive before the welcome are discarded.
    if (state == State::Connected && onMessage)
        onMessage (message);
}

void FenloConnector::acceptWelcome (const juce::var& message)
{
    protocol::Welcome welcome;
    // The id must match the announcement that was picked, so another Vorta answering at that
    // address is turned away.
    if (protocol::parseWelcome (message, welcome).failed() || ! target.has_value() || welcome.vortaId != target->vortaId)
    {
        log::write ("WARN ", "Rejected a welcome from an unexpected Vorta or protocol");
        dropConnection (true);
        return;
    }

    // Read now, because onStateChanged runs below and could drop the endpoint before the log line
    // is written.
    const auto over = toString (endpoint->getKind());
    awaitingWelcome = false;
    vortaHostName = welcome.hostName;
    // Binds to this Vorta, so after a loss the search looks for it before any other.
    boundVortaId = welcome.vortaId;
    boundMissingSinceMs = 0;
    choices.clear();
    enterState (State::Connected);
    log::write ("INFO ", "Connected to Vorta " + welcome.vortaId + " over " + over);
    if (onConnected)
        onConnected();
}

void FenloConnector::dropConnection (bool notify)
{
    if (endpoint == nullptr)
        return;

    const auto previous = state;
    // Both handlers are removed before close(), so closing cannot call back into this object.
    endpoint->onMessage = nullptr;
    endpoint->onDisconnected = nullptr;
    endpoint->close();
    retired = std::move (endpoint);
    awaitingAttach = false;
    awaitingWelcome = false;

    // An attempt that was not yet Connected ends quietly, whatever notify says. The target stays,
    // so tick() can try its remaining transports.
    if (previous != State::Connected)
        return;

    target.reset();
    // Makes the next tick() search at once.
    lastDiscoveryMs = 0;
    enterState (State::Searching);
    if (notify && onDisconnected)
        onDisconnected();
}

void FenloConnector::setBoundVortaId (const juce::String& id)
{
    if (id == boundVortaId)
        return;
    // Set before the old connection is dropped, so callbacks from that drop already see the new
    // binding.
    boundVortaId = id;
    boundMissingSinceMs = 0;
    if (target.has_value())
    {
        if (target->vortaId != id)
            dropConnection (true);
        target.reset();
    }
    // The new binding takes effect at the next tick() instead of after the rest of the discovery
    // period.
    lastDiscoveryMs = 0;
}

} // namespace mxo

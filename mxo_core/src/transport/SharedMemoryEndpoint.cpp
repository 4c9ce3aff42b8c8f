#include <mxo_core/transport/SharedMemoryEndpoint.h>

#include <mxo_core/support/BootClock.h>
#include <mxo_core/protocol/Protocol.h>

#include <atomic>
#include <mutex>

namespace mxo
{

/** What the endpoint, the poller and queued deliveries share. */
struct SharedMemoryEndpoint::Core
{
    explicit Core (std::unique_ptr<SharedMemoryChannel> c) : channel (std::move (c)) {}

    std::unique_ptr<SharedMemoryChannel> channel;
    std::atomic<bool> connected { true };
    std::atomic<bool> closing { false }; // set once: by close, destruction or the first sign of a gone peer

    // The polling thread only.
    std::int64_t lastHeartbeatMs = 0;
    bool heartbeatDue = true;

    // The message thread only.
    SharedMemoryEndpoint* endpoint = nullptr;
    bool closedHere = false; // close or destruction: nothing more reaches the callbacks
};

/** The process's poller thread: heartbeats, reading and peer checks for every channel. */
class SharedMemoryEndpoint::Poller : public juce::Thread
{
public:
    Poller() : juce::Thread ("Brevant shared memory") { startThread(); }

    ~Poller() override { stopThread (2000); }

    void add (std::shared_ptr<Core> added)
    {
        {
            const std::lock_guard guard (mutex);
            cores.push_back (std::move (added));
        }
        notify(); // a poller asleep with nothing open polls the new channel at once
    }

    void remove (const Core* removed)
    {
        const std::lock_guard guard (mutex);
        cores.erase (std::remove_if (cores.begin(), cores.end(), [removed] (const auto& c) { return c.get() == removed; }), cores.end());
    }

    /** One step for one channel: heartbeat, drain, peer check. */
    static void poll (const std::shared_ptr<Core>& core, std::int64_t nowMs, std::vector<unsigned char>& scratch)
    {
        if (! core->connected.load())
            return;

        auto& channel = *core->channel;
        if (core->heartbeatDue || nowMs - core->lastHeartbeatMs >= 250)
        {
            channel.writeHeartbeat (nowMs);
            core->lastHeartbeatMs = nowMs;
            core->heartbeatDue = false;
        }

        drain (core, scratch);

        if (channel.getSide() == SharedMemoryChannel::Side::fenlo && ! channel.isAttached())
            return; // no Vorta yet: its zero heartbeat means nothing

        if (! channel.isPeerClosed() && ! channel.isPeerSilent (nowMs))
            return;

        if (core->closing.exchange (true))
            return;

        // What the peer wrote before it set its closed flag is in the ring now: deliver it first.
        drain (core, scratch);
        core->connected = false;
        juce::MessageManager::callAsync ([weak = std::weak_ptr<Core> (core)] {
            if (const auto c = weak.lock(); c != nullptr && c->endpoint != nullptr && ! c->closedHere && c->endpoint->onDisconnected)
                c->endpoint->onDisconnected();
        });
    }

private:
    static void drain (const std::shared_ptr<Core>& core, std::vector<unsigned char>& scratch)
    {
        auto& ring = core->channel->inbound();
        for (;;)
        {
            std::size_t numBytes = 0;
            if (ring.read (scratch, numBytes) != SharedMemoryRing::ReadResult::record)
                return;

            auto message = protocol::decode (scratch.data(), numBytes);
            if (! message.has_value())
                continue; // undecodable: dropped without a word

            juce::MessageManager::callAsync ([weak = std::weak_ptr<Core> (core), m = std::move (*message)] {
                if (const auto c = weak.lock(); c != nullptr && c->endpoint != nullptr && ! c->closedHere && c->endpoint->onMessage)
                    c->endpoint->onMessage (m);
            });
        }
    }

    void run() override
    {
        setCurrentThreadName (getThreadName().substring (0, 15)); // Linux refuses a name of more than 15 characters
        std::vector<std::shared_ptr<Core>> pass;
        std::vector<unsigned char> buffer;
        while (! threadShouldExit())
        {
            {
                const std::lock_guard guard (mutex);
                pass.assign (cores.begin(), cores.end());
            }
            // The copies keep each core and its mapping alive until the pass ends.
            const auto now = bootClock::nowMs();
            auto anyOpen = false;
            for (const auto& each : pass)
            {
                poll (each, now, buffer);
                anyOpen = anyOpen || each->connected.load();
            }
            pass.clear();
            // A channel closed here or by its peer never opens again: with none open there is
            // nothing to heartbeat or read until add() or stopThread() wakes the poller.
            wait (anyOpen ? 2 : -1);
        }
    }

    std::mutex mutex; // guards cores only
    std::vector<std::shared_ptr<Core>> cores;
};

SharedMemoryEndpoint::SharedMemoryEndpoint (std::unique_ptr<SharedMemoryChannel> channel, Polling polling)
    : core (std::make_shared<Core> (std::move (channel)))
{
    core->endpoint = this;
    if (polling == Polling::byPoller)
    {
        poller = std::make_unique<juce::SharedResourcePointer<Poller>>();
        (*poller)->add (core);
    }
}

SharedMemoryEndpoint::~SharedMemoryEndpoint()
{
    core->endpoint = nullptr;
    core->closedHere = true;
    core->connected = false;
    core->closing = true;
    core->channel->markClosed();
    if (poller != nullptr)
    {
        (*poller)->remove (core.get());
        poller.reset(); // the last endpoint of the process stops the poller
    }
    core.reset(); // the channel goes with the last reference, here or at the end of a pass
}

std::unique_ptr<SharedMemoryEndpoint> SharedMemoryEndpoint::openForFenlo (const VortaAnnouncement& target, const juce::String& fenloId)
{
    if (! target.sharedMemory)
        return nullptr;

    auto channel = SharedMemoryChannel::create (target.vortaId, fenloId, bootClock::nowMs());
    if (channel == nullptr)
        return nullptr;
    return std::make_unique<SharedMemoryEndpoint> (std::move (channel));
}

bool SharedMemoryEndpoint::send (const juce::var& message)
{
    if (! core->connected.load())
        return false;

    const auto payload = protocol::encode (message);
    return payload.has_value() && sendEncoded (*payload);
}

bool SharedMemoryEndpoint::sendEncoded (const juce::MemoryBlock& payload)
{
    return core->connected.load() && core->channel->outbound().write (payload.getData(), payload.getSize());
}

bool SharedMemoryEndpoint::isConnected() const
{
    return core->connected.load();
}

void SharedMemoryEndpoint::close()
{
    core->closedHere = true;
    core->connected = false;
    core->closing = true;
    core->channel->markClosed();
}

bool SharedMemoryEndpoint::isAttached() const noexcept
{
    return core->channel->isAttached();
}

const SharedMemoryChannel& SharedMemoryEndpoint::getChannel() const noexcept
{
    return *core->channel;
}

void SharedMemoryEndpoint::poll (std::int64_t nowMs)
{
    jassert (poller == nullptr); // the poller thread polls this one
    if (poller == nullptr)
        Poller::poll (core, nowMs, scratch);
}

} // namespace mxo

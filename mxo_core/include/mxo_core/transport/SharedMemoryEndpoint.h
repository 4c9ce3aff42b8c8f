#pragma once

#include <mxo_core/transport/Endpoint.h>
#include <mxo_core/transport/SharedMemoryChannel.h>
#include <mxo_core/discovery/VortaDirectory.h>

#include <memory>
#include <vector>

namespace mxo
{

/** An endpoint over a shared-memory channel (SharedMemoryChannel), used on both sides. Sending
    appends to the outbound ring on the message thread; one poller thread per process and bundle
    image ("Brevant shared memory", every 2 ms while any of its channels is open, asleep while
    none is until the next endpoint joins) writes the heartbeats every 250 ms, drains the
    inbound rings and reports messages and a gone peer (closed flag set, or heartbeat 2000 ms
    away) on the message thread. Messages that arrived before the peer went are delivered before
    onDisconnected; nothing is delivered after this side's close or destruction. */
class SharedMemoryEndpoint : public Endpoint
{
public:
    struct Core;
    class Poller;

    /** Who polls the channel: the process's poller thread, or the caller through poll() (tests
        that drive the clock themselves). */
    enum class Polling
    {
        byPoller,
        byCaller
    };

    /** An endpoint over a prepared channel; with byPoller it joins the process's poller (started
        with the first endpoint, stopped with the last). */
    explicit SharedMemoryEndpoint (std::unique_ptr<SharedMemoryChannel> channel, Polling polling = Polling::byPoller);
    ~SharedMemoryEndpoint() override;

    /** Fenlo side: creates Runtime/shm/<target.vortaId>/<fenloId>.ring and its endpoint. Nothing
        when the target offers no shared memory or the channel cannot be made. The hello waits
        until isAttached(). */
    static std::unique_ptr<SharedMemoryEndpoint> openForFenlo (const VortaAnnouncement& target, const juce::String& fenloId);

    /** Appends one message to the outbound ring; false when closed, empty, longer than a ring
        holds (262,140 bytes of text) or when the ring lacks the room. */
    bool send (const juce::var& message) override;
    bool sendEncoded (const juce::MemoryBlock& payload) override;
    bool isConnected() const override;
    TransportKind getKind() const override { return TransportKind::sharedMemory; }
    void close() override;

    /** A Vorta has claimed the channel. */
    bool isAttached() const noexcept;

    const SharedMemoryChannel& getChannel() const noexcept;

    /** One poller step for this endpoint at the given boot-clock time; for Polling::byCaller. */
    void poll (std::int64_t nowMs);

private:
    std::shared_ptr<Core> core;
    std::unique_ptr<juce::SharedResourcePointer<Poller>> poller;
    std::vector<unsigned char> scratch; // for polling by the caller

    JUCE_DECLARE_NON_COPYABLE (SharedMemoryEndpoint)
};

} // namespace mxo

#pragma once

#include <mxo_core/transport/Endpoint.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/transport/SocketConnection.h>

#include <atomic>
#include <memory>

namespace mxo
{

/** An endpoint over TCP on 127.0.0.1. Frames are a little-endian 32-bit magic 0x4D584F46, a
    little-endian 32-bit payload length and the payload (one message's JSON text); how they are
    read and written, and what a peer may cost this process, is SocketConnection's. A client
    endpoint (a Fenlo's) has a loop thread of its own; an accepted one (the Vorta's) is served by
    its server's loop and takes its peer for a stranger until trustPeer(). */
class SocketEndpoint : public Endpoint, private SocketConnection::Receiver
{
public:
    static constexpr juce::uint32 frameMagic = SocketConnection::frameMagic;
    static constexpr int maxPayloadBytes = (int) SocketConnection::maxPayloadBytes;

    /** A client endpoint, not yet connected. */
    SocketEndpoint();

    /** A server-side endpoint on an accepted socket; the server's loop reads it once start() is
        called. Warnings about strangers' frames go through the limiter the server's endpoints
        share, so that many strangers cannot flood the log either. */
    SocketEndpoint (int acceptedHandle, std::shared_ptr<SocketLoop> serverLoop, std::shared_ptr<log::RepeatLimiter> strangerWarnings);

    ~SocketEndpoint() override;

    /** Client: connects to 127.0.0.1:port within the time-out and starts reading. */
    bool connect (int port, int timeoutMilliseconds = 300);

    /** Starts reading an accepted socket (after its owner has taken it in). */
    void start();

    /** Takes the frame whole, writing what the socket takes at once and leaving the rest to the
        loop; false when disconnected, too long, or too much of the earlier ones still waits. */
    bool send (const juce::var& message) override;
    bool sendEncoded (const juce::MemoryBlock& payload) override;
    bool isConnected() const override;
    TransportKind getKind() const override { return TransportKind::socket; }

    /** Never waits for a thread that may be busy: the loop is woken, not awaited (a client's
        own loop thread is ended, which it does at once). */
    void close() override;

    void trustPeer() override;

    /** The connection, for the server's count of strangers; null once closed. */
    const std::shared_ptr<SocketConnection>& getConnection() const noexcept { return connection; }

private:
    SocketConnection::Receiver* receiver() noexcept { return this; }
    void frameReceived (const juce::MemoryBlock& payload) override;
    void oversizedFrameDropped() override;
    void connectionLost() override;
    void warnMalformed();

    const bool ownsLoop;
    std::shared_ptr<SocketLoop> loop; // the server's, or this client's own
    std::shared_ptr<SocketConnection> connection;
    const std::shared_ptr<log::RepeatLimiter> strangerWarnings;
    log::RepeatLimiter warnings { 5, 10000 }; // this connection's, once trusted
    bool started = false;
    std::atomic<bool> connected { false };
    std::atomic<bool> closing { false };

    JUCE_DECLARE_NON_COPYABLE (SocketEndpoint)
};

} // namespace mxo

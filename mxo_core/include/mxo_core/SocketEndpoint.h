#pragma once

#include <mxo_core/Endpoint.h>

#include <atomic>
#include <memory>

namespace mxo
{

/** An endpoint over TCP on 127.0.0.1. Frames are a little-endian 32-bit magic 0x4D584F46, a
    little-endian 32-bit payload length and the payload (one message's JSON text). Our own reader
    checks each header before anything is allocated: a payload longer than the protocol's limit
    is read and discarded in small pieces, never buffered, and the connection stays open. */
class SocketEndpoint : public Endpoint
{
public:
    static constexpr juce::uint32 frameMagic = 0x4D584F46;
    static constexpr int maxPayloadBytes = 262144; // the protocol's largest message

    /** A client endpoint, not yet connected. */
    SocketEndpoint();

    /** A server-side endpoint on an accepted socket; reading begins with start(). */
    explicit SocketEndpoint (std::unique_ptr<juce::StreamingSocket> accepted);

    ~SocketEndpoint() override;

    /** Client: connects to 127.0.0.1:port within the time-out and starts reading. */
    bool connect (int port, int timeoutMilliseconds = 300);

    /** Starts reading an accepted socket (after its owner has taken it in). */
    void start();

    bool send (const juce::var& message) override;
    bool isConnected() const override;
    TransportKind getKind() const override { return TransportKind::socket; }
    void close() override;

private:
    class Reader;
    struct Link; // what posted deliveries find; cleared when the endpoint closes or goes

    void deliver (const juce::MemoryBlock& payload);
    void malformed();
    void lost();
    void stopReading();

    std::unique_ptr<juce::StreamingSocket> socket;
    std::unique_ptr<Reader> reader;
    std::shared_ptr<Link> link;
    std::atomic<bool> connected { false };
    std::atomic<bool> closing { false };

    JUCE_DECLARE_NON_COPYABLE (SocketEndpoint)
};

} // namespace mxo

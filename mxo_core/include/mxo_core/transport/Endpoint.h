#pragma once

#include <mxo_core/support/TransportKind.h>

#include <juce_events/juce_events.h>

#include <functional>

namespace mxo
{

/** One connection of any transport. Callbacks always run on the message thread, never from
    inside send or close, never after close and never after destruction. Message thread only. */
class Endpoint
{
public:
    virtual ~Endpoint() = default;

    /** Sends one message object as one line of JSON; true when the transport took all of it. */
    virtual bool send (const juce::var& message) = 0;

    /** Sends one message as protocol::encode made it: the same bytes as send of that message,
        for a sender that keeps a message it sends again unchanged. */
    virtual bool sendEncoded (const juce::MemoryBlock& payload) = 0;

    virtual bool isConnected() const = 0;
    virtual TransportKind getKind() const = 0;

    /** Ends the connection from this side; the closing itself never calls onDisconnected. */
    virtual void close() = 0;

    /** The owner has accepted the peer (a Vorta, its hello): limits kept on a peer that has not
        yet introduced itself no longer apply. Transports that keep none ignore it. */
    virtual void trustPeer() {}

    std::function<void (const juce::var&)> onMessage;
    std::function<void()> onDisconnected;
};

} // namespace mxo

#pragma once

#include <mxo_core/transport/Endpoint.h>
#include <mxo_core/transport/InProcessVortaPort.h>
#include <mxo_core/discovery/VortaDirectory.h>

#include <memory>

namespace mxo
{

/** An endpoint between a Fenlo and a Vorta in one process, possibly in two bundle images: each
    side holds the other's sink. A send calls the peer's deliver function at once, which decodes
    the text and posts the message to the peer's onMessage; closing calls the peer's
    disconnected function at once, which posts the peer's onDisconnected. Messages delivered
    before the peer closed still reach onMessage, before onDisconnected; nothing reaches this
    side's callbacks after its own close or destruction. Message thread only, but the peer may
    call the sink from its own image's message thread. */
class InProcessEndpoint : public Endpoint
{
public:
    struct Core;

    /** An endpoint that is not connected yet. */
    InProcessEndpoint();
    ~InProcessEndpoint() override;

    /** Fenlo side: connects through the in-process port that the announcement names. Nothing,
        without reading the address, unless the announcement is this process's own (its pid is
        this process's id and its start token, not 0, matches this process's start), and
        nothing unless the address is well formed and the port there is valid (magic, version, a
        connect function, the announcement's vortaId) and accepts. Ready for the hello at
        once. */
    static std::unique_ptr<InProcessEndpoint> connectTo (const VortaAnnouncement& target);

    /** Hands the text to the peer; false when not connected or longer than 262,144 bytes. */
    bool send (const juce::var& message) override;
    bool sendEncoded (const juce::MemoryBlock& payload) override;
    bool isConnected() const override;
    TransportKind getKind() const override { return TransportKind::inProcess; }
    void close() override;

    /** The sink that hands messages and the disconnection to this endpoint. */
    MxoInProcessSink sink() const noexcept;

    /** Connects this endpoint to the peer's sink; false when it is connected or closed, or
        when the peer has left already. */
    bool attachPeer (const MxoInProcessSink& peer) noexcept;

    static void deliverThunk (void* context, const char* data, std::size_t size);
    static void disconnectedThunk (void* context);

private:
    std::shared_ptr<Core> core;

    JUCE_DECLARE_NON_COPYABLE (InProcessEndpoint)
};

} // namespace mxo

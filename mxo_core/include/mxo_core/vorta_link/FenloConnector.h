#pragma once

#include <mxo_core/transport/Endpoint.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_core/support/SharedBeat.h>
#include <mxo_core/support/TransportKind.h>
#include <mxo_core/discovery/VortaDirectory.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace mxo
{

namespace test
{
    struct FenloConnectorSteps;
}

/** Keeps one Fenlo attached to one Vorta: every 100 ms it looks at the live announcements (read
    once a second), picks the Vorta to talk to (the bound one, the one in this process, the only
    one) or waits for the user's choice, opens the transports in the configured order, says hello
    and waits for the welcome. Every accepted message goes to the owner. Message thread only.

    Times are readings of the 32-bit millisecond counter and every elapsed time is the unsigned
    difference now - then, so the counter's wrap does no harm. */
class FenloConnector : private juce::Timer
{
public:
    enum class State
    {
        Searching,
        Choosing,
        Connecting,
        Connected
    };

    FenloConnector (juce::String fenloId, std::vector<TransportKind> ipcPreference);
    ~FenloConnector() override;

    void start();
    void stop();
    void setBoundVortaId (const juce::String& id);

    /** Says hello once more over an endpoint that already carried this Fenlo's hello, so that
        the Vorta takes the owner's current names and answers with a welcome (onConnected again)
        while the connection stays; false when there is no such endpoint or the send failed. */
    bool sayHelloAgain();

    std::function<protocol::Hello()> helloProvider;
    std::function<void (const juce::var&)> onMessage;
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    std::function<void()> onStateChanged;
    std::function<void()> onDuplicateId;

    const juce::String& getFenloId() const noexcept { return fenloId; }
    const std::vector<TransportKind>& getIpcPreference() const noexcept { return ipcPreference; }
    State getState() const noexcept { return state; }
    const juce::String& getBoundVortaId() const noexcept { return boundVortaId; }
    const juce::String& getVortaHostName() const noexcept { return vortaHostName; }
    const std::vector<VortaAnnouncement>& getChoices() const noexcept { return choices; }
    const std::vector<VortaAnnouncement>& getCandidates() const noexcept { return candidates; }

    /** The endpoint to send through: only while Connected, else none. */
    Endpoint* connectedEndpoint() const noexcept { return state == State::Connected ? endpoint.get() : nullptr; }
    Endpoint* getEndpoint() const noexcept { return endpoint.get(); }

    /** Sends over the connected endpoint; false when not connected or the transport refused. */
    bool send (const juce::var& message);
    /** Sends a message protocol::encode made, as send does. */
    bool sendEncoded (const juce::MemoryBlock& payload);

private:
    // Tests step the clock and the ticks themselves.
    friend struct test::FenloConnectorSteps;

    void timerCallback() override;
    void tick();
    bool tryTransport (TransportKind kind, const VortaAnnouncement& target);
    void onEndpointReady();
    void dropConnection (bool notify);
    void enterState (State newState);
    void enterChoosing (std::vector<VortaAnnouncement> offered);
    bool sendHello();
    void handleEndpointMessage (const juce::var& message);
    void acceptWelcome (const juce::var& message);
    static bool sameList (const std::vector<VortaAnnouncement>& a, const std::vector<VortaAnnouncement>& b);
    std::uint32_t now() const { return clock != nullptr ? clock() : juce::Time::getMillisecondCounter(); }

    const juce::String fenloId;
    const std::vector<TransportKind> ipcPreference;
    std::function<std::uint32_t()> clock; // the millisecond counter unless a test replaces it
    juce::String boundVortaId;
    juce::String vortaHostName;
    State state = State::Searching;
    std::vector<VortaAnnouncement> choices;
    std::vector<VortaAnnouncement> candidates;
    std::uint32_t lastListMs = 0;
    std::unique_ptr<Endpoint> endpoint;
    std::unique_ptr<Endpoint> retired;
    std::optional<VortaAnnouncement> target;
    size_t nextTransport = 0;
    std::uint32_t attemptStartMs = 0;
    bool awaitingAttach = false;
    bool awaitingWelcome = false;
    std::uint32_t lastDiscoveryMs = 0;
    std::uint32_t boundMissingSinceMs = 0;
    bool running = false;
    std::set<int> refusedPorts; // socket ports refused and warned about, until one passes again
    // The 100 ms tick, on the beat every connector of the bundle in this process shares.
    juce::SharedResourcePointer<SharedBeat<100>> beat;

    JUCE_DECLARE_NON_COPYABLE (FenloConnector)
};

} // namespace mxo

#pragma once

#include <mxo_core/vorta_link/FenloConnector.h>
#include <mxo_core/protocol/Messages.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace mxo
{

/** The Fenlo's side of the conversation with a Vorta, as the processor sees it: the Fenlo's
    identity (id, bound Vorta, track name, label, role), the connector, the hello, and the
    Vorta's commands turned into typed callbacks. A duplicate id makes it take a new identity.
    Message thread only. */
class FenloHost
{
public:
    explicit FenloHost (protocol::PluginKind kind);
    ~FenloHost();

    void start();
    void stop();
    bool isRunning() const noexcept { return running; }

    const juce::String& getFenloId() const noexcept { return fenloId; }

    /** Sent in every hello and never saved: the Vorta tells this instance's own reconnection
        under a live id from another instance (a copied project) that holds the same id. */
    const juce::String& getInstanceToken() const noexcept { return instanceToken; }

    /** The Vorta to connect to; a running host moves its connection to a Vorta set here. */
    const juce::String& getBoundVortaId() const noexcept { return boundVortaId; }
    void setBoundVortaId (const juce::String& id);

    /** The names the Vorta shows; a change is sent to a connected Vorta. The label is trimmed
        and cut to 64 characters. */
    const juce::String& getTrackName() const noexcept { return trackName; }
    void setTrackName (const juce::String& name);
    const juce::String& getLabel() const noexcept { return label; }
    void setLabel (const juce::String& text);
    const juce::String& getRole() const noexcept { return role; }
    void setRole (const juce::String& newRole);

    /** The connector while the host runs, else none. */
    FenloConnector* getConnector() const noexcept { return connector.get(); }

    /** Takes the identity saved under "host" in the processor's state. A saved id is used only
        when it is a strict identity; otherwise the current one stays. A running host whose id or
        bound Vorta changes starts a new connection; with both as they were it keeps its
        connection and says hello again on it, so that the Vorta takes the restored names and
        the next state as the restored one rather than as a hand edit. */
    void restoreFrom (const juce::var& saved);

    /** The object the processor saves under "host". */
    juce::var toVar() const;

    /** toVar as JSON text on one line. The processors save it on every tick: the text is built
        again only when a member of the identity differs from the one it was built from. */
    const juce::String& toText() const;

    /** Sends over the connector when it is connected; false otherwise. */
    bool send (const juce::var& message);
    /** Sends a message protocol::encode made as send does; false also for none (a message
        too long to encode). */
    bool sendEncoded (const std::optional<juce::MemoryBlock>& payload);
    bool isConnected() const noexcept;

    std::function<void (const protocol::Apply&)> onApply;
    std::function<void (const protocol::PluginApply&)> onApplyPlugins;
    std::function<void (const juce::String& requestId)> onEndAudition;
    std::function<void (bool enabled)> onSubscribeSpectrum;
    std::function<void()> onRequestAnalysis;
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    std::function<void()> onStatusChanged;
    std::function<void()> onIdentityChanged;

private:
    void createConnector();
    void sendTrackInfo();
    void dispatchCommand (const juce::var& message);
    void reactToDuplicateId();

    const protocol::PluginKind kind;
    const juce::String instanceToken;
    juce::String fenloId;
    juce::String boundVortaId;
    juce::String trackName;
    juce::String label;
    juce::String role;
    std::unique_ptr<FenloConnector> connector;
    bool running = false;
    // toText's last text and the identity it was built from.
    mutable juce::String savedText;
    mutable std::array<juce::String, 4> savedTextIdentity;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (FenloHost)
};

} // namespace mxo

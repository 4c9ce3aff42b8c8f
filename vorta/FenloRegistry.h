#pragma once

#include <mxo_core/support/Log.h>
#include <mxo_core/planner/SessionModel.h>
#include <mxo_core/transport/VortaServer.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

/** The Vorta's view of the project: one record per Fenlo that introduced itself, with its names,
    latest settings, analysis, hosted plug-ins and the endpoint that carries its messages. While
    started it owns the Vorta server, takes every new endpoint from it, waits up to 3 s for that
    endpoint's hello, and forgets a record 10 s after its Fenlo has gone. Message thread only; the
    callbacks run synchronously, after the records were updated, and may call back in. */
class FenloRegistry : public mxo::SessionModel, private juce::Timer
{
public:
    /** A millisecond counter that wraps like juce::Time::getMillisecondCounter. */
    using Clock = std::function<juce::uint32()>;

    /** How long an endpoint may stay silent before its hello, and how long a gone Fenlo's record
        is kept for a reconnection. */
    static constexpr juce::uint32 helloTimeoutMs = 3000;
    static constexpr juce::uint32 forgetAfterMs = 10000;

    /** How a record stands with the connection of its Fenlo. */
    struct Connection
    {
        const mxo::Endpoint* endpoint = nullptr; // null while disconnected
        juce::uint32 disconnectedAtMs = 0;       // clock at the last disconnection; 0 while connected
        bool firstStatePending = false;          // the next "state" is the first after a hello
    };

    /** Stopped and empty. The clock defaults to juce::Time::getMillisecondCounter; tests pass
        their own. */
    explicit FenloRegistry (juce::String hostName, Clock clock = {});
    ~FenloRegistry() override;

    /** Starts serving under the id (again only when the id changed); an error text, empty on
        success. */
    juce::String start (const juce::String& vortaId);

    /** Stops serving: the announcement goes, every endpoint is closed without a message, every
        record is forgotten. */
    void stop();

    void setTrackName (const juce::String& name);

    mxo::VortaServer* getServer() noexcept { return server.get(); }

    /** Copies of every record, sorted by display name in natural order (digit runs by value,
        letters without case). */
    std::vector<mxo::TrackState> getTracks() const override;
    std::optional<mxo::TrackState> getTrack (const juce::String& fenloId) const override;
    std::size_t getRecordCount() const noexcept { return entries.size(); }

    /** The record's connection; nothing without a record. */
    std::optional<Connection> getConnection (const juce::String& fenloId) const;

    /** The record itself, null without one: for tests that need a state no Fenlo reports. */
    mxo::TrackState* findTrack (const juce::String& fenloId);

    /** The clock at the arrival of each endpoint still waiting for its hello, oldest first. */
    std::vector<juce::uint32> getPendingArrivals() const;

    /** The track's latest spectrum levels; empty without a record or a report. */
    std::vector<float> getSpectrum (const juce::String& fenloId) const;

    /** Counts the spectrum reports taken, of any track. */
    int getSpectrumRevision() const noexcept { return spectrumRevision; }

    bool sendSettings (const std::map<juce::String, mxo::ChainSettings>& chainByFenloId, bool audition,
                       const juce::String& requestId, const juce::String& label) override;
    bool sendPluginChanges (const std::map<juce::String, std::vector<mxo::PluginChange>>& changesByFenloId, bool audition,
                            const juce::String& requestId, const juce::String& label) override;
    void endAudition (const juce::StringArray& fenloIds, const juce::String& requestId) override;

    /** Moves the spectrum stream to one track: the old one is unsubscribed, the new one
        subscribed (when they have an endpoint, or as soon as the new one says hello). */
    void setSpectrumTrack (const juce::String& fenloId);

    /** The track whose spectrum is streamed; empty when none. */
    const juce::String& getSpectrumTrack() const noexcept { return spectrumTrackId; }

    /** The 500 ms housekeeping: drops endpoints silent for more than 3 s and records of Fenlos
        gone for more than 10 s. Public so that tests can drive it. */
    void timerCallback() override;

    std::function<void()> onChange;
    std::function<void (const juce::String& fenloId, const juce::String& displayName, const mxo::ChainSettings& before,
                        const mxo::ChainSettings& after)> onUserEditedChain;
    std::function<void (const juce::String& fenloId, const juce::String& displayName, const juce::String& pluginName,
                        const juce::StringArray& parameterNames)> onUserEditedPlugin;
    std::function<void()> onAnalysis;
    std::function<void (const juce::String& fenloId, const juce::String& requestId, const mxo::ChainSettings&)> onApplied;

private:
    struct Entry
    {
        mxo::Endpoint* endpoint = nullptr; // not owned: the server owns it; null while disconnected
        mxo::TrackState state;
        std::vector<float> spectrum;     // latest levels in dB: 128 once a report arrived
        juce::uint32 disconnectedAtMs = 0; // clock at the last disconnection; 0 while connected
        bool firstStatePending = false;    // the first "state" after a hello is never a hand edit
        juce::String instanceToken;        // of the Fenlo instance that last said hello; may be empty
    };

    struct Pending
    {
        mxo::Endpoint* endpoint = nullptr; // not owned
        juce::uint32 sinceMs = 0;
    };

    /** At most this many refused hellos of one kind are logged per window. */
    static constexpr int refusalsPerWindow = 5;
    static constexpr juce::uint32 refusalWindowMs = 10000;

    /** Why a hello was refused; each kind has its own share of the log. */
    enum class Refusal
    {
        protocol,
        malformed,
        otherVorta,
        secret
    };

    /** The server's new-endpoint target: the endpoint waits for its hello. */
    void handleNewEndpoint (mxo::Endpoint& endpoint);

    /** Every message of every endpoint arrives here. */
    void handleMessage (mxo::Endpoint& endpoint, const juce::var& message);

    /** The endpoint went away (or said "bye"): its track is kept for a while, the endpoint is
        released. */
    void handleDisconnect (mxo::Endpoint& endpoint);

    Entry* entryOf (const mxo::Endpoint& endpoint);
    bool isReachable (const juce::String& fenloId, bool needsChain) const;
    juce::uint32 now() const { return clock(); }

    /** Takes a hello: a new record, or the record of its id. An id live on another endpoint is
        answered "duplicateId", unless both hellos carry the same instance token: then it is the
        same Fenlo reconnecting (after a restore, say), and the older connection gives way, as
        does every record that instance said hello under before with another id. */
    void handleHello (mxo::Endpoint& endpoint, const juce::var& message);

    void rejectHello (mxo::Endpoint& endpoint, Refusal kind, const juce::String& reason);
    void handleTrack (Entry& entry, const juce::var& message);
    void handleState (Entry& entry, const juce::var& message);
    void handlePlugins (Entry& entry, const juce::var& message);
    void handlePluginParameters (Entry& entry, const juce::var& message);
    void handlePluginValues (Entry& entry, const juce::var& message);
    void handleAnalysis (Entry& entry, const juce::var& message);
    void handleSpectrum (Entry& entry, const juce::var& message);

    void forgetPending (const mxo::Endpoint& endpoint);

    /** Unbinds the endpoint from every record it carries but `keep` (each is then disconnected);
        true when there was one. Nothing is released here. */
    bool detach (const mxo::Endpoint& endpoint, const Entry* keep = nullptr);

    /** The registry no longer uses the endpoint: out of the pending list, off every record, and
        handed to the server, which deletes it later. */
    void release (mxo::Endpoint& endpoint);

    /** As release, for an endpoint no record carries any more: no record is touched. */
    void releaseQuietly (mxo::Endpoint& endpoint);

    void changed() const;

    const juce::String hostName;
    const Clock clock;
    juce::String trackName;
    juce::String vortaId;
    std::map<juce::String, Entry> entries; // keyed by fenloId
    std::vector<Pending> pending;
    juce::String spectrumTrackId;
    int spectrumRevision = 0;
    std::unique_ptr<mxo::VortaServer> server;

    // Anyone on this machine can send hellos: a flood of refusals writes a few lines per kind
    // and window, not one each. There is one serving registry per process.
    mxo::log::RepeatLimiter refusalLimiter() const;
    std::array<mxo::log::RepeatLimiter, 4> refusalWarnings;
};

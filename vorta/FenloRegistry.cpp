/*
 * Keeps one record for each Fenlo that has said hello to this Vorta, and passes settings and
 * reports between them. A new endpoint waits in the pending list until a valid hello ties it to a
 * record; from then on its messages are routed by type and update that record. A lost connection
 * leaves the record standing as disconnected until a timer forgets it. Records hold bare pointers
 * to endpoints that the server manages, so they let go of an endpoint before the server releases
 * it. Listeners are told through callbacks after the records have been changed.
 */
#include "FenloRegistry.h"

#include <mxo_core/support/Log.h>

#include <algorithm>

namespace
{
// True when a peer's index names an element of a list of that size. Indices arrive as int32;
// as unsigned, a negative one is huge and can never pass.
bool indexes (int index, std::size_t size) noexcept
{
    return static_cast<std::size_t> (static_cast<juce::uint32> (index)) < size;
}

// Compares two texts in time that depends on their lengths only.
bool sameSecret (const juce::String& a, const juce::String& b) noexcept
{
    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    const auto n = a.getNumBytesAsUTF8();
    // Two empty texts do not match, so a missing secret can't pass by being missing on both sides.
    if (n == 0 || n != b.getNumBytesAsUTF8())
        return false;

    // Collects the differing bits of all the bytes instead of stopping at the first mismatch,
    // which would make the time depend on how much of a guess was right.
    unsigned difference = 0;
    for (size_t i = 0; i < n; ++i)
        difference |= static_cast<unsigned> (x[i] ^ y[i]);
    return difference == 0;
}
} // namespace

// Without a clock of its own the registry uses the system's millisecond counter. There is one
// limiter for each kind of refusal, so a flood of one kind can't silence the warnings of another.
FenloRegistry::FenloRegistry (juce::String host, Clock c)
    : hostName (std::move (host)),
      clock (c ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounter(); })),
      refusalWarnings { refusalLimiter(), refusalLimiter(), refusalLimiter(), refusalLimiter() }
{
}

mxo::log::RepeatLimiter FenloRegistry::refusalLimiter() const
{
    // The limiter keeps a pointer to this registry for its clock, so the registry must stay at one
    // address.
    return mxo::log::RepeatLimiter (refusalsPerWindow, refusalWindowMs, [this] { return now(); });
}

FenloRegistry::~FenloRegistry()
{
    // stop() ends by reporting a change. Clearing the callbacks first keeps that report from
    // reaching an owner that may itself be half destroyed.
    onChange = nullptr;
    onUserEditedChain = nullptr;
    stop();
}

juce::String FenloRegistry::start (const juce::String& id)
{
    // Starting again under the same id keeps the connections. Another id goes through stop() and
    // so drops all the records.
    if (server != nullptr && id == vortaId)
        return {};

    stop();
    vortaId = id;
    server = std::make_unique<mxo::VortaServer> (vortaId, hostName);
    server->setTrackName (trackName);
    // Set before the server starts, so that not even the first connection can slip by unseen.
    server->onNewEndpoint = [this] (mxo::Endpoint& e) { handleNewEndpoint (e); };

    if (const auto error = server->start(); error.isNotEmpty())
    {
        mxo::log::write ("ERROR", "Vorta transports failed to start: " + error);
        // Without a server the next call tries again, even with the same id.
        server.reset();
        return error;
    }

    // Silent and forgotten Fenlos are looked for twice a second, so they go up to about half a
    // second after their limit.
    startTimer (500);
    return {};
}

void FenloRegistry::stop()
{
    stopTimer();

    // The server closes every endpoint without callbacks; ours are dropped first all the same,
    // since they point at records that go now.
    for (auto& p : pending)
        p.endpoint->onMessage = nullptr, p.endpoint->onDisconnected = nullptr;
    for (auto& [id, entry] : entries)
        if (entry.endpoint != nullptr)
            entry.endpoint->onMessage = nullptr, entry.endpoint->onDisconnected = nullptr;

    // These lists point at endpoints that go with the server, so they are emptied first. The
    // change is reported last, when a listener finds an empty registry.
    pending.clear();
    entries.clear();
    server.reset();
    changed();
}

void FenloRegistry::setTrackName (const juce::String& name)
{
    // Kept even while no server runs, because start() hands it to the next one.
    trackName = name;
    if (server != nullptr)
        server->setTrackName (name);
}

//==============================================================================
void FenloRegistry::handleNewEndpoint (mxo::Endpoint& endpoint)
{
    // Until its hello is accepted, an endpoint has an arrival time but no record. Both callbacks
    // hold a reference to it, so they must not outlive it.
    pending.push_back ({ &endpoint, now() });
    endpoint.onMessage = [this, &endpoint] (const juce::var& message) { handleMessage (endpoint, message); };
    endpoint.onDisconnected = [this, &endpoint] { handleDisconnect (endpoint); };
}

void FenloRegistry::handleDisconnect (mxo::Endpoint& endpoint)
{
    release (endpoint);
}

void FenloRegistry::timerCallback()
{
    const auto t = now();

    // Collected first and released afterwards, because release() erases from the very list being
    // walked.
    std::vector<mxo::Endpoint*> silent;
    // The unsigned difference stays right when the 32-bit counter wraps: an arrival at 4294967290
    // seen at 10 is 16 ms old.
    for (const auto& p : pending)
        if (t - p.sinceMs > helloTimeoutMs)
            silent.push_back (p.endpoint);
    for (auto* endpoint : silent)
        release (*endpoint);

    bool removed = false;
    for (auto it = entries.begin(); it != entries.end();)
    {
        const auto& entry = it->second;
        // A record goes when it has no endpoint and a stamp that is old enough. A Fenlo that
        // returns in time finds its record, with its chain and plugins, still there.
        if (entry.endpoint == nullptr && entry.disconnectedAtMs != 0 && t - entry.disconnectedAtMs > forgetAfterMs)
        {
            it = entries.erase (it);
            removed = true;
        }
        else
        {
            ++it;
        }
    }

    // One report covers all the records removed in this round.
    if (removed)
        changed();
}

void FenloRegistry::forgetPending (const mxo::Endpoint& endpoint)
{
    pending.erase (std::remove_if (pending.begin(), pending.end(), [&endpoint] (const Pending& p) { return p.endpoint == &endpoint; }),
                   pending.end());
}

// Marks the records that use this endpoint as disconnected but leaves them in place, so the track
// stays listed. The record given as "keep" is passed over. Returns whether something changed and
// leaves the reporting to the caller.
bool FenloRegistry::detach (const mxo::Endpoint& endpoint, const Entry* keep)
{
    bool found = false;
    for (auto& [id, entry] : entries)
    {
        if (entry.endpoint != &endpoint || &entry == keep)
            continue;

        entry.endpoint = nullptr;
        entry.state.connected = false;
        entry.state.auditioning = false;
        // 0 means "connected" to the housekeeping, so a disconnection at counter value 0 is
        // stamped 1 ms later rather than kept for ever.
        entry.disconnectedAtMs = juce::jmax<juce::uint32> (1, now());
        mxo::log::write ("INFO ", "Fenlo " + id + " disconnected");
        found = true;
    }
    return found;
}

// Neither touches the records nor reports a change. The caller has to clear the record's pointer
// first, which handleHello does by exchanging it for null in the same statement.
void FenloRegistry::releaseQuietly (mxo::Endpoint& endpoint)
{
    forgetPending (endpoint);
    if (server != nullptr)
        server->release (endpoint);
}

// The full way to give up an endpoint: off the pending list, off its record, and then back to the
// server. Nothing may use the endpoint after this call.
void FenloRegistry::release (mxo::Endpoint& endpoint)
{
    forgetPending (endpoint);
    if (detach (endpoint))
        changed();
    if (server != nullptr)
        server->release (endpoint);
}

// Null means that the endpoint has no record, which is how handleMessage ignores what a stranger
// sends before its hello.
FenloRegistry::Entry* FenloRegistry::entryOf (const mxo::Endpoint& endpoint)
{
    for (auto& [id, entry] : entries)
        if (entry.endpoint == &endpoint)
            return &entry;
    return nullptr;
}

void FenloRegistry::changed() const
{
    if (onChange)
        onChange();
}

//==============================================================================
void FenloRegistry::handleMessage (mxo::Endpoint& endpoint, const juce::var& message)
{
    // A message that isn't an object gets an empty type. It matches none of the names below and is
    // dropped, as an unknown type is.
    const auto type = message.getDynamicObject() != nullptr ? message["type"].toString() : juce::String();
    if (type == "hello")
        return handleHello (endpoint, message);

    auto* entry = entryOf (endpoint);
    if (entry == nullptr)
        return; // still pending, or given up

    if (type == "track")
        handleTrack (*entry, message);
    else if (type == "state")
        handleState (*entry, message);
    else if (type == "plugins")
        handlePlugins (*entry, message);
    else if (type == "pluginParameters")
        handlePluginParameters (*entry, message);
    else if (type == "pluginValues")
        handlePluginValues (*entry, message);
    else if (type == "analysis")
        handleAnalysis (*entry, message);
    else if (type == "spectrum")
        handleSpectrum (*entry, message);
    else if (type == "bye")
        handleDisconnect (endpoint);
}

void FenloRegistry::rejectHello (mxo::Endpoint& endpoint, Refusal kind, const juce::String& reason)
{
    // The kind picks the limiter, so the enum's values have to stay within the array built in the
    // constructor.
    refusalWarnings[(size_t) kind].write ("WARN ", "Rejected a Fenlo hello: " + reason);
    // The connection is closed at once rather than left to the hello timeout.
    release (endpoint);
}

void FenloRegistry::handleHello (mxo::Endpoint& endpoint, const juce::var& message)
{
    mxo::protocol::Hello hello;
    if (const auto read = mxo::protocol::parseHello (message, hello); read.failed())
    {
        const auto& reason = read.getErrorMessage();
        // The kind is read from the start of the error text, so rewording that message in the
        // parser would move these refusals to the malformed limiter.
        return rejectHello (endpoint, reason.startsWith ("Unsupported protocol") ? Refusal::protocol : Refusal::malformed, reason);
    }
    // Our own id is lowered here and the hello's is not, so the latter has to be in lower case
    // already.
    if (hello.vortaId != vortaId.toLowerCase())
        return rejectHello (endpoint, Refusal::otherVorta, "addressed to another Vorta");
    // Any local process can reach the port; only one that can read the announcement knows this.
    if (server == nullptr || ! sameSecret (hello.secret, server->getAnnouncement().secret))
        return rejectHello (endpoint, Refusal::secret, "not carrying this Vorta's secret");

    // Left on the list, the endpoint would be released by the timer once the hello timeout had
    // passed, although it is in use.
    forgetPending (endpoint);

    // The reference is used to the end of this method, even after other records are erased, so the
    // container must keep its elements in place.
    auto& entry = entries[hello.fenloId]; // a new record starts from a default state
    const auto& token = hello.instanceToken;
    // Two empty tokens prove nothing and don't count as the same instance.
    const bool sameInstance = token.isNotEmpty() && token == entry.instanceToken;

    // Say a live connection with token A holds this id. A hello with token B is turned away with
    // "duplicateId", while another hello with token A takes the record over. A dead connection
    // gives way to either.
    if (entry.endpoint != nullptr && entry.endpoint != &endpoint && entry.endpoint->isConnected() && ! sameInstance)
    {
        // Another live Fenlo uses this id: the newcomer must take a new one.
        endpoint.send (mxo::protocol::withType ("duplicateId"));
        // Goes after the message, because the endpoint can't be used once it is released.
        release (endpoint);
        return;
    }

    // The old connection is dead but its loss has not been delivered yet, or it is this same
    // instance's earlier one, whose "bye" may be read after this hello on the new connection.
    if (entry.endpoint != nullptr && entry.endpoint != &endpoint)
        releaseQuietly (*std::exchange (entry.endpoint, nullptr));

    // One endpoint carries one Fenlo: a record it carried under another id is now disconnected.
    detach (endpoint, &entry);

    // The instance no longer goes by the ids it said hello under before: their records would only
    // stand as a second, disconnected copy of this track.
    if (token.isNotEmpty())
        for (auto it = entries.begin(); it != entries.end();)
        {
            auto& other = it->second;
            if (&other == &entry || other.instanceToken != token)
            {
                ++it;
                continue;
            }
            if (other.endpoint != nullptr)
                releaseQuietly (*std::exchange (other.endpoint, nullptr));
            // Logged before the erase, since the old id is read from the record that is about to
            // go.
            mxo::log::write ("INFO ", "Fenlo " + it->first + " is now Fenlo " + hello.fenloId);
            it = entries.erase (it);
        }

    // From here on the endpoint carries a Fenlo that proved itself, no longer a stranger.
    endpoint.trustPeer();
    entry.endpoint = &endpoint;
    entry.disconnectedAtMs = 0;
    // The first chain after a hello shows where the Fenlo stands. Without this mark handleState
    // could take it for an edit by the user.
    entry.firstStatePending = true;
    entry.instanceToken = token;
    // Just the identity and the connection are overwritten. The chain, plugins and analysis of an
    // earlier connection remain until new reports replace them.
    auto& state = entry.state;
    state.fenloId = hello.fenloId;
    state.trackName = hello.trackName;
    state.label = hello.label;
    state.role = hello.role;
    state.kind = static_cast<mxo::protocol::PluginKind> (hello.kind); // a read hello names one of the kinds
    state.transport = endpoint.getKind();
    state.connected = true;

    endpoint.send (mxo::protocol::makeWelcome ({ vortaId, hostName }));
    endpoint.send (mxo::protocol::withType ("requestAnalysis"));
    // setSpectrumTrack may have chosen this id while the Fenlo was away, when nothing could be
    // sent, so the subscription is made up for here.
    if (hello.fenloId == spectrumTrackId)
        endpoint.send (mxo::protocol::makeSubscribeSpectrum (true));

    mxo::log::write ("INFO ", "Fenlo " + hello.fenloId + " (" + state.displayName() + ") connected over "
                                  + mxo::toString (endpoint.getKind()));
    changed();
}

void FenloRegistry::handleTrack (Entry& entry, const juce::var& message)
{
    // Parsed into a local first, so a message that fails to parse leaves the record as it was.
    mxo::protocol::TrackInfo track;
    if (mxo::protocol::parseTrack (message, track).failed())
        return;

    entry.state.trackName = track.trackName;
    entry.state.label = track.label;
    entry.state.role = track.role;
    changed();
}

void FenloRegistry::handleState (Entry& entry, const juce::var& message)
{
    mxo::protocol::StateReport report;
    if (const auto read = mxo::protocol::parseState (message, report); read.failed())
    {
        mxo::log::write ("WARN ", "Bad state message: " + read.getErrorMessage());
        return;
    }

    // Every record is updated before any callback runs: the callbacks read the registry.
    const auto fenloId = entry.state.fenloId;
    bool handEdited = false, applied = false;
    mxo::ChainSettings before;
    if (const auto& chain = report.settings.chain)
    {
        before = entry.state.chain;
        // Cleared by the first report that contains a chain. One with just midi settings leaves
        // the mark in place.
        const auto wasFirst = std::exchange (entry.firstStatePending, false);
        entry.state.chain = *chain;
        // A hand edit needs three things: the user as its origin, an earlier chain to compare
        // with, and a difference that can be heard. Moving something without changing the sound is
        // therefore not reported as an edit.
        handEdited = report.origin == mxo::ChangeOrigin::User && ! wasFirst && ! chain->soundsSameAs (before);
        // Confirms a request of ours for good. An audition is left out because it is temporary,
        // and an empty request id because nothing could be matched to it.
        applied = report.origin == mxo::ChangeOrigin::Vorta && report.requestId.isNotEmpty() && ! report.auditioning;
    }
    // A report without midi settings keeps the ones already known.
    if (report.settings.midi)
        entry.state.midi = report.settings.midi;
    entry.state.auditioning = report.auditioning;

    const auto displayName = entry.state.displayName();
    // Both flags can be true only if the report had a chain, so reading the optional here is
    // valid.
    if (handEdited && onUserEditedChain)
        onUserEditedChain (fenloId, displayName, before, *report.settings.chain);
    if (applied && onApplied)
        onApplied (fenloId, report.requestId, *report.settings.chain);
    changed();
}

void FenloRegistry::handlePlugins (Entry& entry, const juce::var& message)
{
    // The new list replaces the old one whole: a plugin the message no longer names disappears,
    // together with its parameters and marks.
    std::vector<mxo::HostedPluginState> plugins;
    if (mxo::protocol::parsePlugins (message, plugins).failed())
        return;

    // "plugins" carries neither the parameter lists nor the hand-edit marks: keep them.
    auto& current = entry.state.plugins;
    for (auto& plugin : plugins)
    {
        const auto known = std::find_if (current.begin(), current.end(), [&plugin] (const auto& p) { return p.id == plugin.id; });
        if (known != current.end())
        {
            plugin.parameters = known->parameters;
            plugin.userOwned = known->userOwned;
        }
    }

    current = std::move (plugins);
    changed();
}

void FenloRegistry::handlePluginParameters (Entry& entry, const juce::var& message)
{
    juce::String pluginId;
    std::vector<mxo::ParameterInfo> received;
    if (mxo::protocol::parsePluginParameters (message, pluginId, received).failed())
        return;

    auto& plugins = entry.state.plugins;
    // A plugin id that isn't known is no error; its descriptions are simply dropped.
    const auto plugin = std::find_if (plugins.begin(), plugins.end(), [&pluginId] (const auto& p) { return p.id == pluginId; });
    if (plugin != plugins.end())
    {
        // Chunks arrive in index order: a description replaces the one it names or extends the
        // list by one, and the list never outgrows the count that "plugins" reported.
        auto& list = plugin->parameters;
        // A negative count becomes 0. Cast directly it would turn into a huge limit.
        const auto limit = static_cast<std::size_t> (std::max (0, plugin->parameterCount));
        // With 10 descriptions held and a count of 12, index 3 replaces an entry and index 10
        // extends the list to 11. Index 12 is then dropped, because it would leave a gap at 11.
        for (auto& description : received)
        {
            if (indexes (description.index, list.size()))
                list[static_cast<std::size_t> (description.index)] = std::move (description);
            else if (static_cast<std::size_t> (description.index) == list.size() && list.size() < limit)
                list.push_back (std::move (description));
        }
    }

    changed();
}

void FenloRegistry::handlePluginValues (Entry& entry, const juce::var& message)
{
    mxo::protocol::PluginValues report;
    if (mxo::protocol::parsePluginValues (message, report).failed())
        return;

    const auto fenloId = entry.state.fenloId;
    struct Edit
    {
        juce::String pluginName;
        juce::StringArray names;
    };
    // Edits are gathered here and reported after the loop, so a callback never runs while the
    // plugins are being walked and sees all the new values.
    std::vector<Edit> edits;

    for (auto& plugin : entry.state.plugins)
    {
        if (plugin.id != report.pluginId)
            continue;

        // Only descriptions that have arrived can be addressed: while chunks are still coming,
        // the reported parameter count is larger than the list.
        auto& parameters = plugin.parameters;
        // The report gives the complete set of marks, so the old set is replaced, and names are
        // taken for new marks only. If 2 and 5 were marked and 5 and 7 arrive, the edit names
        // parameter 7, and 2 loses its mark.
        std::set<int> userOwned;
        juce::StringArray names;
        for (const auto index : report.userOwned)
        {
            if (! indexes (index, parameters.size()))
                continue;
            userOwned.insert (index);
            if (plugin.userOwned.count (index) == 0)
                names.add (parameters[static_cast<std::size_t> (index)].name);
        }

        for (const auto& v : report.values)
        {
            if (! indexes (v.index, parameters.size()))
                continue;
            auto& parameter = parameters[static_cast<std::size_t> (v.index)];
            // The values are stored for parameters with and without a mark. The marks alone decide
            // what is reported as an edit.
            parameter.value = v.value;
            parameter.text = v.text;
        }

        plugin.userOwned = std::move (userOwned);
        if (! names.isEmpty())
            edits.push_back ({ plugin.name, std::move (names) });
    }

    const auto displayName = entry.state.displayName();
    if (onUserEditedPlugin)
        for (const auto& edit : edits)
            onUserEditedPlugin (fenloId, displayName, edit.pluginName, edit.names);
    changed();
}

void FenloRegistry::handleAnalysis (Entry& entry, const juce::var& message)
{
    mxo::AnalysisSnapshot snapshot;
    if (mxo::protocol::parseAnalysis (message, snapshot).failed())
        return;

    // Compared before the old snapshot is overwritten. The general change report is kept for audio
    // appearing or going away, while onAnalysis runs for each snapshot that could be read.
    const auto audioChanged = snapshot.hasAudio != entry.state.analysis.hasAudio;
    entry.state.analysis = std::move (snapshot);
    if (audioChanged)
        changed();
    if (onAnalysis)
        onAnalysis();
}

void FenloRegistry::handleSpectrum (Entry& entry, const juce::var& message)
{
    // Parsed straight into the record's own buffer, without a local in between.
    if (mxo::protocol::parseSpectrum (message, entry.spectrum).failed())
        return;

    // No callback announces a spectrum. A reader can compare this number with the last one it saw
    // to learn that there is a new one.
    ++spectrumRevision;
}

//==============================================================================
std::vector<mxo::TrackState> FenloRegistry::getTracks() const
{
    // These are copies, so later messages don't change what the caller holds.
    std::vector<mxo::TrackState> tracks;
    tracks.reserve (entries.size());
    for (const auto& [id, entry] : entries)
        tracks.push_back (entry.state);

    std::sort (tracks.begin(), tracks.end(), [] (const auto& a, const auto& b) {
        // Natural order puts "Track 2" before "Track 10", which plain text order would not.
        return a.displayName().compareNatural (b.displayName()) < 0;
    });
    return tracks;
}

std::optional<mxo::TrackState> FenloRegistry::getTrack (const juce::String& fenloId) const
{
    if (const auto it = entries.find (fenloId); it != entries.end())
        return it->second.state;
    return std::nullopt;
}

std::optional<FenloRegistry::Connection> FenloRegistry::getConnection (const juce::String& fenloId) const
{
    if (const auto it = entries.find (fenloId); it != entries.end())
        return Connection { it->second.endpoint, it->second.disconnectedAtMs, it->second.firstStatePending };
    return std::nullopt;
}

// Gives access to the record itself, not a copy. The pointer is good until the record is erased,
// which a stop, the timer or a hello under a new id can do, and changes made through it are not
// reported.
mxo::TrackState* FenloRegistry::findTrack (const juce::String& fenloId)
{
    if (const auto it = entries.find (fenloId); it != entries.end())
        return &it->second.state;
    return nullptr;
}

std::vector<juce::uint32> FenloRegistry::getPendingArrivals() const
{
    std::vector<juce::uint32> arrivals;
    arrivals.reserve (pending.size());
    for (const auto& p : pending)
        arrivals.push_back (p.sinceMs);
    return arrivals;
}

// An empty result means either an unknown id or a track that has had no spectrum yet.
std::vector<float> FenloRegistry::getSpectrum (const juce::String& fenloId) const
{
    if (const auto it = entries.find (fenloId); it != entries.end())
        return it->second.spectrum;
    return {};
}

bool FenloRegistry::isReachable (const juce::String& fenloId, bool needsChain) const
{
    const auto it = entries.find (fenloId);
    // A record may still hold an endpoint whose loss hasn't been delivered, so the connection is
    // asked as well. A midi Fenlo is out of reach for anything that needs a chain.
    return it != entries.end() && it->second.endpoint != nullptr && it->second.endpoint->isConnected()
           && ! (needsChain && it->second.state.kind == mxo::protocol::PluginKind::midi);
}

bool FenloRegistry::sendSettings (const std::map<juce::String, mxo::ChainSettings>& chainByFenloId, bool audition,
                                  const juce::String& requestId, const juce::String& label)
{
    // All or nothing: every target must be reachable before anything goes out.
    for (const auto& [fenloId, chain] : chainByFenloId)
        if (! isReachable (fenloId, true))
            return false;

    bool result = true;
    for (const auto& [fenloId, chain] : chainByFenloId)
    {
        // The check above found a record for each id, so this lookup has one to return.
        auto& entry = entries.at (fenloId);
        mxo::protocol::Apply apply;
        apply.requestId = requestId;
        apply.audition = audition;
        apply.label = label;
        apply.settings.chain = chain;
        // Sent in a statement of its own. Written after "result &&", the first failure would keep
        // the remaining tracks from getting their settings.
        const bool sent = entry.endpoint->send (mxo::protocol::makeApply (apply));
        result = result && sent;
        // Only a chain that went out becomes the track's record: one that never reached the
        // Fenlo must not show as applied.
        if (sent && ! audition)
            entry.state.chain = chain;
    }

    changed();
    // False after the first check means that nothing went out. False here means that at least one
    // send failed while others may have gone through.
    return result;
}

bool FenloRegistry::sendPluginChanges (const std::map<juce::String, std::vector<mxo::PluginChange>>& changesByFenloId,
                                       bool audition, const juce::String& requestId, const juce::String& label)
{
    for (const auto& [fenloId, changes] : changesByFenloId)
        if (! isReachable (fenloId, false))
            return false;

    bool result = true;
    for (const auto& [fenloId, changes] : changesByFenloId)
    {
        auto& entry = entries.at (fenloId);
        mxo::protocol::PluginApply apply;
        apply.requestId = requestId;
        apply.changes = changes;
        apply.audition = audition;
        apply.label = label;
        const bool sent = entry.endpoint->send (mxo::protocol::makePluginApply (apply));
        result = result && sent;
        if (! sent || audition)
            continue; // the cached values and the user's marks stay as the Fenlo has them

        for (const auto& change : changes)
            for (auto& plugin : entry.state.plugins)
            {
                if (plugin.id != change.pluginId)
                    continue;
                for (const auto& parameter : change.parameters)
                {
                    // Descriptions may still be arriving, so an index beyond the list is passed
                    // over. Its value is not cached, but the Fenlo has been sent it all the same.
                    if (parameter.index >= 0 && (size_t) parameter.index < plugin.parameters.size())
                        plugin.parameters[(size_t) parameter.index].value = parameter.value;
                    // The parameter is no longer the user's once Vorta has set it. If a later
                    // report marks it again, handlePluginValues takes that as a new edit.
                    plugin.userOwned.erase (parameter.index);
                }
            }
    }

    changed();
    return result;
}

void FenloRegistry::endAudition (const juce::StringArray& fenloIds, const juce::String& requestId)
{
    if (fenloIds.isEmpty() || entries.empty())
        return;

    // Unlike the sending methods this is not all or nothing: ids without a record or an endpoint
    // are skipped. The auditioning flag is not touched here; it follows from the Fenlo's next
    // state report.
    for (const auto& fenloId : fenloIds)
        if (const auto it = entries.find (fenloId); it != entries.end() && it->second.endpoint != nullptr)
            it->second.endpoint->send (mxo::protocol::makeEndAudition (requestId));
}

void FenloRegistry::setSpectrumTrack (const juce::String& fenloId)
{
    // Choosing the same track again would otherwise switch its stream off and on.
    if (fenloId == spectrumTrackId)
        return;

    const auto subscribe = [this] (const juce::String& id, bool enabled) {
        // An id without a connection is passed over in silence. If it is the chosen one,
        // handleHello subscribes when that Fenlo connects.
        if (const auto it = entries.find (id); it != entries.end() && it->second.endpoint != nullptr)
            it->second.endpoint->send (mxo::protocol::makeSubscribeSpectrum (enabled));
    };
    // The old track is told to stop while its id is still stored; after the next line it would be
    // lost and the Fenlo would go on sending.
    subscribe (spectrumTrackId, false);
    spectrumTrackId = fenloId;
    subscribe (spectrumTrackId, true);
}

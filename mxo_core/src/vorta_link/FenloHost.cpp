/*
 * Ties one plugin instance's identity and track names to a connector that exists only between
 * start and stop. Incoming messages are parsed here and handed to the owner through optional
 * callbacks, while outgoing ones report false when no connector exists. The connector receives its
 * ids when it is built, so changing the plugin's own id takes a stop followed by a start. The ids,
 * label and role also form the saved state, which can be restored before or during a connection.
 */
#include <mxo_core/vorta_link/FenloHost.h>

#include <mxo_core/support/AppConfig.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/Version.h>
#include <mxo_core/protocol/Protocol.h>

namespace mxo
{

namespace
{
    constexpr int maxLabelLength = 64;

    // Anything but a real boolean counts as false, so a missing member, the number 1 and the text
    // "true" all give false.
    bool boolMember (const juce::var& message, const char* name)
    {
        const auto value = message.getProperty (name, {});
        return value.isBool() ? static_cast<bool> (value) : false;
    }
} // namespace

// Both ids start out fresh. A restore or a refusal can replace fenloId, whereas instanceToken is
// left out of the saved state.
FenloHost::FenloHost (protocol::PluginKind pluginKind)
    : kind (pluginKind), instanceToken (newIdentity()), fenloId (newIdentity())
{
}

FenloHost::~FenloHost()
{
    stop();
    // Expires the weak pointers held by posted callbacks, which then return before touching this
    // object.
    alive.reset();
}

void FenloHost::start()
{
    if (running)
        return;
    running = true;
    createConnector();
    connector->start();
}

void FenloHost::stop()
{
    if (! running)
        return;
    // Cleared before the connector stops, so a callback arriving during the stop already sees the
    // host as not running.
    running = false;
    if (connector != nullptr)
        connector->stop();
    connector.reset();
}

// Settings are loaded on each call, so a changed preference takes effect at the next start. The
// callbacks are all in place before start() sets the connector going.
void FenloHost::createConnector()
{
    juce::String error;
    const auto config = loadAppConfig (error); // the defaults on any fault
    if (error.isNotEmpty())
        log::write ("WARN ", error + " - using default settings");

    connector = std::make_unique<FenloConnector> (fenloId, config.ipcPreference);
    connector->setBoundVortaId (boundVortaId);

    // Fields are read when a hello is built, not when the connector is, so a later hello carries
    // the current names.
    connector->helloProvider = [this]
    {
        protocol::Hello hello;
        hello.kind = static_cast<int> (kind);
        hello.trackName = trackName;
        hello.label = label;
        hello.role = role;
        hello.pluginVersion = version();
        hello.instanceToken = instanceToken;
        return hello;
    };
    connector->onMessage = [this] (const juce::var& message) { dispatchCommand (message); };
    connector->onConnected = [this]
    {
        // Copied back before the owner is told, so toVar() called from onConnected already holds
        // the connector's current binding.
        boundVortaId = connector->getBoundVortaId();
        if (onConnected)
            onConnected();
    };
    connector->onDisconnected = [this]
    {
        if (onDisconnected)
            onDisconnected();
    };
    connector->onStateChanged = [this]
    {
        if (onStatusChanged)
            onStatusChanged();
    };
    connector->onDuplicateId = [this] { reactToDuplicateId(); };
}

bool FenloHost::isConnected() const noexcept
{
    return connector != nullptr && connector->connectedEndpoint() != nullptr;
}

bool FenloHost::send (const juce::var& message)
{
    return connector != nullptr && connector->send (message);
}

bool FenloHost::sendEncoded (const std::optional<juce::MemoryBlock>& payload)
{
    return payload.has_value() && connector != nullptr && connector->sendEncoded (*payload);
}

// A command that fails to parse is logged and never reaches the owner; an unknown type is ignored
// silently.
void FenloHost::dispatchCommand (const juce::var& message)
{
    const auto type = message.getProperty ("type", {}).toString();

    if (type == "applyPlugins")
    {
        protocol::PluginApply command;
        if (auto result = protocol::parsePluginApply (message, command); result.failed())
            log::write ("WARN ", "Ignored an applyPlugins message: " + result.getErrorMessage());
        else if (onApplyPlugins)
            onApplyPlugins (command);
    }
    else if (type == "apply")
    {
        protocol::Apply command;
        if (auto result = protocol::parseApply (message, command); result.failed())
            log::write ("WARN ", "Ignored an apply message: " + result.getErrorMessage());
        else if (onApply)
            onApply (command);
    }
    else if (type == "endAudition")
    {
        if (onEndAudition)
            onEndAudition (message.getProperty ("requestId", {}).toString());
    }
    else if (type == "subscribeSpectrum")
    {
        if (onSubscribeSpectrum)
            onSubscribeSpectrum (boolMember (message, "enabled"));
    }
    else if (type == "requestAnalysis")
    {
        if (onRequestAnalysis)
            onRequestAnalysis();
    }
}

// Posted rather than run at once, because stop() destroys the very connector whose callback is
// executing.
void FenloHost::reactToDuplicateId()
{
    std::weak_ptr<bool> weak = alive;
    // Only the id the Vorta refused is given up: a restore (or an earlier reaction) may have
    // replaced it before this runs.
    juce::MessageManager::callAsync ([this, weak, refused = fenloId]
    {
        // The expiry test must come first, since the other two read members. If two refusals of
        // one id are queued, the first replaces it and the second finds a mismatch and returns.
        if (weak.expired() || ! running || fenloId != refused)
            return;
        fenloId = newIdentity();
        // Without this stop, start() would return early because running is still true, and the old
        // id would stay in use.
        stop();
        start();
        if (onIdentityChanged)
            onIdentityChanged();
    });
}

void FenloHost::sendTrackInfo()
{
    // The result is ignored: without a connector nothing is lost, as the next hello carries the
    // same names.
    send (protocol::makeTrack ({ trackName, label, role }));
}

void FenloHost::setTrackName (const juce::String& name)
{
    if (name == trackName)
        return;
    trackName = name;
    sendTrackInfo();
}

void FenloHost::setLabel (const juce::String& text)
{
    auto t = text.trim();
    if (t.length() > maxLabelLength)
        t = t.substring (0, maxLabelLength);
    // Compared after trimming and cutting, so " Vox " sends nothing when the label is already
    // "Vox". A 70-character text is stored as its first 64.
    if (t == label)
        return;
    label = t;
    sendTrackInfo();
}

void FenloHost::setRole (const juce::String& newRole)
{
    if (newRole == role)
        return;
    role = newRole;
    sendTrackInfo();
}

void FenloHost::setBoundVortaId (const juce::String& id)
{
    // Kept even without a connector; createConnector() passes it on later.
    boundVortaId = id;
    if (connector != nullptr)
        connector->setBoundVortaId (id);
}

void FenloHost::restoreFrom (const juce::var& saved)
{
    // Only a well-formed identity is taken: it names files and is sent to peers.
    const auto id = strictIdentity (saved.getProperty ("fenloId", {}).toString()).value_or (fenloId);
    // A missing entry reads as empty text, so it clears the binding, label or role, whereas a
    // missing or malformed fenloId keeps the current one.
    const auto bound = saved.getProperty ("boundVortaId", {}).toString();
    label = saved.getProperty ("label", {}).toString();
    role = saved.getProperty ("role", {}).toString();

    // The connection already speaks for this identity (hosts restore the same state twice), and
    // dropping it would only make the Vorta see the track go and come back. A hello on it hands
    // over the restored names, and the state the owner sends on its welcome counts as a first
    // one, not as a hand edit.
    if (id == fenloId && bound == boundVortaId)
    {
        if (connector != nullptr)
            connector->sayHelloAgain();
        return;
    }

    // Remembered first because stop() clears the flag. A host that was not running stays stopped
    // and uses the restored ids at its next start.
    const bool wasRunning = running;
    if (running)
        stop();
    fenloId = id;
    boundVortaId = bound;
    if (wasRunning)
        start();
}

juce::var FenloHost::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("fenloId", fenloId);
    object->setProperty ("boundVortaId", boundVortaId);
    object->setProperty ("label", label);
    object->setProperty ("role", role);
    return juce::var (object);
}

// Rebuilds the JSON only when one of the four saved values differs from those behind the cached
// text. The returned reference points to that cache, so a later call can change what it shows.
const juce::String& FenloHost::toText() const
{
    const std::array<const juce::String*, 4> identity { &fenloId, &boundVortaId, &label, &role };
    // Empty text means nothing has been cached yet, which forces the first build.
    bool same = savedText.isNotEmpty();
    for (size_t i = 0; i < identity.size() && same; ++i)
        same = *identity[i] == savedTextIdentity[i];
    if (same)
        return savedText;

    for (size_t i = 0; i < identity.size(); ++i)
        savedTextIdentity[i] = *identity[i];
    savedText = juce::JSON::toString (toVar(), true);
    return savedText;
}

} // namespace mxo

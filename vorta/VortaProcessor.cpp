/*
 * Runs the Vorta as a plug-in: it passes audio through, saves and restores the instance's state,
 * and takes part in the choice of one active Vorta per process. The constructor wires the
 * services' callbacks to a revision counter that the editor polls, then joins the arbiter, whose
 * callback alone turns this instance active or inactive. Host calls that may come on other threads
 * are handed to the message thread, where identity, selection, history and chat are changed.
 * Tear-down leaves the arbiter, writes the chat and then shuts the services down, in that order.
 */
#include "VortaProcessor.h"

#include "VortaArbiter.h"
#include "VortaEditor.h"

#include <mxo_core/support/CallSync.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/StateChunk.h>

#include <algorithm>
#include <unistd.h>

namespace
{
// The longest a host's save waits for the message thread before the state is read on the calling
// thread instead.
constexpr int saveWaitMs = 2000;

juce::String knownHostDescription()
{
    // An unknown host gives an empty string, which makes hostNameFrom go on to the application's
    // name.
    const juce::PluginHostType host;
    return host.type == juce::PluginHostType::UnknownHost ? juce::String() : juce::String (host.getHostDescription());
}

juce::String runningApplicationName()
{
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile).getFileNameWithoutExtension();
}

juce::String machineHostName()
{
    // Zero-filled and offered one byte short, so the text ends in a zero even where gethostname
    // cuts a long name without terminating it.
    char name[256] = {};
    if (::gethostname (name, sizeof (name) - 1) != 0)
        return {};
    return juce::String::fromUTF8 (name);
}

// A refused or partly read state leaves the instance with a new identity or an empty history,
// which the user would otherwise only notice as lost chats and undo steps: each refusal is
// named once in the log.
void refuse (const juce::String& what)
{
    mxo::log::write ("WARN ", what);
}
} // namespace

juce::String VortaProcessor::hostNameFrom (const juce::String& knownHost, const juce::String& applicationName)
{
    if (knownHost.isNotEmpty())
        return knownHost;

    // No-break spaces, ordinary and narrow, become plain ones so that the trimming here and below
    // can remove them.
    const auto name = applicationName.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ')
                          .replaceCharacter ((juce::juce_wchar) 0x202f, ' ')
                          .trim();
    juce::String result;
    // For "AUHostingService (Host)" the parenthesis is at 17 and the length is 23, so characters
    // 18 to 21 give "Host". Empty parentheses, or a name of another shape, leave the result empty
    // and end as "Unknown".
    if (name.startsWith ("AUHosting") && name.endsWithChar (')'))
        if (const auto open = name.indexOfChar ('('); open >= 0 && name.substring (0, open).trim().endsWith ("Service"))
            result = name.substring (open + 1, name.length() - 1).trim();

    return result.isEmpty() ? juce::String ("Unknown") : result;
}

juce::String VortaProcessor::computerNameFrom (const juce::String& host)
{
    // The search runs on a lower-case copy and the cut on the original, which keeps its capitals:
    // "Studio.LOCAL" is found at 6 and gives "Studio". A name that is only ".local" gives an empty
    // string, and one without it is returned whole.
    const auto local = host.toLowerCase().lastIndexOf (".local");
    if (local < 0)
        return host;
    return local == 0 ? juce::String() : host.substring (0, local);
}

// Members are initialised in the order the class declares them. The identity and the host name
// must stay declared before the services, which are built from both.
VortaProcessor::VortaProcessor()
    : mxo::PluginProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      vortaId (mxo::newIdentity()),
      hostName (hostNameFrom (knownHostDescription(), runningApplicationName())),
      services (hostName, computerNameFrom (machineHostName()), vortaId)
{
    // A change in the services only moves the revision, while a change in the session also
    // schedules a save of the chat.
    services.onChange = [this] { ++stateRevision; };
    services.onSessionChange = [this] { chatChanged(); };

    auto& registry = services.getRegistry();
    // When tracks are listed but the selected one is not among them, the first takes its place.
    // With an empty list the selection is kept, so a restored one isn't lost before any track has
    // connected.
    registry.onChange = [this, &registry] {
        const auto tracks = registry.getTracks();
        const auto selectedIsListed = std::any_of (tracks.begin(), tracks.end(), [this] (const auto& t) { return t.fenloId == selectedTrackId; });
        if (! tracks.empty() && ! selectedIsListed)
            selectTrack (tracks.front().fenloId); // the spectrum stream moves with the selection
        ++stateRevision;
    };

    // On another thread the joining is posted, and dropped if the instance is gone by then. Until
    // it has run, arbiterId is 0, which the other methods take as not joined.
    if (juce::MessageManager::existsAndIsCurrentThread())
        joinArbiter();
    else
        juce::MessageManager::callAsync ([weak = juce::WeakReference<VortaProcessor> (this)] {
            if (auto* self = weak.get())
                self->joinArbiter();
        });
}

VortaProcessor::~VortaProcessor()
{
    // The arbiter, the registry, its server and the timers belong to the message thread. A host
    // may destroy the plug-in on another thread: the tear-down then runs on the message thread,
    // unless that thread does not respond (a host holding it while it waits for this one).
    if (! mxo::callSync ([this] { teardown(); }, 5000))
        teardown();
}

void VortaProcessor::timerCallback()
{
    services.getStatus().tick();
}

void VortaProcessor::teardown()
{
    stopTimer();
    if (arbiterId != 0)
    {
        mxo::VortaArbiter::forThisProcess().leave (arbiterId);
        arbiterId = 0;
    }

    // The last state of the chat is written here; no delayed save is scheduled from now on.
    services.onSessionChange = nullptr;
    // This has to come before the shutdown, which destroys the session that is being saved. It
    // also stops a delayed save that was still waiting.
    saveChat();

    mxo::log::write ("INFO ", "Vorta instance " + vortaId + " closed");
    services.shutdown();
    // Calls already posted to the message thread find a null weak reference from here on and do
    // nothing.
    masterReference.clear();
}

void VortaProcessor::joinArbiter()
{
    auto& arbiter = mxo::VortaArbiter::forThisProcess();
    arbiterId = arbiter.join ([this] (bool nowActive) { activeChanged (nowActive); });
    mxo::log::write ("INFO ", "Vorta instance created (" + juce::String (arbiter.size()) + " in this process)");
}

void VortaProcessor::editorOpened()
{
    auto& arbiter = mxo::VortaArbiter::forThisProcess();
    // The stamp comes before the check of the active flag because it can make this instance active
    // during the call, and the stored key is then read right below.
    if (arbiterId != 0 && arbiter.find (arbiterId) != nullptr)
        arbiter.stampEditorOpened (arbiterId);

    if (active)
        services.restoreAccountOnce();
}

void VortaProcessor::activeChanged (bool nowActive)
{
    auto& registry = services.getRegistry();
    if (nowActive)
    {
        // A failed start is only logged: the instance still becomes active, with its account and
        // service checks running.
        if (const auto error = registry.start (vortaId); error.isNotEmpty())
            mxo::log::write ("ERROR", "Vorta could not start its Fenlo transports: " + error);

        active = true;
        services.getStatus().setActive (true);
        mxo::log::write ("INFO ", "Vorta " + vortaId + " is this project's active Vorta");

        // Covers an instance that turns active while its window is already open. Without a window
        // the key is left unread until editorOpened.
        if (getActiveEditor() != nullptr)
            services.restoreAccountOnce();

        auto& status = services.getStatus();
        status.fetchAccount();
        status.checkProxy();
        startTimer (500);
    }
    else
    {
        stopTimer();
        registry.stop();
        active = false;
        services.getStatus().setActive (false);
        mxo::log::write ("INFO ", "Vorta " + vortaId + " stepped aside: another Vorta in this process is active");
    }

    ++stateRevision;
}

void VortaProcessor::selectTrack (const juce::String& fenloId)
{
    // Selecting the same track again must not move the revision or set the spectrum stream anew.
    if (fenloId == selectedTrackId)
        return;

    // The id isn't checked against the listed tracks, since a restored one can belong to a track
    // that hasn't connected yet.
    selectedTrackId = fenloId;
    services.getRegistry().setSpectrumTrack (fenloId);
    ++stateRevision;
}

//==============================================================================
const juce::String VortaProcessor::getName() const { return "Brevant Vorta"; }

void VortaProcessor::prepareToPlay (double, int)
{
    // The host may prepare on a thread of its own, so arbiterId and the arbiter are only touched
    // once the call arrives on the message thread.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<VortaProcessor> (this)] {
        if (auto* self = weak.get(); self != nullptr && self->arbiterId != 0)
            mxo::VortaArbiter::forThisProcess().stampPrepared (self->arbiterId);
    });
}

void VortaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (buffer.hasBeenCleared())
        return;
    // Input channels are left as they are, which is the pass-through. Output channels beyond them
    // may hold leftover data and are silenced.
    for (auto c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

bool VortaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
           && layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* VortaProcessor::createEditor() { return new VortaEditor (*this); }

void VortaProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // The name is copied into the call, because the host's properties may be gone when it runs.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<VortaProcessor> (this), name = properties.name] {
        if (auto* self = weak.get())
            self->services.getRegistry().setTrackName (name);
    });
}

//==============================================================================
juce::MemoryBlock VortaProcessor::stateChunk() const
{
    return mxo::vortaState::write ({ vortaId, selectedTrackId, juce::JSON::toString (services.getHistory().toVar(), true) });
}

void VortaProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The identity, the selection and the history change on the message thread; a host that
    // saves from another thread gets them read there, unless the message thread is held.
    juce::MemoryBlock chunk;
    if (! mxo::callSync ([&] { chunk = stateChunk(); }, saveWaitMs))
        chunk = stateChunk();
    destination = std::move (chunk);
}

void VortaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::String problem;
    // Read at once on the calling thread, as the host's memory is only valid during this call.
    // What crosses to the message thread is the parsed copy.
    const auto saved = mxo::vortaState::read (data, sizeInBytes, problem);
    if (! saved.has_value())
        return refuse ("Saved state refused: " + problem);

    // The restore runs on the message thread, in a fixed order.
    if (juce::MessageManager::existsAndIsCurrentThread())
        restoreState (*saved);
    else
        juce::MessageManager::callAsync ([weak = juce::WeakReference<VortaProcessor> (this), saved = *saved] {
            if (auto* self = weak.get())
                self->restoreState (saved);
        });
}

void VortaProcessor::restoreState (const mxo::vortaState::Saved& saved)
{
    // History and identity are judged separately: a refused history doesn't stop the identity,
    // chat and selection below from being restored.
    if (const auto parsed = mxo::json::parse (saved.historyText))
        services.getHistory().restoreFrom (*parsed);
    else
        refuse ("Saved history refused: the text is not JSON: " + mxo::quotedBriefly (saved.historyText));

    // Only a well-formed identity is taken: it names the announcement file and the chats.
    const auto strict = mxo::strictIdentity (saved.vortaId);
    // After a refusal the instance keeps the identity it was created with.
    if (! strict.has_value())
        refuse ("Saved vortaId refused: " + mxo::quotedBriefly (saved.vortaId)
                + (saved.vortaId == juce::Uuid::null().toDashedString() ? " is the null UUID" : " is not a dashed UUID"));
    else if (*strict != vortaId)
    {
        // The session gets the new identity as its project before the chat is looked up. An active
        // registry is started again under it, while an inactive one gets it when activeChanged
        // starts it.
        vortaId = *strict;
        services.setProjectId (vortaId);
        if (active)
            services.getRegistry().start (vortaId);
    }

    // Must follow the identity, because the chat is found by project id. It leaves a session alone
    // that already has entries or is busy, so restoring a state in mid-use doesn't replace the
    // open chat.
    services.reopenLatestChat (vortaId);
    selectTrack (saved.selectedTrackId);
    ++stateRevision;
}

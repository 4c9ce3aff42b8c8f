#include "VortaProcessor.h"

#include "VortaArbiter.h"
#include "VortaEditor.h"

#include <MxoLibraryData.h>
#include <mxo_core/support/CallSync.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/Paths.h>

#include <unistd.h>

namespace
{

juce::String knownHostDescription()
{
    const juce::PluginHostType host;
    return host.type == juce::PluginHostType::UnknownHost ? juce::String() : juce::String (host.getHostDescription());
}

juce::String runningApplicationName()
{
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile).getFileNameWithoutExtension();
}

juce::String machineHostName()
{
    char name[256] = {};
    if (::gethostname (name, sizeof (name) - 1) != 0)
        return {};
    return juce::String::fromUTF8 (name);
}

std::vector<std::pair<juce::String, juce::String>> libraryDocuments()
{
    std::vector<std::pair<juce::String, juce::String>> documents;
    for (int i = 0; i < MxoLibraryData::namedResourceListSize; ++i)
    {
        int size = 0;
        if (const auto* data = MxoLibraryData::getNamedResource (MxoLibraryData::namedResourceList[i], size))
            documents.emplace_back (MxoLibraryData::getNamedResourceOriginalFilename (MxoLibraryData::namedResourceList[i]),
                                    mxo::json::textFromBytes (data, (size_t) size));
    }
    return documents;
}
} // namespace

juce::String VortaProcessor::hostNameFrom (const juce::String& knownHost, const juce::String& applicationName)
{
    if (knownHost.isNotEmpty())
        return knownHost;

    const auto name = applicationName.replaceCharacter ((juce::juce_wchar) 0x00a0, ' ')
                          .replaceCharacter ((juce::juce_wchar) 0x202f, ' ')
                          .trim();
    juce::String result;
    if (name.startsWith ("AUHosting") && name.endsWithChar (')'))
        if (const auto open = name.indexOfChar ('('); open >= 0 && name.substring (0, open).trim().endsWith ("Service"))
            result = name.substring (open + 1, name.length() - 1).trim();

    return result.isEmpty() ? juce::String ("Unknown") : result;
}

juce::String VortaProcessor::computerNameFrom (const juce::String& host)
{
    const auto local = host.toLowerCase().lastIndexOf (".local");
    if (local < 0)
        return host;
    return local == 0 ? juce::String() : host.substring (0, local);
}

VortaProcessor::VortaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      hostName (hostNameFrom (knownHostDescription(), runningApplicationName())),
      vortaId (mxo::newIdentity()),
      registry (hostName),
      chats (mxo::paths::appSupport().getChildFile ("Chats"))
{
    mxo::log::init ("Vorta");

    juce::String configError;
    config = mxo::loadAppConfig (configError);
    if (configError.isNotEmpty())
        mxo::log::write ("WARN ", configError);

    client.configure (config.proxyUrl, config.proxyToken);

    if (config.proxyToken.isEmpty())
    {
        // No system keychain here: the key lives in memory for the session.
        secretStore = std::make_unique<mxo::MemorySecretStore>();
        auto site = config.siteUrl;
        while (site.endsWithChar ('/'))
            site = site.dropLastCharacters (1);
        account = std::make_unique<mxo::VortaAccount> (*secretStore, site, hostName + " on " + computerNameFrom (machineHostName()));
        account->onChange = [this] { ++stateRevision; };
        account->onKeyChanged = [this] (juce::String key) { client.configure (config.proxyUrl, key); };
    }

    if (const auto error = mxo::KnowledgeLibrary::load (libraryDocuments(), library); error.isNotEmpty())
        mxo::log::write ("ERROR", "Knowledge library failed to load: " + error);
    else
        mxo::log::write ("INFO ", "Knowledge library: " + juce::String (library.practiceEntryCount()) + " entries");

    session = std::make_unique<mxo::PlannerSession> (std::make_unique<mxo::MappedSession> (registry, library), client, history,
                                                     library, vortaId);
    session->refusedKeyText = account != nullptr
                                  ? "This Vorta isn't signed in to a Brevant account. Sign in from the top bar to keep going."
                                  : "The planner rejected the Vorta's token. Check proxyToken in config.json.";

    session->onChange = [this] { ++stateRevision; };
    session->onServiceStatus = [this] (juce::String) { ++stateRevision; };
    session->onBalance = [this] (int newBalance) {
        balance = newBalance;
        balanceKnown = true;
        ++stateRevision;
    };
    session->onOutOfCredits = [this] (int newBalance, int, juce::String address) {
        balance = newBalance;
        balanceKnown = true;
        outOfCredits = true;
        topUpUrl = address;
        ++stateRevision;
    };

    registry.onChange = [this] {
        const auto tracks = registry.getTracks();
        const auto selectedIsListed = std::any_of (tracks.begin(), tracks.end(), [this] (const auto& t) { return t.fenloId == selectedTrackId; });
        if (! tracks.empty() && ! selectedIsListed)
        {
            selectedTrackId = tracks.front().fenloId;
            ++stateRevision;
        }
        ++stateRevision;
    };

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

void VortaProcessor::teardown()
{
    if (arbiterId != 0)
    {
        mxo::VortaArbiter::forThisProcess().leave (arbiterId);
        arbiterId = 0;
    }

    mxo::log::write ("INFO ", "Vorta instance " + vortaId + " closed");
    stopTimer();

    session->onChange = nullptr;
    for (auto& proposal : session->proposals)
        if (proposal.auditioning)
        {
            session->getModel().endAudition (proposal.targets, proposal.auditionRequestId);
            proposal.auditioning = false;
        }

    client.cancel();
    session.reset();
    registry.stop();
    masterReference.clear();
}

void VortaProcessor::joinArbiter()
{
    auto& arbiter = mxo::VortaArbiter::forThisProcess();
    arbiterId = arbiter.join ([this] (bool nowActive) { activeChanged (nowActive); });
    mxo::log::write ("INFO ", "Vorta instance created (" + juce::String (arbiter.size()) + " in this process)");
}

void VortaProcessor::restoreAccountOnce()
{
    if (account != nullptr && ! accountRestored)
    {
        accountRestored = true;
        account->restore();
    }
}

void VortaProcessor::editorOpened()
{
    auto& arbiter = mxo::VortaArbiter::forThisProcess();
    if (arbiterId != 0 && arbiter.find (arbiterId) != nullptr)
        arbiter.stampEditorOpened (arbiterId);

    if (active)
        restoreAccountOnce();
}

void VortaProcessor::activeChanged (bool nowActive)
{
    if (nowActive)
    {
        if (const auto error = registry.start (vortaId); error.isNotEmpty())
            mxo::log::write ("ERROR", "Vorta could not start its Fenlo transports: " + error);

        active = true;
        mxo::log::write ("INFO ", "Vorta " + vortaId + " is this project's active Vorta");

        if (getActiveEditor() != nullptr)
            restoreAccountOnce();

        startTimer (500);
    }
    else
    {
        stopTimer();
        registry.stop();
        active = false;
        mxo::log::write ("INFO ", "Vorta " + vortaId + " stepped aside: another Vorta in this process is active");
    }

    ++stateRevision;
}

void VortaProcessor::timerCallback() {}

//==============================================================================
const juce::String VortaProcessor::getName() const { return "Brevant Vorta"; }

void VortaProcessor::prepareToPlay (double, int)
{
    juce::MessageManager::callAsync ([weak = juce::WeakReference<VortaProcessor> (this)] {
        if (auto* self = weak.get(); self != nullptr && self->arbiterId != 0)
            mxo::VortaArbiter::forThisProcess().stampPrepared (self->arbiterId);
    });
}

void VortaProcessor::releaseResources() {}

void VortaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (buffer.hasBeenCleared())
        return;
    for (auto c = getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

bool VortaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
           && layouts.getMainInputChannelSet() == output;
}

double VortaProcessor::getTailLengthSeconds() const { return 0.0; }
bool VortaProcessor::acceptsMidi() const { return false; }
bool VortaProcessor::producesMidi() const { return false; }
bool VortaProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* VortaProcessor::createEditor() { return new VortaEditor (*this); }
bool VortaProcessor::hasEditor() const { return true; }
int VortaProcessor::getNumPrograms() { return 1; }
int VortaProcessor::getCurrentProgram() { return 0; }
void VortaProcessor::setCurrentProgram (int) {}
// VST3 hosts and validators list the one program by name; Audio Units keep it unnamed.
const juce::String VortaProcessor::getProgramName (int) { return wrapperType == wrapperType_VST3 ? getName() : juce::String(); }
void VortaProcessor::changeProgramName (int, const juce::String&) {}

void VortaProcessor::updateTrackProperties (const TrackProperties& properties)
{
    juce::MessageManager::callAsync ([weak = juce::WeakReference<VortaProcessor> (this), name = properties.name] {
        if (auto* self = weak.get())
            self->registry.setTrackName (name);
    });
}

#include "FenloMidiProcessor.h"

#include "FenloMidiEditor.h"

#include <RoleChoices.h>

#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/support/Log.h>

namespace
{
const juce::ParameterID bypassId { "bypass", 1 };

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    mxo::noteParams::addParameters (layout);
    layout.add (std::make_unique<juce::AudioParameterBool> (bypassId, "Bypass", false));
    return layout;
}
} // namespace

FenloMidiProcessor::FenloMidiProcessor()
    : mxo::PluginProcessor (BusesProperties()),
      parameters (*this, nullptr, "PARAMETERS", createLayout()),
      notePointers (parameters),
      bypassValue (parameters.getRawParameterValue (bypassId.getParamID())),
      bypassParameter (parameters.getParameter (bypassId.getParamID())),
      host (mxo::protocol::PluginKind::midi),
      roles (mxo::bundledRoleChoices())
{
    mxo::log::init ("FenloMidi");

    lastReported = notePointers.read(); // the defaults are no change of the user's

    host.onApply = [this] (const mxo::protocol::Apply& apply) { applyFromVorta (apply); };
    host.onConnected = [this] { reportUserState(); };
    host.onIdentityChanged = [this] { markStateChanged(); };

    host.start();
    refreshSavedHost();
    beat->join (*this);
}

FenloMidiProcessor::~FenloMidiProcessor()
{
    beat->leave (*this);
    host.stop(); // says goodbye to a connected Vorta
    masterReference.clear();
}

const juce::String FenloMidiProcessor::getName() const
{
    return "Brevant Fenlo MIDI";
}

juce::AudioProcessorParameter* FenloMidiProcessor::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* FenloMidiProcessor::createEditor()
{
    return new FenloMidiEditor (*this);
}

mxo::MidiSettings FenloMidiProcessor::getLastReported() const
{
    const juce::ScopedLock lock (stateLock);
    return lastReported;
}

//==============================================================================
void FenloMidiProcessor::prepareToPlay (double sampleRate, int)
{
    transform.prepare (sampleRate);
    latencyFromAudio.store (transform.delaySamples());
}

void FenloMidiProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();

    // Bypassed, the MIDI passes as it came; what the transform holds waits for the bypass to end.
    if (bypassValue->load (std::memory_order_relaxed) >= 0.5f)
        return;

    const auto position = mxo::MidiTransform::HostPosition::fromPlayHead (getPlayHead());
    transform.process (midi, buffer.getNumSamples(), notePointers.read(), position);
    latencyFromAudio.store (transform.delaySamples(), std::memory_order_relaxed);
}

//==============================================================================
void FenloMidiProcessor::timerCallback()
{
    if (const auto latency = latencyFromAudio.load (std::memory_order_relaxed); latency != latencyPublished.load())
    {
        latencyPublished.exchange (latency);
        setLatencySamples (latency);
    }

    refreshSavedHost(); // the host may have taken a new identity or Vorta on its own

    const juce::ScopedLock lock (stateLock);
    const auto current = notePointers.read();

    if (pendingAcknowledgement)
    {
        const auto acknowledged = current == *pendingAcknowledgement;
        const auto requestId = std::exchange (pendingRequestId, {});
        pendingAcknowledgement.reset();
        lastReported = current;

        // A hand change or the host's automation came between the apply and this tick: the Vorta
        // hears the user's values instead, so that its record of this track stays true.
        if (acknowledged)
            sendState (mxo::ChangeOrigin::Vorta, requestId);
        else
            sendState (mxo::ChangeOrigin::User, {});
        return;
    }

    if (current != lastReported)
    {
        lastReported = current;
        sendState (mxo::ChangeOrigin::User, {});
    }
}

void FenloMidiProcessor::applyFromVorta (const mxo::protocol::Apply& apply)
{
    if (! apply.settings.midi || apply.audition)
        return;

    mxo::noteParams::write (parameters, *apply.settings.midi);
    pendingAcknowledgement = notePointers.read(); // the values as the parameters' steps hold them
    pendingRequestId = apply.requestId;
}

void FenloMidiProcessor::reportUserState()
{
    refreshSavedHost(); // the Vorta the host is bound to now
    sendState (mxo::ChangeOrigin::User, {});
}

void FenloMidiProcessor::markStateChanged()
{
    refreshSavedHost();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

void FenloMidiProcessor::sendState (mxo::ChangeOrigin origin, const juce::String& requestId)
{
    if (! host.isConnected())
        return;

    mxo::protocol::StateReport report;
    report.origin = origin;
    report.requestId = requestId;
    report.settings.midi = notePointers.read();
    host.send (mxo::protocol::makeState (report));
}

void FenloMidiProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const auto name = properties.name; // empty when the host does not know it
    juce::MessageManager::callAsync ([weak = juce::WeakReference<FenloMidiProcessor> (this), name] {
        if (auto* self = weak.get())
            self->host.setTrackName (name); // sends "track" only for a new name
    });
}

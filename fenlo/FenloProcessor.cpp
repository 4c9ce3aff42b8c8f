/*
 * Runs the audio through the hosted plug-in slots and then through the built-in chain, with one
 * analyser tapping the signal between the two and another at the output. Each block reads the
 * parameters afresh through raw pointers, so processBlock never takes the state lock. That lock
 * guards the change tracker, which holds the section owners, the last change and the baselines for
 * other threads. The slots' and the note transform's delays are published as atomics and summed
 * into the latency reported to the host.
 */
#include "FenloProcessor.h"

#include "FenloEditor.h"
#include "RoleChoices.h"

#include <mxo_core/support/Log.h>
#include <mxo_hosting/HostingProbe.h>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout layoutForVariant()
{
    // The chain's parameters come first in both variants, and the instrument adds its note
    // parameters after them.
    auto layout = mxo::fenloParams::createLayout();
    if constexpr (FenloProcessor::isInstrument)
        mxo::noteParams::addParameters (layout, "st");
    return layout;
}
} // namespace

juce::AudioProcessor::BusesProperties FenloProcessor::busesForVariant()
{
    if constexpr (isInstrument)
        return BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    else
        return BusesProperties()
            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
            .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

// Members are built in the header's order, not this list's. The pointers and the bypass parameter
// are looked up in the parameter tree, so it must stay declared before them. The reporter's lambda
// reaches host only when called, which lets host be declared later.
FenloProcessor::FenloProcessor()
    : mxo::PluginProcessor (busesForVariant()),
      parameters (*this, nullptr, mxo::FenloStateCodec::parametersType, layoutForVariant()),
      slotRack (catalogue->formatManager, isInstrument ? mxo::SlotRack::Kind::Instrument : mxo::SlotRack::Kind::Effects),
      pluginReporter (slotRack, [this] (juce::var message) { return host.send (message); }), // false until connected
      pointers (parameters),
      host (isInstrument ? mxo::protocol::PluginKind::instrument : mxo::protocol::PluginKind::audio),
      stateCodec (isInstrument ? mxo::FenloStateCodec::instrumentRootType : mxo::FenloStateCodec::effectRootType),
      roleChoices (mxo::bundledRoleChoices()),
      bypassParameter (parameters.getParameter (mxo::fenloParams::bypassId.getParamID()))
{
    mxo::log::init (isInstrument ? "FenloInstrument" : "Fenlo");

    if constexpr (isInstrument)
    {
        notePointers.emplace (parameters);
        tracker.rebaseNotes (notePointers->read());
    }

    mxo::hostingProbe::logEnvironmentOnce();

    // Makes the starting values the tracker's baseline before the host connection and the shared
    // tick begin.
    tracker.rebase (pointers.read());

    installHostCallbacks();
    slotRack.onChange = [this] { updateLatency(); };

    // Started only once the callbacks are installed, so that no command arrives without a handler.
    host.start();
    refreshSavedHost();
    // Joined last, because from here on ticks can reach every member.
    beat->join (*this);
}

// Undoes the start in reverse: the ticks stop first, then the host. Clearing the weak reference
// master makes callbacks still queued by updateTrackProperties find null instead of a dying
// object.
FenloProcessor::~FenloProcessor()
{
    beat->leave (*this);
    host.stop();
    unregisterAnalysers();
    masterReference.clear();
}

void FenloProcessor::unregisterAnalysers()
{
    // Runs from both releaseResources and the destructor, so an analyser that is already
    // unregistered is passed over.
    for (auto* analyser : { &trackAnalyser, &outputAnalyser })
        if (analyser->isRegistered())
            analyser->unregister();
}

const juce::String FenloProcessor::getName() const
{
    return isInstrument ? "Brevant Fenlo Instrument" : "Brevant Fenlo";
}

// The values come fresh from the parameters, which know nothing of owners; read() marks them all
// Ai. The tracker then lays the kept owners over them.
mxo::ChainSettings FenloProcessor::currentSettings() const
{
    const juce::ScopedLock lock (stateLock);
    return tracker.withOwners (pointers.read());
}

mxo::ChangeTracker::Owners FenloProcessor::getOwners() const
{
    const juce::ScopedLock lock (stateLock);
    return tracker.getOwners();
}

void FenloProcessor::setOwner (int section, mxo::Owner owner)
{
    const juce::ScopedLock lock (stateLock);
    tracker.setOwner (section, owner);
}

juce::String FenloProcessor::getLastChange() const
{
    const juce::ScopedLock lock (stateLock);
    return tracker.getLastChange();
}

void FenloProcessor::setLastChange (const juce::String& text)
{
    const juce::ScopedLock lock (stateLock);
    tracker.setLastChange (text);
}

mxo::ChainSettings FenloProcessor::getKnownSettings() const
{
    const juce::ScopedLock lock (stateLock);
    return tracker.getBaseline();
}

mxo::MidiSettings FenloProcessor::getKnownNotes() const
{
    const juce::ScopedLock lock (stateLock);
    return tracker.getNoteBaseline();
}

bool FenloProcessor::isApplyPending() const
{
    const juce::ScopedLock lock (stateLock);
    return tracker.isApplyPending();
}

// The slots run in series, so their delays add up: a transform delay of 64 with two slots at 128
// and 0 gives 192 samples.
int FenloProcessor::computeLatency() const noexcept
{
    auto total = publishedTransformDelay.load (std::memory_order_relaxed);
    for (const auto& slot : slotRack.slots)
        total += slot->latencySamples.load (std::memory_order_relaxed);
    return total;
}

void FenloProcessor::updateLatency()
{
    if (const auto latency = computeLatency(); latency != getLatencySamples())
        setLatencySamples (latency);
}

//==============================================================================
void FenloProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const auto channels = getTotalNumOutputChannels();
    const auto layout = getChannelLayoutOfBus (false, 0);
    // Keeps the block size at 1 or more for a host that announces zero.
    const auto block = juce::jmax (1, maximumBlockSize);

    // Reserves the bytes up front so that the audio thread need not allocate for MIDI written by a
    // later slot.
    slotRack.spareMidi.ensureSize (2048);
    // The slots and the transform are prepared before updateLatency, which adds up the delays they
    // report.
    for (auto& slot : slotRack.slots)
        slot->prepare (sampleRate, block, layout);

    midiTransform.prepare (sampleRate);
    publishedTransformDelay.store (midiTransform.delaySamples());
    updateLatency();

    chain.prepare (sampleRate, channels, block);
    chain.setTarget (pointers.read());

    trackAnalyser.prepare (sampleRate, channels, false);
    outputAnalyser.prepare (sampleRate, channels, false);
}

void FenloProcessor::releaseResources()
{
    unregisterAnalysers();
}

bool FenloProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // The effect works in place on one buffer, so its input must match its output. The instrument
    // accepts no main input at all.
    if constexpr (isInstrument)
        return layouts.getMainInputChannelSet().isDisabled();
    else
        return layouts.getMainInputChannelSet() == output;
}

void FenloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // Output channels without a matching input may hold leftovers from the host, so they are
    // silenced first.
    for (auto c = getTotalNumInputChannels(); c < getTotalNumOutputChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());

    auto* hostPlayHead = getPlayHead();
    const auto position = mxo::MidiTransform::HostPosition::fromPlayHead (hostPlayHead);
    // Hosts can report no tempo or an unusable one such as 0. The analysers then keep the last
    // tempo they were given.
    if (position.bpm && *position.bpm > 20.0 && *position.bpm < 400.0)
    {
        trackAnalyser.setTempoBpm (*position.bpm);
        outputAnalyser.setTempoBpm (*position.bpm);
    }

    // Read once, so the slots' bypass flag and the chain's target come from the same values
    // throughout the block.
    const auto settings = pointers.read();

    if constexpr (isInstrument)
    {
        buffer.clear(); // the track's audio comes from the hosted instrument
        // Rewrites the MIDI before any slot sees it, so the hosted instrument plays the
        // transformed notes.
        midiTransform.process (midi, buffer.getNumSamples(), notePointers->read(), position);
        publishedTransformDelay.store (midiTransform.delaySamples(), std::memory_order_relaxed);
    }

    // One reading of the order a block: a restore on the message thread that changes it midway
    // can never run one slot twice and skip another.
    const auto order = slotRack.order.load (std::memory_order_acquire);
    for (int p = 0; p < mxo::SlotRack::numSlots; ++p)
    {
        auto& slot = *slotRack.slots[(size_t) mxo::SlotRack::slotAt (order, p)];
        // In the instrument only the first position gets the notes. Later ones get an empty
        // buffer, cleared each time because the slot before may have written into it.
        if (slotRack.kind == mxo::SlotRack::Kind::Instrument && p > 0)
        {
            slotRack.spareMidi.clear();
            slot.process (buffer, slotRack.spareMidi, hostPlayHead, settings.bypassed);
        }
        else
        {
            slot.process (buffer, midi, hostPlayHead, settings.bypassed);
        }
    }

    trackAnalyser.pushAudio (buffer);

    // An audition steers the chain only.
    chain.setTarget (audition.forBlock (settings));
    chain.process (buffer);
    outputAnalyser.pushAudio (buffer);
}

// Each stage can ring on after the one before it, so the tails add up: slots of 1.5 s and 0 s with
// a 2 s reverb give 3.5 s.
double FenloProcessor::getTailLengthSeconds() const
{
    auto tail = 0.0;
    for (const auto& slot : slotRack.slots)
        tail += slot->tailSeconds.load (std::memory_order_relaxed);

    return tail + mxo::FdnReverb::tailSeconds (pointers.read().reverb);
}

juce::AudioProcessorParameter* FenloProcessor::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* FenloProcessor::createEditor() { return new FenloEditor (*this); }

void FenloProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // Hosts may call this off the message thread, to which the Fenlo host belongs. The name is
    // therefore copied and handed over, and the weak reference covers a processor deleted before
    // the callback runs.
    const auto name = properties.name; // empty when the host does not know it
    juce::MessageManager::callAsync ([weak = juce::WeakReference<FenloProcessor> (this), name] {
        if (auto* self = weak.get())
            self->host.setTrackName (name);
    });
}

#pragma once

#include "AuditionHandoff.h"
#include "ChangeTracker.h"
#include "FenloParameters.h"
#include "FenloStateCodec.h"
#include "NoteParameters.h"

#include <mxo_core/protocol/EncodedMessage.h>
#include <mxo_core/support/PluginProcessor.h>
#include <mxo_core/support/SharedBeat.h>
#include <mxo_core/vorta_link/FenloHost.h>
#include <mxo_dsp/FenloChain.h>
#include <mxo_dsp/MidiTransform.h>
#include <mxo_dsp/SpectrumAnalyser.h>
#include <mxo_hosting/HostingProbe.h>
#include <mxo_hosting/PluginCatalogue.h>
#include <mxo_hosting/PluginReporter.h>
#include <mxo_hosting/SlotRack.h>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

/** The audio processor of Brevant Fenlo (audio effect) and Brevant Fenlo Instrument. One source,
    two builds: MXO_FENLO_INSTRUMENT selects the variant at compile time. */
class FenloProcessor : public mxo::PluginProcessor, private juce::Timer
{
public:
    static constexpr bool isInstrument = MXO_FENLO_INSTRUMENT != 0;

    using RoleChoices = std::vector<std::pair<juce::String, juce::String>>; // (role id, display text)

    FenloProcessor();
    ~FenloProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return isInstrument; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Recomputes the latency (the hosted slots' and the note transform's) and tells the host
        when it changed. Message thread. */
    void updateLatency();

    /** The current parameters with the kept section owners laid over them. */
    mxo::ChainSettings currentSettings() const;

    // The Vorta's commands, installed into the Fenlo host. Message thread.
    void handleApply (const mxo::protocol::Apply& apply);
    void handleEndAudition (const juce::String& requestId);

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    const mxo::fenloParams::Pointers& getPointers() const noexcept { return pointers; }
    /** The note parameters' values; the instrument's only. */
    const std::optional<mxo::noteParams::Pointers>& getNotePointers() const noexcept { return notePointers; }
    /** Identity, connector and the Vorta's commands. Message thread. */
    mxo::FenloHost& getHost() noexcept { return host; }
    const mxo::FenloHost& getHost() const noexcept { return host; }
    /** The process-wide catalogue of plug-ins the slots can host. */
    mxo::PluginCatalogue& getCatalogue() noexcept { return *catalogue; }
    const mxo::SlotRack& getSlotRack() const noexcept { return slotRack; }
    mxo::SlotRack& getSlotRack() noexcept { return slotRack; }
    const mxo::MidiTransform& getMidiTransform() const noexcept { return midiTransform; }
    const mxo::FenloChain& getChain() const noexcept { return chain; }
    /** After the hosted slots: the source of "analysis". */
    const mxo::SpectrumAnalyser& getTrackAnalyser() const noexcept { return trackAnalyser; }
    /** The chain's output: the source of "spectrum". */
    const mxo::SpectrumAnalyser& getOutputAnalyser() const noexcept { return outputAnalyser; }
    const RoleChoices& getRoleChoices() const noexcept { return roleChoices; }

    // The owners, the last change and the baselines, under the state lock: any thread.
    mxo::ChangeTracker::Owners getOwners() const;
    void setOwner (int section, mxo::Owner owner);
    juce::String getLastChange() const;
    void setLastChange (const juce::String& text);
    mxo::ChainSettings getKnownSettings() const;
    mxo::MidiSettings getKnownNotes() const;
    bool isApplyPending() const;

    bool isAuditioning() const noexcept { return audition.isActive(); }
    /** The settings a running audition plays, copied under its lock. Message thread. */
    mxo::ChainSettings auditionSettings() const noexcept { return audition.pending(); }
    /** The compressor's largest gain reduction (dB) since the last call. */
    float takeGainReductionPeak() noexcept { return chain.takeGainReductionPeak(); }
    /** Holds the lock an audition's start writes under while the result lives. */
    [[nodiscard]] juce::SpinLock::ScopedLockType holdAuditionLock() noexcept { return audition.holdLock(); }
    bool isSpectrumSubscribed() const noexcept { return spectrumSubscribed; }

private:
    static BusesProperties busesForVariant();
    void installHostCallbacks();
    void unregisterAnalysers();
    void timerCallback() override;
    int computeLatency() const noexcept;
    void sendState (mxo::ChangeOrigin origin, const juce::String& requestId);
    void detectChanges();
    void handleApplyPlugins (const mxo::protocol::PluginApply& apply);
    void handleConnected();
    void handleDisconnected();
    void sendAnalysis();
    void stepStateRevision();
    void refreshSavedHost();
    void restoreIdentityAndSlots (const juce::String& hostText, const juce::ValueTree& rackState);
    void endSlotAuditions();
    void showRealValuesToHost();

    // Members in declaration order (construction top to bottom).
    juce::AudioProcessorValueTreeState parameters;
    juce::SharedResourcePointer<mxo::PluginCatalogue> catalogue;
    juce::SharedResourcePointer<mxo::hostingProbe::Probe> probe; // its thread goes with the last Fenlo
    mxo::SlotRack slotRack;
    mxo::PluginReporter pluginReporter;
    mxo::fenloParams::Pointers pointers;
    std::optional<mxo::noteParams::Pointers> notePointers;
    mxo::MidiTransform midiTransform;                // idle in the effect build
    std::atomic<int> publishedTransformDelay { 0 }; // samples, copied from the transform every block
    mxo::FenloChain chain;
    mxo::SpectrumAnalyser trackAnalyser;
    mxo::SpectrumAnalyser outputAnalyser;
    mxo::FenloHost host;
    mxo::AuditionHandoff audition;
    juce::String auditionRequestId;
    const mxo::FenloStateCodec stateCodec;
    bool spectrumSubscribed = false;
    int lastSpectrumFrame = 0;
    int ticksSinceAnalysis = 0;
    // A silent track sends the same analysis every second and the same spectrum every tick.
    mxo::protocol::EncodedMessage<int> analysisMessage; // by the track analyser's snapshot revision
    mxo::protocol::EncodedMessage<std::vector<float>, mxo::protocol::SameFloats> spectrumMessage;
    RoleChoices roleChoices;
    // Hosts ask for the bypass parameter every block: found once, not by its id each time.
    juce::AudioProcessorParameter* const bypassParameter;
    // The 20 Hz tick (timerCallback), on the beat every Fenlo of the bundle in this process shares.
    juce::SharedResourcePointer<mxo::SharedBeat<50>> beat;

    /** Keeps the tracker and savedHost whole while the host saves or restores on another thread
        and the timer or a handler works on them. */
    juce::CriticalSection stateLock;
    mxo::ChangeTracker tracker; // under stateLock

    /** The host's identity as the state saves it (FenloHost::toVar as JSON text), under
        stateLock: the Fenlo host is the message thread's, and hosts save on other threads too.
        Refreshed on the message thread on every identity change the processor hears of and on
        every timer tick. */
    juce::String savedHost;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FenloProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenloProcessor)
};

#pragma once

#include "FenloParameters.h"
#include "NoteParameters.h"

#include <mxo_core/vorta_link/FenloHost.h>
#include <mxo_dsp/FenloChain.h>
#include <mxo_dsp/MidiTransform.h>
#include <mxo_dsp/SpectrumAnalyser.h>
#include <mxo_hosting/PluginCatalogue.h>
#include <mxo_hosting/PluginReporter.h>
#include <mxo_hosting/SlotRack.h>

#include <array>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

/** The audio processor of Brevant Fenlo (audio effect) and Brevant Fenlo Instrument. One source,
    two builds: MXO_FENLO_INSTRUMENT selects the variant at compile time. */
class FenloProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    static constexpr bool isInstrument = MXO_FENLO_INSTRUMENT != 0;

    FenloProcessor();
    ~FenloProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The sum of the hosted slots' latencies and the note transform's delay. */
    int computeLatency() const noexcept;

    /** Recomputes the latency and tells the host when it changed. Message thread. */
    void updateLatency();

    /** The current parameters with the kept section owners laid over them. */
    mxo::ChainSettings currentSettings() const;

    /** Reports the parameters' chain (and notes) with the owners; sent only while connected. */
    void sendState (mxo::ChangeOrigin origin, const juce::String& requestId);

    /** Confirms a pending apply, or takes changed sections for hand edits and reports them. */
    void detectChanges();

    // The Vorta's commands, installed into the Fenlo host. Message thread.
    void handleApply (const mxo::protocol::Apply& apply);
    void handleApplyPlugins (const mxo::protocol::PluginApply& apply);
    void handleEndAudition (const juce::String& requestId);
    void handleConnected();
    void handleDisconnected();
    void sendAnalysis();

    // Members in declaration order (construction top to bottom).
    juce::AudioProcessorValueTreeState parameters;
    juce::SharedResourcePointer<mxo::PluginCatalogue> catalogue;
    mxo::SlotRack slotRack;
    mxo::PluginReporter pluginReporter;
    mxo::fenloParams::Pointers pointers;
    std::optional<mxo::noteParams::Pointers> notePointers;
    mxo::MidiTransform midiTransform;                // idle in the effect build
    std::atomic<int> publishedTransformDelay { 0 }; // samples, copied from the transform every block
    mxo::FenloChain chain;
    mxo::SpectrumAnalyser trackAnalyser;  // after the hosted slots: source of "analysis"
    mxo::SpectrumAnalyser outputAnalyser; // the chain's output: source of "spectrum"
    mxo::FenloHost host;                  // identity, connector, the Vorta's commands
    juce::SpinLock auditionLock;
    mxo::ChainSettings auditionSettings;     // guarded by auditionLock
    std::atomic<bool> auditioning { false }; // set after auditionSettings is complete; read by the audio thread
    juce::String auditionRequestId;
    std::array<mxo::Owner, mxo::chainSection::count> owners {};
    mxo::ChainSettings knownSettings;
    mxo::MidiSettings knownMidi;
    std::optional<mxo::ChainSettings> pendingApply;
    juce::String pendingRequestId;
    juce::String lastChange;
    bool spectrumSubscribed = false;
    int lastSpectrumFrame = 0;
    int ticksSinceAnalysis = 0;
    std::vector<std::pair<juce::String, juce::String>> roleChoices; // (role id, display text)

    /** Keeps the owners, the last change, the change baselines and savedHost whole while the
        host saves or restores on another thread and the timer or a handler works on them. */
    juce::CriticalSection stateLock;

    /** The host's identity as the state saves it (FenloHost::toVar as JSON text), under
        stateLock: the Fenlo host is the message thread's, and hosts save on other threads too.
        Refreshed on the message thread on every identity change the processor hears of and on
        every timer tick. */
    juce::String savedHost;

private:
    static BusesProperties busesForVariant();
    void installHostCallbacks();
    void unregisterAnalysers();
    void timerCallback() override;
    void writeNoteParameters (const mxo::MidiSettings& midi);
    void stepStateRevision();
    void refreshSavedHost();
    void endSlotAuditions();
    void restoreIdentityAndSlots (const juce::String& hostText, const juce::ValueTree& rackState);
    juce::ValueTree withinRanges (const juce::ValueTree& savedParameters) const;
    void showRealValuesToHost();

    // Audio thread only: the last audition copy taken, used when the lock is busy.
    mxo::ChainSettings audioAuditionCopy;
    bool audioHasAuditionCopy = false;


    JUCE_DECLARE_WEAK_REFERENCEABLE (FenloProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenloProcessor)
};

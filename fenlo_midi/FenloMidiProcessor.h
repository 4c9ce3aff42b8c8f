#pragma once

#include <NoteParameters.h>

#include <mxo_core/protocol/Messages.h>
#include <mxo_core/support/PluginProcessor.h>
#include <mxo_core/support/SharedBeat.h>
#include <mxo_core/vorta_link/FenloHost.h>
#include <mxo_dsp/MidiTransform.h>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

/** The audio processor of Brevant Fenlo MIDI: no audio, the host's MIDI rewritten by the note
    transform from the seven note parameters, and a Fenlo host that reports the note settings to
    the Vorta and takes the Vorta's. */
class FenloMidiProcessor : public mxo::PluginProcessor, private juce::Timer
{
public:
    using RoleChoices = std::vector<std::pair<juce::String, juce::String>>; // (role id, display text)

    /** The saved state's root and the child that holds the identity. */
    static inline const juce::Identifier stateTag { "MixoraFenloMidi" };
    static inline const juce::Identifier fenloTag { "Fenlo" };

    FenloMidiProcessor();
    ~FenloMidiProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return true; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    const mxo::noteParams::Pointers& getNotePointers() const noexcept { return notePointers; }
    mxo::FenloHost& getHost() noexcept { return host; }
    const RoleChoices& getRoleChoices() const noexcept { return roles; }
    const mxo::MidiTransform& getTransform() const noexcept { return transform; }

    /** The settings last reported to the Vorta, or taken from a restore. Any thread. */
    mxo::MidiSettings getLastReported() const;
    /** Whether a Vorta's apply waits for its acknowledgement. Message thread. */
    bool isAwaitingAcknowledgement() const noexcept { return pendingAcknowledgement.has_value(); }

    /** One tick of the 10 Hz timer; tests call it to step the processor. */
    void tick() { timerCallback(); }

private:
    void timerCallback() override;

    void applyFromVorta (const mxo::protocol::Apply& apply);
    void reportUserState();
    void markStateChanged();
    void sendState (mxo::ChangeOrigin origin, const juce::String& requestId);
    void refreshSavedHost();
    void restoreIdentity (const juce::String& hostText);

    // Construction order; destruction runs in reverse.
    juce::AudioProcessorValueTreeState parameters;
    mxo::noteParams::Pointers notePointers;
    std::atomic<float>* bypassValue = nullptr;
    juce::AudioProcessorParameter* bypassParameter = nullptr; // hosts ask every block
    mxo::MidiTransform transform;
    mxo::FenloHost host;
    std::atomic<int> latencyFromAudio { 0 };
    std::atomic<int> latencyPublished { 0 };
    RoleChoices roles;
    // The 10 Hz tick, on the beat the connectors of the bundle in this process tick on too.
    juce::SharedResourcePointer<mxo::SharedBeat<100>> beat;

    /** Guards lastReported and savedHost: the host saves and restores on threads of its own. */
    juce::CriticalSection stateLock;
    mxo::MidiSettings lastReported;

    // The Vorta's apply that waits for its acknowledgement on the next tick. Message thread.
    std::optional<mxo::MidiSettings> pendingAcknowledgement;
    juce::String pendingRequestId;

    /** The identity as the state saves it (FenloHost::toVar as JSON text on one line), refreshed
        on the message thread, which alone may read the Fenlo host. */
    juce::String savedHost;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FenloMidiProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenloMidiProcessor)
};

#pragma once

#include "FenloRegistry.h"

#include <mxo_core/support/AppConfig.h>
#include <mxo_core/planner/ChangeHistory.h>
#include <mxo_core/planner/ChatStore.h>
#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/planner/PlannerSession.h>
#include <mxo_core/planner/ProxyClient.h>
#include <mxo_core/planner/SecretStore.h>
#include <mxo_core/planner/VortaAccount.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The audio processor of Brevant Vorta on the master bus. Its audio passes through unchanged;
    it owns the Vorta side of the system for its lifetime: the registry of Fenlos with its server,
    the planning-service client, the account, the knowledge library, the change history and the
    planner session. Everything but processBlock runs on the message thread. */
class VortaProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    VortaProcessor();
    ~VortaProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& name) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The host's name: JUCE's description of a known host, else the host an audio-unit hosting
        service names in parentheses at the end of its own name, else "Unknown". */
    static juce::String hostNameFrom (const juce::String& knownHostDescription, const juce::String& applicationName);

    /** The computer's name from its host name: cut before the last ".local" (any case). */
    static juce::String computerNameFrom (const juce::String& hostName);

    /** Registers with the process's arbiter (message thread). */
    void joinArbiter();

    /** The editor's duties when it opens: the editor-opened stamp, and reading the stored
        sign-in key once while active. */
    void editorOpened();

    // Members in declaration order.
    juce::String hostName;
    juce::String vortaId;
    mxo::AppConfig config;
    FenloRegistry registry;
    mxo::KnowledgeLibrary library;
    mxo::ProxyClient client;
    std::unique_ptr<mxo::SecretStore> secretStore;
    std::unique_ptr<mxo::VortaAccount> account;
    bool accountRestored = false;
    int balance = 0;
    bool balanceKnown = false;
    bool outOfCredits = false;
    juce::String topUpUrl;
    mxo::ChangeHistory history;
    std::unique_ptr<mxo::PlannerSession> session;
    mxo::ChatStore chats;
    bool chatSavePending = false;
    int serviceStatus = 1; // 0 ok, 1 unconfigured, 2 unreachable, 3 unauthorized
    juce::String serviceMessage;
    juce::String selectedTrackId;
    int stateRevision = 1;
    int arbiterId = 0;
    bool active = false;
    int timerTicks = 0;

private:
    void timerCallback() override;
    void activeChanged (bool nowActive);
    juce::MemoryBlock stateChunk() const;
    void restoreState (const juce::String& savedId, const juce::String& historyText, const juce::String& savedTrackId);
    void restoreAccountOnce();
    void teardown();

    JUCE_DECLARE_WEAK_REFERENCEABLE (VortaProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VortaProcessor)
};

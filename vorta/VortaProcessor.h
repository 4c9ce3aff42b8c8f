#pragma once

#include "VortaServices.h"
#include "VortaState.h"

#include <mxo_core/support/OneShotTimer.h>
#include <mxo_core/support/PluginProcessor.h>
#include <mxo_core/support/WebAddress.h>

#include <cstdint>
#include <functional>

/** The audio processor of Brevant Vorta on the master bus. Its audio passes through unchanged;
    for its lifetime it owns the Vorta's services (the registry of Fenlos with its server, the
    planner's side) and, while it is the process's active Vorta, serves the Fenlos. Everything but
    processBlock runs on the message thread. */
class VortaProcessor : public mxo::PluginProcessor,
                       private juce::Timer
{
public:
    VortaProcessor();
    ~VortaProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int blockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The host's name: JUCE's description of a known host, else the host an audio-unit hosting
        service names in parentheses at the end of its own name, else "Unknown". */
    static juce::String hostNameFrom (const juce::String& knownHostDescription, const juce::String& applicationName);

    /** The computer's name from its host name: cut before the last ".local" (any case). */
    static juce::String computerNameFrom (const juce::String& hostName);

    /** The editor's duties when it opens: the editor-opened stamp, and reading the stored
        sign-in key once while active. */
    void editorOpened();

    const juce::String& getVortaId() const noexcept { return vortaId; }
    const juce::String& getSelectedTrackId() const noexcept { return selectedTrackId; }

    /** Selects the track the Vorta shows, whose spectrum it streams. */
    void selectTrack (const juce::String& fenloId);

    // The open chat on disk ------------------------------------------------------------------------

    /** Writes the open chat and its summary now (nothing for an empty chat or another project's);
        a failure is logged as a warning. */
    void saveChat();

    /** The session's change callback: the editor's revision moves, and the chat is saved 1000 ms
        after the first change of a burst, with every change made in between. */
    void chatChanged();

    /** The page's chat list, after saving the open chat: one object per saved chat, newest first,
        with "id", "title", "updatedAt", "messageCount", "thisProject" and "open". */
    juce::var listChats();

    /** Opens a saved chat, saving the open one first; true when that chat is open afterwards. */
    bool openChat (const juce::String& chatId);

    /** Starts a new empty chat, saving the open one first; false while a request runs. */
    bool newChat();

    /** Moves on every change the editor shows. */
    int getStateRevision() const noexcept { return stateRevision; }
    bool isActive() const noexcept { return active; }
    std::int32_t getArbiterId() const noexcept { return arbiterId; }

    mxo::ChangeHistory& getHistory() noexcept { return services.getHistory(); }
    const mxo::ChangeHistory& getHistory() const noexcept { return services.getHistory(); }
    const mxo::ServiceStatus& getServiceStatus() const noexcept { return services.getStatus(); }
    mxo::PlannerSession* getSession() noexcept { return services.getSession(); } // null once torn down
    FenloRegistry& getRegistry() noexcept { return services.getRegistry(); }
    const FenloRegistry& getRegistry() const noexcept { return services.getRegistry(); }
    const juce::String& getHostName() const noexcept { return hostName; }
    mxo::VortaAccount* getAccount() noexcept { return services.getAccount(); } // null with a token in config.json
    const juce::String& getSiteUrl() const noexcept { return services.getConfig().siteUrl; }
    const juce::String& getDevServerUrl() const noexcept { return services.getConfig().uiDevServerUrl; } // empty: the compiled-in page

    /** Opens a page of the page's actions in the user's browser: the checked launch, which tests
        replace to record the addresses. */
    std::function<void (const juce::String& url)> openPage = [] (const juce::String& url) { mxo::web::openPage (url); };

private:
    /** The active Vorta's 500 ms tick: the service check and the account query come due on it. */
    void timerCallback() override;
    void joinArbiter();
    void activeChanged (bool nowActive);
    juce::MemoryBlock stateChunk() const;
    void restoreState (const mxo::vortaState::Saved& saved);
    void teardown();

    juce::String vortaId;
    const juce::String hostName;
    mxo::VortaServices services;
    juce::String selectedTrackId;
    int stateRevision = 1;
    std::int32_t arbiterId = 0;
    bool active = false;
    bool chatSavePending = false;
    mxo::OneShotTimer chatSaveTimer { [this] { saveChat(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (VortaProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VortaProcessor)
};

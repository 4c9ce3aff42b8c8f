#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mxo_core/protocol/Messages.h>
#include <mxo_hosting/PluginPresets.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace mxo
{

/** One slot that hosts at most one plug-in of another maker inside a Fenlo. The plug-in is
    created asynchronously, fitted to the track's channels and swapped in after a short fade; the
    audio thread runs it in pieces of the prepared size against a latency-compensated dry path, so
    loading, bypass and removal are click-free and the reported latency stays true.

    Threads: everything runs on the message thread except `prepare` (the host's preparing thread)
    and `process` (the audio thread). Locks in order: `mutex`, then `audioLock`; the audio thread
    only ever tries `audioLock` and leaves the block alone when it is held. */
class HostedSlot : public juce::Timer
{
public:
    enum class Status
    {
        Empty = 0,   // no plug-in
        Loading = 1, // an instance is being created
        Ready = 2,   // an instance runs (or a failed new load left the previous one running)
        Missing = 3, // a restored plug-in failed to be created; its description and state remain
        Failed = 4   // a load failed with nothing left, or the instance cannot run on the track
    };

    /** "empty", "loading", "ready", "missing" or "failed". */
    static juce::String statusText (Status status);

    /** One entry of the undo states that preset loads leave: the request identifier of the
        change that loaded the preset and the plug-in's state just before it. */
    struct UndoState
    {
        juce::String key;
        juce::MemoryBlock state;
    };

    class EngineWatcher;

    /** The window that shows a hosted plug-in's own editor. Its close button runs `closeAction`,
        which deletes the window on a later turn of the message loop. */
    class EditorWindow : public juce::DocumentWindow
    {
    public:
        explicit EditorWindow (const juce::String& title);
        void closeButtonPressed() override;

        std::function<void()> closeAction;
    };

    /** What one look at the slot's parameter notifications found (the Fenlo's timer asks). */
    struct ChangeScan
    {
        bool userEdited = false;     // a parameter was changed by hand
        bool stateChanged = false;   // the plug-in changed its program or state, outside the quiet time
    };

    /** One created instance with its buffers. Destroying it removes and deletes the watcher
        first, then frees the buffers, then deletes the instance. */
    struct Engine
    {
        ~Engine();

        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::AudioBuffer<float> delayRing; // latency compensation of the dry signal
        juce::AudioBuffer<float> dryCopy;   // one piece of the input, the prepared block size long
        juce::AudioBuffer<float> wide;      // the instance's own channel count, when it exceeds the track's
        int latency = 0;
        int writePosition = 0;
        int channelsNeeded = 0; // the larger of the instance's input and output channel counts
        bool ready = false; // false while the instance cannot run on the current layout
        std::unique_ptr<EngineWatcher> watcher;
        juce::String id;    // the identity the slot takes when this engine is swapped in
    };

    /** Marks the parameters an instance reports as changed and passes its state and latency news
        to the slot. */
    class EngineWatcher : public juce::AudioProcessorListener
    {
    public:
        EngineWatcher (HostedSlot& slot, juce::AudioPluginInstance& instance);

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

        /** Takes and clears the mark of one parameter. Any thread. */
        bool takeTouched (int index) noexcept;
        int getNumTouched() const noexcept { return numTouched; }

    private:
        HostedSlot& slot;
        const int numTouched;
        std::unique_ptr<std::atomic<std::uint8_t>[]> touched; // one per parameter at creation
    };

    explicit HostedSlot (juce::AudioPluginFormatManager& formats);
    ~HostedSlot() override;

    //==============================================================================
    /** Starts replacing the slot's plug-in with a new instance of `description`; the running one
        plays on until the new one is ready. */
    void load (const juce::PluginDescription& description);

    /** Restores the slot from one "HostedSlot" child of a saved "SlotRack": its bypass, and its
        plug-in with state, user parameters and id when the child describes one; else empties it. */
    void restoreState (const juce::ValueTree& child);

    /** Completion of an asynchronous creation; `state` is present when it came from a restore. */
    void handleCreated (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error, int generation,
                        std::optional<juce::MemoryBlock> state);

    /** Empties the slot; the plug-in fades out first. */
    void unload();

    /** The strip's bypass light: the audio fades to or from the latency-compensated dry signal. */
    void setBypassed (bool shouldBeBypassed);

    /** The processor's prepareToPlay, for every slot. Any thread but the audio thread. */
    void prepare (double newSampleRate, int newBlockSize, const juce::AudioChannelSet& newTrackChannels);

    /** The plug-in being loaded (or the one a restore failed to create), else the running one. */
    std::optional<juce::PluginDescription> getDescription() const;
    bool isOccupied() const { return getDescription().has_value(); }

    /** Whether the instance runs on the track's channels, as far as its bus layouts go. */
    juce::Result fitToChannels (juce::AudioPluginInstance& instance) const;

    void beginSwap (std::unique_ptr<Engine> engine);
    void finishSwap();
    void timerCallback() override;

    /** Audio thread: runs the plug-in on the first channels of `buffer`. Never waits, never
        allocates; a held `audioLock` leaves the block untouched. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead,
                  bool fenloBypassed);

    /** Sizes the engine's dry copy and delay ring for a latency. `mutex` held, engine not visible
        to the audio thread without `audioLock`. */
    void allocateDelay (Engine& engine, int newLatency) const;

    /** Sizes the engine's wide buffer for its instance's channel count. Same rules. */
    void allocateWide (Engine& engine) const;

    /** Sets one parameter of the running plug-in as a gesture and remembers the value it read back. */
    void setParameter (int index, float value);

    /** Loads the preset of exactly that name (programs come first); false when none applied. */
    bool applyPresetNamed (const juce::String& name);

    /** Undoes what the running audition changed on this slot. */
    void endAudition();

    /** One change of an audition from the Vorta: the state before the first one is kept, so
        that ending the audition can give it back. */
    void audition (const PluginChange& change);

    /** One applied change from the Vorta under its request identifier: the audition ends, an
        earlier preset's state may come back, a preset loads (its undo state kept), parameters are
        set and the Vorta takes them over. */
    void apply (const PluginChange& change, const juce::String& requestId);

    /** Sorts the parameters the plug-in reported as changed into the Vorta's own changes and the
        user's, at the millisecond counter value `nowMs`. */
    ChangeScan scanChanges (std::uint32_t nowMs);

    /** Opens, or opens again at the same place, the plug-in's own editor window. */
    void showEditor();

    /** This slot's child of a saved "SlotRack". Any thread; takes `mutex`. */
    juce::ValueTree writeState() const;

    /** The engine that plays (or none). Message thread, or under `mutex`. */
    const Engine* getCurrentEngine() const noexcept { return current.get(); }

    /** The engine waiting for the fade to end (or none). Message thread, or under `mutex`. */
    const Engine* getPendingEngine() const noexcept { return pending.get(); }

    /** Whether a swap waits for the audio thread's fade. */
    bool isSwapPending() const noexcept { return swapPending; }

    //==============================================================================
    juce::AudioPluginFormatManager& formatManager;
    std::function<void()> onChange;            // set by the rack
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    // Recursive. Guards the configuration, the engines' replacement, and everything the state
    // writer reads: status, message, id, bypassed, pendingDescription, pendingState,
    // savedUserParams, userParams and the audition state. Those are written on the message thread
    // with it held, so the message thread may read them without it.
    juce::CriticalSection mutex;
    juce::SpinLock audioLock; // the audio thread's hand-off: tried, never waited for

    // Playback configuration, written by prepare under `mutex`.
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::AudioChannelSet trackChannels = juce::AudioChannelSet::stereo();
    float gainStep = 1.0f;

    // Audio-thread hand-off.
    std::atomic<bool> enabled { false };        // the plug-in should be audible
    std::atomic<float> gain { 0.0f };           // the wet gain the audio thread ramps, 0..1
    std::atomic<float> publishedGain { 0.0f };  // the audio thread's copy of gain after each block
    bool swapPending = false;
    std::uint32_t swapStartMs = 0;

    // Published for the processor's latency and tail sums.
    std::atomic<int> latencySamples { 0 };
    std::atomic<double> tailSeconds { 0.0 };

    // Load bookkeeping (message thread).
    int loadGeneration = 0;
    std::optional<juce::PluginDescription> pendingDescription;
    std::optional<juce::MemoryBlock> pendingState;
    juce::String pendingId; // the identity a user's load takes once its instance is swapped in

    // Identity and status.
    juce::String id;
    bool bypassed = false;
    Status status = Status::Empty;
    juce::String message;

    // Edit bookkeeping of the Vorta's and the user's changes (message thread).
    std::vector<pluginPresets::Preset> presets;
    juce::Array<juce::File> presetRoots = pluginPresets::defaultRoots(); // tests point it elsewhere
    std::map<int, float> appliedValues;
    std::set<int> userParams;
    std::set<int> changedParams;
    bool allValuesChanged = false;
    std::uint32_t quietUntilMs = 0;
    std::atomic<bool> pluginStateChanged { false };
    bool stateDirty = false;
    std::optional<juce::MemoryBlock> auditionState;
    bool auditionWholeState = false;
    std::map<int, float> auditionValues;
    std::deque<UndoState> undoStates;
    juce::String savedUserParams;
    std::unique_ptr<EditorWindow> editorWindow;

    /** Whether the millisecond counter `now` lies before `until`, across the counter's wrap. */
    static bool isBefore (std::uint32_t now, std::uint32_t until) noexcept
    {
        return static_cast<std::int32_t> (now - until) < 0;
    }

private:
    /** Whether the running plug-in is to be heard: it runs, is not bypassed and no swap fades it. */
    bool shouldSound() const noexcept;
    void startCreation (const juce::PluginDescription& description, int generation, std::optional<juce::MemoryBlock> state);
    void failCreation (const juce::String& name, const juce::String& reason, const juce::String& error, bool fromRestore);
    void handlePluginChanged (juce::AudioProcessor* reporter);
    void publishEngine();
    void clearEditRecords();
    void notifyChange();

    std::unique_ptr<Engine> current, pending;

    JUCE_DECLARE_NON_COPYABLE (HostedSlot)
};

} // namespace mxo

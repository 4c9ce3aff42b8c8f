#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace mxo::test
{

/** One bus of an in-process plug-in. */
struct InProcessBus
{
    juce::String name;
    juce::AudioChannelSet layout;
    bool enabledByDefault = true;
};

/** What one kind of in-process plug-in is like. Its output is its input times `factor` on every
    channel, so a host's result is exactly predictable. */
struct InProcessKind
{
    juce::String name;
    std::vector<InProcessBus> inputs, outputs;
    std::function<bool (const juce::AudioProcessor::BusesLayout&)> supports; // empty: every layout
    int latency = 0;
    double tailSeconds = 0.0;
    int numParameters = 0; // ids "p0", "p1", ...
    bool instrument = false;
    float factor = 1.0f;
    float sideOutput = 0.0f; // added to the output channels beyond the main output bus
    juce::String creationError; // not empty: the plug-in is installed but fails to be created with this text
};

/** One call of an in-process plug-in's processBlock. */
struct ProcessCall
{
    int numSamples = 0;
    int numChannels = 0;
    int numMidiEvents = 0;
    float extraInputPeak = 0.0f; // the input's peak beyond the main input bus's channels
};

/** An instance created in this process. It records its process calls in storage of its own, so
    the audio thread allocates nothing for it. */
class InProcessPlugin : public juce::AudioPluginInstance
{
public:
    static constexpr int maxRecordedCalls = 4096;

    InProcessPlugin (const juce::PluginDescription& description, const InProcessKind& kind, std::shared_ptr<std::atomic<int>> live);
    ~InProcessPlugin() override;

    /** Every processBlock so far (only the first maxRecordedCalls are kept). */
    int getNumCalls() const noexcept { return numCalls.load (std::memory_order_acquire); }
    ProcessCall getCall (int index) const { return calls[(size_t) index]; }
    std::vector<ProcessCall> getCalls() const;
    void clearCalls() noexcept { numCalls.store (0, std::memory_order_release); }

    int getNumStatesRestored() const noexcept { return numStatesRestored; }
    juce::MemoryBlock state; // what the plug-in saves and what a restore gave it

    double getPreparedSampleRate() const noexcept { return preparedRate.load(); }
    int getPreparedBlockSize() const noexcept { return preparedBlock.load(); }

    //==============================================================================
    void fillInPluginDescription (juce::PluginDescription& d) const override;
    const juce::String getName() const override { return description.name; }
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return kind.tailSeconds; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override { destination = state; }
    void setStateInformation (const void* data, int size) override;

private:
    static BusesProperties busesOf (const InProcessKind& kind);

    const juce::PluginDescription description;
    const InProcessKind kind;
    const std::shared_ptr<std::atomic<int>> live;
    std::array<ProcessCall, maxRecordedCalls> calls {};
    std::atomic<int> numCalls { 0 };
    int numStatesRestored = 0;
    std::atomic<double> preparedRate { 0.0 };
    std::atomic<int> preparedBlock { 0 };
};

/** A plug-in format named "InProcess" whose plug-ins are the kinds a test adds, keyed by the
    descriptions' fileOrIdentifier. JUCE's base class posts each creation to the message thread,
    so creation is asynchronous as with a real format. */
class InProcessFormat : public juce::AudioPluginFormat
{
public:
    static constexpr const char* formatName = "InProcess";

    struct Creation
    {
        juce::String identifier;
        double sampleRate = 0.0;
        int blockSize = 0;
    };

    void addKind (const juce::String& identifier, InProcessKind kind);

    /** The description of a kind; for an identifier no kind has, one of a plug-in of that name
        which is not installed. */
    juce::PluginDescription describe (const juce::String& identifier) const;

    int getNumLive() const noexcept { return live->load(); }
    const std::vector<Creation>& getCreations() const noexcept { return creations; }

    //==============================================================================
    juce::String getName() const override { return formatName; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& identifier) override;
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& identifier) override { return describe (identifier).name; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription& d) override { return kinds.count (d.fileOrIdentifier) > 0; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

protected:
    void createPluginInstance (const juce::PluginDescription& description, double sampleRate, int blockSize,
                               PluginCreationCallback callback) override;

private:
    std::map<juce::String, InProcessKind> kinds;
    std::vector<Creation> creations;
    std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>> (0);
};

/** Stereo in and out, mono or stereo alike on both sides. */
InProcessKind stereoEffect (const juce::String& name, float factor = 1.0f, int latency = 0);

} // namespace mxo::test

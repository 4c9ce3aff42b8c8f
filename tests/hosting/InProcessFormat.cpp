/*
 * Runs plug-ins inside the test process, so that a host can be tested against results known in
 * advance. A test registers kinds under identifiers; describe turns a kind into a JUCE
 * description, and createPluginInstance looks the identifier up again, logs the request and hands
 * either an instance or an error to the callback. Each instance has its own copy of its kind and
 * shares one live counter with the format, raised in the constructor and lowered in the
 * destructor. processBlock notes what arrived before it changes the buffer, and tests read the
 * notes back through getNumCalls and getCalls.
 */
#include "InProcessFormat.h"

namespace mxo::test
{
namespace
{
    // A plain value, as a plug-in of another maker reports it.
    class InProcessParameter final : public juce::HostedAudioProcessorParameter
    {
    public:
        explicit InProcessParameter (int i) : index (i) {}

        juce::String getParameterID() const override { return "p" + juce::String (index); }
        float getValue() const override { return value.load(); }
        void setValue (float newValue) override { value.store (newValue); }
        float getDefaultValue() const override { return 0.0f; }
        // A host may ask for a short name: a limit of 5 cuts "Param 12" to "Param".
        juce::String getName (int maximumLength) const override { return ("Param " + juce::String (index)).substring (0, maximumLength); }
        juce::String getLabel() const override { return {}; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

    private:
        const int index;
        std::atomic<float> value { 0.0f };
    };
} // namespace

// The base class is built before the members, so the buses must come from the static busesOf and
// the argument k; the member kind is not set yet at that point.
InProcessPlugin::InProcessPlugin (const juce::PluginDescription& d, const InProcessKind& k, std::shared_ptr<std::atomic<int>> counter)
    : juce::AudioPluginInstance (busesOf (k)), description (d), kind (k), live (std::move (counter))
{
    ++*live;
    setLatencySamples (kind.latency);
    for (int i = 0; i < kind.numParameters; ++i)
        addHostedParameter (std::make_unique<InProcessParameter> (i));
    // Five bytes without a terminating zero: a saved state is exactly that until a restore
    // replaces it.
    state.append ("saved", 5);
}

juce::AudioProcessor::BusesProperties InProcessPlugin::busesOf (const InProcessKind& kind)
{
    BusesProperties buses;
    for (const auto& bus : kind.inputs)
        buses.addBus (true, bus.name, bus.layout, bus.enabledByDefault);
    for (const auto& bus : kind.outputs)
        buses.addBus (false, bus.name, bus.layout, bus.enabledByDefault);
    return buses;
}

InProcessPlugin::~InProcessPlugin()
{
    --*live;
}

std::vector<ProcessCall> InProcessPlugin::getCalls() const
{
    // The count may exceed the storage: after 5000 calls this returns the first 4096.
    const auto n = juce::jmin (getNumCalls(), maxRecordedCalls);
    return { calls.begin(), calls.begin() + n };
}

void InProcessPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    d = description;
}

bool InProcessPlugin::isBusesLayoutSupported (const BusesLayout& layout) const
{
    return ! kind.supports || kind.supports (layout);
}

void InProcessPlugin::prepareToPlay (double rate, int size)
{
    preparedRate.store (rate);
    preparedBlock.store (size);
}

void InProcessPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Relaxed is enough for the counting thread itself; the release store below publishes the
    // finished record to a reader that loads the new count with acquire.
    const auto index = numCalls.load (std::memory_order_relaxed);
    if (index < maxRecordedCalls)
    {
        auto& call = calls[(size_t) index];
        call.numSamples = buffer.getNumSamples();
        call.numChannels = buffer.getNumChannels();
        call.numMidiEvents = midi.getNumEvents();
        call.extraInputPeak = 0.0f;
        // Measured before the gain below overwrites the input. With a stereo main input and a mono
        // side-chain this looks at channel 2 alone.
        for (int c = getMainBusNumInputChannels(); c < buffer.getNumChannels(); ++c)
            call.extraInputPeak = juce::jmax (call.extraInputPeak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    }
    // Goes on counting when the storage is full, so only the records stop.
    numCalls.store (index + 1, std::memory_order_release);
    buffer.applyGain (kind.factor);
    // Added after the gain, so it is not scaled: an input of 0.5 with factor 2 and sideOutput 0.25
    // gives 1.25 on these channels.
    for (int c = getMainBusNumOutputChannels(); c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.addSample (c, i, kind.sideOutput);
}

void InProcessPlugin::setStateInformation (const void* data, int size)
{
    state.replaceAll (data, (size_t) size);
    ++numStatesRestored;
}

//==============================================================================
void InProcessFormat::addKind (const juce::String& identifier, InProcessKind kind)
{
    // Replaces a kind already under this identifier; instances made earlier keep their own copy of
    // the old one.
    kinds[identifier] = std::move (kind);
}

juce::PluginDescription InProcessFormat::describe (const juce::String& identifier) const
{
    juce::PluginDescription d;
    d.pluginFormatName = formatName;
    d.fileOrIdentifier = identifier;
    d.name = d.descriptiveName = identifier;
    d.manufacturerName = "Testbench Audio";
    d.version = "1.0";
    d.category = "Fx";
    // Derived from the identifier alone, so changing a kind's name or buses leaves its ids as they
    // were.
    d.uniqueId = d.deprecatedUid = identifier.hashCode();

    if (const auto found = kinds.find (identifier); found != kinds.end())
    {
        const auto& kind = found->second;
        d.name = d.descriptiveName = kind.name;
        d.isInstrument = kind.instrument;
        d.category = kind.instrument ? "Instrument" : "Fx";
        // Sums all buses, even those disabled by default: a stereo input and a mono side-chain
        // give 3.
        d.numInputChannels = 0;
        for (const auto& bus : kind.inputs)
            d.numInputChannels += bus.layout.size();
        d.numOutputChannels = 0;
        for (const auto& bus : kind.outputs)
            d.numOutputChannels += bus.layout.size();
    }
    return d;
}

void InProcessFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& identifier)
{
    if (kinds.count (identifier) > 0)
        results.add (new juce::PluginDescription (describe (identifier)));
}

void InProcessFormat::createPluginInstance (const juce::PluginDescription& description, double sampleRate, int blockSize,
                                            PluginCreationCallback callback)
{
    // Logged before any check, so that failed creations count as requests too.
    creations.push_back ({ description.fileOrIdentifier, sampleRate, blockSize });

    const auto found = kinds.find (description.fileOrIdentifier);
    if (found == kinds.end())
    {
        callback (nullptr, "No in-process plug-in is called " + description.fileOrIdentifier);
        return;
    }
    if (found->second.creationError.isNotEmpty())
    {
        callback (nullptr, found->second.creationError);
        return;
    }

    // The description is made afresh from the kind; of the caller's, only the identifier is used.
    auto instance = std::make_unique<InProcessPlugin> (describe (description.fileOrIdentifier), found->second, live);
    // Sets only the base class's rate and block size. The prepared values stay 0 until the host
    // calls prepareToPlay.
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    callback (std::move (instance), {});
}

InProcessKind stereoEffect (const juce::String& name, float factor, int latency)
{
    InProcessKind kind;
    kind.name = name;
    kind.inputs = { { "Input", juce::AudioChannelSet::stereo() } };
    kind.outputs = { { "Output", juce::AudioChannelSet::stereo() } };
    // Looks at the main buses only. Mono in with stereo out is refused, and so are two disabled
    // main buses: they are equal, but neither mono nor stereo.
    kind.supports = [] (const juce::AudioProcessor::BusesLayout& layout) {
        const auto main = layout.getMainOutputChannelSet();
        return layout.getMainInputChannelSet() == main
            && (main == juce::AudioChannelSet::mono() || main == juce::AudioChannelSet::stereo());
    };
    kind.factor = factor;
    kind.latency = latency;
    return kind;
}

} // namespace mxo::test

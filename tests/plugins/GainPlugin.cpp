/*
 * Parameters live in a value tree state, and the audio code reads them through atomic pointers, so
 * processing takes no lock. Each block is scaled by one factor and passed through a circular delay
 * line per channel, and the delay length is the same clamped value that is reported to the host as
 * latency. Preparation must come first, because it sizes the lines; until then blocks pass through
 * untouched.
 */
#include "TestPlugin.h"

#include <array>
#include <vector>

namespace
{

constexpr auto maxLatency = 4096;
constexpr auto delaySize = 8192; // a power of two above the longest delay
// ANDing an index with this wraps it into 0 to 8191, which works as a modulo because the size is a
// power of two.
constexpr auto delayMask = delaySize - 1;

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    return { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                          juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f,
                                                          juce::AudioParameterFloatAttributes().withLabel ("dB")),
             std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mix", 1 }, "Mix",
                                                          juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f),
             std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "latency", 1 }, "Latency", 0, maxLatency, 0,
                                                        juce::AudioParameterIntAttributes().withLabel ("samples")),
             std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                           juce::StringArray { "Clean", "Warm", "Hot" }, 0) };
}

struct Program { const char* name; float gainDb; };
constexpr std::array<Program, 3> programs { { { "Soft", -6.0f }, { "Medium", 0.0f }, { "Hard", 6.0f } } };

// A gain with a dry/wet mix and a latency of its own choosing, which it really delays by, so that
// a host's latency handling has something to compensate. Programs, state and parameters as a
// typical effect has them.
class GainPlugin final : public mxo::test::TestPlugin,
                         private juce::AudioProcessorValueTreeState::Listener,
                         private juce::AsyncUpdater
{
public:
    GainPlugin()
        : TestPlugin (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        // Needs the state built first, which the default member initialisers ensure by running
        // before this body.
        state.addParameterListener ("latency", this);
    }

    ~GainPlugin() override { state.removeParameterListener ("latency", this); }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto main = layouts.getMainOutputChannelSet();
        return layouts.getMainInputChannelSet() == main
            && (main == juce::AudioChannelSet::mono() || main == juce::AudioChannelSet::stereo());
    }

    // Refills both lines with silence, so no audio from an earlier run is heard, and reports the
    // latency before the first block.
    void prepareToPlay (double, int) override
    {
        for (auto& line : delayLines)
            line.assign (delaySize, 0.0f);
        writePosition = 0;
        setLatencySamples (currentLatency());
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (delayLines[0].empty()) // not prepared
            return;
        const auto mix = mixValue->load();
        // Dry and wet differ by a plain gain, so one factor does the blend: at -6 dB (about 0.501)
        // and a mix of 0.5 it is 0.501 * 0.5 + 0.5, about 0.75. Both parts are delayed alike, so
        // they stay in phase.
        const auto factor = juce::Decibels::decibelsToGain (gainDb->load(), -100.0f) * mix + (1.0f - mix);
        // Read once, so both channels of a block use the same delay.
        const auto delay = currentLatency();
        const auto samples = buffer.getNumSamples();

        for (auto channel = 0; channel < juce::jmin (buffer.getNumChannels(), 2); ++channel)
        {
            auto* data = buffer.getWritePointer (channel);
            auto& line = delayLines[static_cast<size_t> (channel)];
            for (auto i = 0; i < samples; ++i)
            {
                const auto position = writePosition + i;
                // Written before the read below, so a delay of 0 returns the sample just stored.
                line[static_cast<size_t> (position & delayMask)] = data[i] * factor;
                // The difference can be negative early in the buffer, and the mask wraps that too:
                // position 10 with a delay of 64 gives -54, which becomes 8138.
                data[i] = line[static_cast<size_t> ((position - delay) & delayMask)];
            }
        }
        // Moved on after both channels are done, so they share the same positions, and wrapped so
        // that the count can't grow without limit.
        writePosition = (writePosition + samples) & delayMask;
    }

    int getNumPrograms() override { return static_cast<int> (programs.size()); }
    int getCurrentProgram() override { return currentProgram; }
    const juce::String getProgramName (int index) override
    {
        return juce::isPositiveAndBelow (index, getNumPrograms()) ? programs[static_cast<size_t> (index)].name : "";
    }

    void setCurrentProgram (int index) override
    {
        if (! juce::isPositiveAndBelow (index, getNumPrograms()))
            return;
        currentProgram = index;
        auto* gain = state.getParameter ("gain");
        // The host-facing setter takes a normalised value: -6 dB in the range -24 to 24 becomes 18
        // / 48 = 0.375.
        gain->setValueNotifyingHost (gain->convertTo0to1 (programs[static_cast<size_t> (index)].gainDb));
    }

    void getStateInformation (juce::MemoryBlock& data) override
    {
        if (const auto xml = state.copyState().createXml())
            copyXmlToBinary (*xml, data);
    }

    void setStateInformation (const void* data, int size) override
    {
        // Data that doesn't parse, or whose root tag isn't this state's type, is ignored and the
        // current state stays.
        if (const auto xml = getXmlFromBinary (data, size); xml != nullptr && xml->hasTagName (state.state.getType()))
            state.replaceState (juce::ValueTree::fromXml (*xml));
    }

private:
    // The limit keeps the delay shorter than the line, so a read never wraps onto samples not yet
    // written.
    int currentLatency() const { return juce::jlimit (0, maxLatency, juce::roundToInt (latency->load())); }

    // The latency is reported from the message thread, where hosts expect the news.
    void parameterChanged (const juce::String&, float) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            setLatencySamples (currentLatency());
        else
            triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override { setLatencySamples (currentLatency()); }

    // Must stay declared above the three pointers below, which are fetched from it during
    // construction and point at values it owns.
    juce::AudioProcessorValueTreeState state { *this, nullptr, "TestGain", createLayout() };
    std::atomic<float>* gainDb = state.getRawParameterValue ("gain");
    std::atomic<float>* mixValue = state.getRawParameterValue ("mix");
    std::atomic<float>* latency = state.getRawParameterValue ("latency");
    std::array<std::vector<float>, 2> delayLines;
    int writePosition = 0;
    // Starts on "Medium", whose 0 dB matches the gain parameter's default.
    int currentProgram = 1;
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GainPlugin();
}

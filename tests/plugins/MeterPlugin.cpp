/*
 * Scans each block's input for its largest absolute sample and raises a held peak when the block
 * exceeds it. The audio itself isn't changed.
 */
#include "TestPlugin.h"

#include <atomic>

namespace
{

// An analyser: a stereo input and no output at all. It keeps the highest level it has seen.
class MeterPlugin final : public mxo::test::TestPlugin
{
public:
    MeterPlugin()
        : TestPlugin (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true))
    {
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
            && layouts.outputBuses.isEmpty();
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        auto blockPeak = 0.0f;
        for (auto channel = 0; channel < getTotalNumInputChannels(); ++channel)
            blockPeak = juce::jmax (blockPeak, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));

        // Block peaks of 0.5, 0.3 and 0.7 leave 0.5, 0.5 and 0.7 here. A separate load and store
        // are enough because this is the one place that writes the value.
        if (blockPeak > peak.load (std::memory_order_relaxed))
            peak.store (blockPeak, std::memory_order_relaxed);
    }

private:
    std::atomic<float> peak { 0.0f };
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MeterPlugin();
}

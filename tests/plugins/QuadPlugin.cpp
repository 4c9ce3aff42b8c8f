#include "TestPlugin.h"

namespace
{

// Four channels in and out and no other count; passes the audio through. The default layout is
// quadraphonic because a VST3 bus has no discrete layout (JUCE's wrapper asserts on one): the host
// sees four speakers either way.
class QuadPlugin final : public mxo::test::TestPlugin
{
public:
    QuadPlugin()
        : TestPlugin (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::quadraphonic(), true)
                          .withOutput ("Output", juce::AudioChannelSet::quadraphonic(), true))
    {
    }

    // By count: four discrete channels are as welcome as four named speakers.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet().size() == 4 && layouts.getMainOutputChannelSet().size() == 4;
    }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuadPlugin();
}

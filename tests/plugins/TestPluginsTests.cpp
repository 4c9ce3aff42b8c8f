#include "MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{

constexpr auto sampleRate = 48000.0;
constexpr auto blockSize = 256;

std::unique_ptr<juce::AudioPluginInstance> loadFirstType (const char* bundle, juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.size() != 1)
        return nullptr;

    description = *found[0];
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

// A 1 kHz sine of the given amplitude in every channel: 48 samples a cycle, so a block's peak is
// exactly the amplitude.
void fillWithSine (juce::AudioBuffer<float>& buffer, int numChannels, float amplitude)
{
    buffer.clear();
    for (auto channel = 0; channel < numChannels; ++channel)
        for (auto i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, amplitude * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * static_cast<float> (i) / static_cast<float> (sampleRate)));
}

float processSine (juce::AudioPluginInstance& instance, float amplitude, juce::MidiBuffer midi = {})
{
    const auto numIn = instance.getTotalNumInputChannels();
    const auto numOut = instance.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (juce::jmax (numIn, numOut, 1), blockSize);
    fillWithSine (buffer, numIn, amplitude);
    instance.processBlock (buffer, midi);

    auto peak = 0.0f;
    for (auto channel = 0; channel < numOut; ++channel)
        peak = juce::jmax (peak, buffer.getMagnitude (channel, 0, blockSize));
    return peak;
}

struct TestPluginCase
{
    const char* bundle;
    const char* name;
    bool instrument;
    int numInputs, numOutputs;
    float lowestPeak, highestPeak; // of the output, for a sine of 0.5 in and a note played
};

// Names a case in the test's listing (the default would print the bytes, pointers included).
void PrintTo (const TestPluginCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class TestPlugins : public ::testing::TestWithParam<TestPluginCase>
{
};

TEST_P (TestPlugins, AreFoundLoadedAndProcessAsAHostSeesThem)
{
    const auto& expected = GetParam();
    juce::PluginDescription description;
    auto instance = loadFirstType (expected.bundle, description);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, expected.name);
    EXPECT_EQ (description.manufacturerName, "Testbench Audio");
    EXPECT_EQ (description.version, "1.2.3");
    EXPECT_EQ (description.isInstrument, expected.instrument);
    EXPECT_EQ (description.numInputChannels, expected.numInputs);
    EXPECT_EQ (description.numOutputChannels, expected.numOutputs);

    instance->prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
    auto peak = processSine (*instance, 0.5f, noteOn);
    for (auto block = 0; block < 3; ++block)
        peak = juce::jmax (peak, processSine (*instance, 0.5f));
    EXPECT_GE (peak, expected.lowestPeak);
    EXPECT_LE (peak, expected.highestPeak);
    instance->releaseResources();
}

// The synth plays its note at a quarter of full scale; an effect's output is its input's 0.5 as
// it changes it (the meter has no output, so nothing comes back). The tolerance is float rounding
// of a gain, far below any level change.
INSTANTIATE_TEST_SUITE_P (Bundles, TestPlugins,
                          ::testing::Values (TestPluginCase { MXO_TEST_PLUGIN_GAIN, "Test Gain", false, 2, 2, 0.499f, 0.501f },
                                             TestPluginCase { MXO_TEST_PLUGIN_SYNTH, "Test Synth", true, 0, 2, 0.2f, 0.2501f },
                                             TestPluginCase { MXO_TEST_PLUGIN_MONO, "Test Mono", false, 1, 1, 0.249f, 0.251f },
                                             TestPluginCase { MXO_TEST_PLUGIN_METER, "Test Meter", false, 2, 0, 0.0f, 0.0f },
                                             TestPluginCase { MXO_TEST_PLUGIN_QUAD, "Test Quad", false, 4, 4, 0.499f, 0.501f }),
                          [] (const auto& testCase) { return juce::String (testCase.param.name).removeCharacters (" ").toStdString(); });

class TestGain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::PluginDescription description;
        instance = loadFirstType (MXO_TEST_PLUGIN_GAIN, description);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F (TestGain, ReportsTheLatencySetThroughItsParameter)
{
    EXPECT_EQ (instance->getLatencySamples(), 0);
    auto* latency = findParameter (*instance, "Latency");
    ASSERT_NE (latency, nullptr);

    latency->setValueNotifyingHost (64.0f / 4096.0f);
    processSine (*instance, 0.5f);
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return instance->getLatencySamples() == 64; }, 10000))
        << "latency " << instance->getLatencySamples();

    // And the plug-in really is that late: an impulse comes out 64 samples on.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    instance->processBlock (buffer, midi);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    instance->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 64), 0.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 64), 1.0f);
}

TEST_F (TestGain, MinusSixDecibelsHalvesTheLevel)
{
    auto* gain = findParameter (*instance, "Gain");
    ASSERT_NE (gain, nullptr);

    gain->setValueNotifyingHost ((-6.0f + 24.0f) / 48.0f);
    processSine (*instance, 0.5f);
    // -6 dB is 0.501 of the level, not exactly a half.
    EXPECT_NEAR (processSine (*instance, 0.5f), 0.25f, 0.002f);
}

} // namespace

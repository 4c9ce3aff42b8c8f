// The built Fenlo bundle hosted through JUCE's VST3 hosting, as a workstation hosts it: what the
// host sees of its parameters, and what a Vorta hears of them over the protocol.
#include "Session.h"

#include "FakeVorta.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <mxo_core/protocol/Messages.h>

#include <gtest/gtest.h>

namespace mxo::test
{

class HostedFenlo : public AppSupportTest
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_STATE_HOME", appSupport.folder().getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        formats.addDefaultFormats();
    }

    void TearDown() override { ::unsetenv ("XDG_STATE_HOME"); }

    std::unique_ptr<juce::AudioPluginInstance> load (const char* bundle)
    {
        host::RunOptions options;
        options.sampleRate = 48000.0;
        options.blockSize = 256;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        const auto error = host::loadPlugin (formats, juce::File (bundle), options, instance);
        EXPECT_EQ (error, juce::String());
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->prepareToPlay (48000.0, 256);
        }
        return instance;
    }

    // The test thread stands in for the audio thread: the host's parameter changes reach the
    // plug-in inside processBlock.
    static void process (juce::AudioPluginInstance& instance, int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
        }
    }

    static juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& instance, const juce::String& id)
    {
        auto* p = host::SessionRunner::findParameter (instance, id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    juce::AudioPluginFormatManager formats;
};

// A host that sets a switch to 0.3 has turned it off; after a restore the host must see the
// value the parameter stands for, not the fraction it once sent.
TEST_F (HostedFenlo, RestoredParametersShowTheHostTheirRealValues)
{
    auto fenlo = load (MXO_FENLO_BUNDLE);
    ASSERT_NE (fenlo, nullptr);
    process (*fenlo, 2);
    juce::MemoryBlock defaults;
    fenlo->getStateInformation (defaults);

    struct Case
    {
        const char* id;
        float fromHost;
    };
    const Case cases[] {
        { "comp_on", 0.3f },   // off, as the saved state has it
        { "b1_dyn", 0.45f },   // off
        { "verb_on", 0.7f },   // on, and off in the saved state
        { "b2_type", 0.3f },   // a choice between two of its values
        { "trim", 0.3f },      // a continuous value
    };
    std::vector<float> saved;
    for (const auto& c : cases)
    {
        saved.push_back (parameter (*fenlo, c.id).getValue());
        parameter (*fenlo, c.id).setValue (c.fromHost);
    }
    process (*fenlo, 2);

    fenlo->setStateInformation (defaults.getData(), (int) defaults.getSize());
    process (*fenlo, 2);
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_NEAR (parameter (*fenlo, cases[i].id).getValue(), saved[i], 1.0e-6f) << cases[i].id;
}

// The Vorta shows the version the Fenlo's hello carries; it is the one the bundle tells its host.
TEST_F (HostedFenlo, ItsHelloCarriesTheVersionTheHostSees)
{
    FakeVorta vorta;
    auto fenlo = load (MXO_FENLO_BUNDLE);
    ASSERT_NE (fenlo, nullptr);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! vorta.ofType ("hello").isEmpty(); }, 15000));
    EXPECT_EQ (vorta.ofType ("hello").getFirst()["pluginVersion"].toString(), fenlo->getPluginDescription().version);
    EXPECT_EQ (fenlo->getPluginDescription().version, MXO_PROJECT_VERSION);
}

// The Q of a fresh band and every value applied from the Vorta keep their exact values; the
// parameter's step shapes only the host's display.
TEST_F (HostedFenlo, ValuesKeepTheirExactValueAndTheStepShapesOnlyTheirText)
{
    FakeVorta vorta;
    auto fenlo = load (MXO_FENLO_BUNDLE);
    ASSERT_NE (fenlo, nullptr);

    const auto stateAnswering = [&] (const juce::String& requestId) -> std::optional<ChainSettings> {
        std::optional<ChainSettings> chain;
        runMessageLoopUntil ([&] {
            for (const auto& m : vorta.ofType ("state"))
                if (protocol::StateReport report; protocol::parseState (m, report).wasOk() && report.requestId == requestId)
                    chain = report.settings.chain;
            return chain.has_value();
        }, 15000);
        return chain;
    };

    const auto fresh = stateAnswering ({});
    ASSERT_TRUE (fresh.has_value()) << vorta.typesReceived().joinIntoString (",");
    for (const auto& band : fresh->bands)
        EXPECT_FLOAT_EQ (band.q, 0.70710677f);
    EXPECT_EQ (parameter (*fenlo, "b1_q").getText (parameter (*fenlo, "b1_q").getValue(), 16), "0.71");

    protocol::Apply apply;
    apply.requestId = "exact";
    apply.label = "Exact values";
    ChainSettings chain = *fresh;
    chain.bands[0].type = BandType::Bell;
    chain.bands[0].q = 0.70710677f;
    chain.bands[0].freqHz = 1234.567f;
    chain.bands[0].gainDb = -2.345f;
    chain.bands[1].type = BandType::Bell;
    chain.bands[1].q = 1.2345678f;
    chain.compressor.enabled = true;
    chain.compressor.ratio = 2.718f;
    chain.reverb.decayS = 1.234f;
    chain.trimDb = 0.005f;
    apply.settings.chain = chain;
    ASSERT_TRUE (vorta.sendToAll (protocol::makeApply (apply)));

    const auto answer = stateAnswering ("exact");
    ASSERT_TRUE (answer.has_value()) << vorta.typesReceived().joinIntoString (",");
    EXPECT_FLOAT_EQ (answer->bands[0].q, 0.70710677f);
    EXPECT_FLOAT_EQ (answer->bands[0].freqHz, 1234.567f);
    EXPECT_FLOAT_EQ (answer->bands[0].gainDb, -2.345f);
    EXPECT_FLOAT_EQ (answer->bands[1].q, 1.2345678f);
    EXPECT_FLOAT_EQ (answer->compressor.ratio, 2.718f);
    EXPECT_FLOAT_EQ (answer->reverb.decayS, 1.234f);
    // Values travel to the host as JUCE's float normalised values, 1e-7 of the range apart at
    // best: near 0 dB in the 36 dB trim range that is a few millionths of a decibel.
    EXPECT_NEAR (answer->trimDb, 0.005f, 36.0f * 1.0e-7f);

    // What the host shows and what a typed value becomes follow the step.
    auto& q = parameter (*fenlo, "b2_q");
    EXPECT_EQ (q.getText (q.getValue(), 16), "1.23");
    EXPECT_EQ (q.getText (q.getValueForText ("1.2345"), 16), "1.23");
    EXPECT_NEAR (q.getValueForText ("1.2345"), q.getValueForText ("1.23"), 1.0e-6f);
}

} // namespace mxo::test

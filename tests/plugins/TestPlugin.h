#pragma once

#include <mxo_core/support/PluginProcessor.h>

namespace mxo::test
{

/** The common ground of the test plug-ins: no editor, no saved state unless a plug-in keeps one,
    the name the build gave the plug-in. */
class TestPlugin : public mxo::PluginProcessor
{
public:
    using mxo::PluginProcessor::PluginProcessor;

    const juce::String getName() const override { return JucePlugin_Name; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    void prepareToPlay (double, int) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

} // namespace mxo::test

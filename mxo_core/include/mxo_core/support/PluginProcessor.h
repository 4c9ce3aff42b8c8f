#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mxo
{

/** What every plug-in of ours answers alike: one unnamed program (named after the plug-in for
    VST3 hosts and validators, which list it), no MIDI in or out unless a variant says otherwise,
    no tail and an editor. The plug-ins override what differs. */
class PluginProcessor : public juce::AudioProcessor
{
public:
    using juce::AudioProcessor::AudioProcessor;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return wrapperType == wrapperType_VST3 ? getName() : juce::String(); }
    void changeProgramName (int, const juce::String&) override {}

    void releaseResources() override {}
};

} // namespace mxo

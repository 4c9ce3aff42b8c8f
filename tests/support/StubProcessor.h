/*
 * Gives test processors a base whose one remaining pure virtual is the float processBlock, so a
 * derived class holds just the audio work under test. It has one stereo input and one stereo
 * output bus, and its name is fixed at construction.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mxo::test
{

/** A stereo effect with nothing but its processBlock: the rest of JUCE's processor interface
    answers as a plug-in without programs, editor, tail or state would. */
class StubProcessor : public juce::AudioProcessor
{
public:
    explicit StubProcessor (juce::String processorName)
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo())
                                    .withOutput ("Output", juce::AudioChannelSet::stereo())),
          name (std::move (processorName))
    {
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // One program rather than none, because some hosts cope badly with a count of zero; index 0 is
    // then the only valid program.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Leaves the block as it came, so a save and restore carries nothing unless a derived class
    // overrides both state methods.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    const juce::String name;
};

} // namespace mxo::test

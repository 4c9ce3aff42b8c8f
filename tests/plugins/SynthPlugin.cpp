/*
 * Turns incoming MIDI into sines with JUCE's synthesiser, which hands notes to a small pool of
 * voices that each add their output to a cleared buffer. The sample rate has to be set before
 * notes start, since a voice fixes its phase step at that moment.
 */
#include "TestPlugin.h"

namespace
{

struct SineSound final : juce::SynthesiserSound
{
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

// One sine per held note, cut off on release.
class SineVoice final : public juce::SynthesiserVoice
{
public:
    bool canPlaySound (juce::SynthesiserSound* sound) override { return dynamic_cast<SineSound*> (sound) != nullptr; }

    void startNote (int note, float velocity, juce::SynthesiserSound*, int) override
    {
        level = 0.25f * velocity;
        phase = 0.0;
        // Radians per sample: note 69 is 440 Hz, so at 48000 Hz the step is about 0.0576.
        phaseStep = juce::MathConstants<double>::twoPi * juce::MidiMessage::getMidiNoteInHertz (note) / getSampleRate();
    }

    // Frees the voice at once, whether or not a tail is allowed.
    void stopNote (float, bool) override { clearCurrentNote(); }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}

    // The synthesiser splits a block at MIDI events, so start may lie inside the buffer.
    void renderNextBlock (juce::AudioBuffer<float>& output, int start, int count) override
    {
        // Idle voices are called too, and their note is -1.
        if (getCurrentlyPlayingNote() < 0)
            return;

        for (auto i = start; i < start + count; ++i)
        {
            const auto sample = level * static_cast<float> (std::sin (phase));
            phase += phaseStep;
            for (auto channel = 0; channel < output.getNumChannels(); ++channel)
                output.addSample (channel, i, sample);
        }
    }

private:
    float level = 0.0f;
    double phase = 0.0, phaseStep = 0.0;
};

class SynthPlugin final : public mxo::test::TestPlugin
{
public:
    SynthPlugin()
        : TestPlugin (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        // Four voices at up to 0.25 each sum to at most full scale. The synthesiser owns them.
        for (auto i = 0; i < 4; ++i)
            synth.addVoice (new SineVoice());
        synth.addSound (new SineSound());
    }

    bool acceptsMidi() const override { return true; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.inputBuses.isEmpty() && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }

    void prepareToPlay (double sampleRate, int) override { synth.setCurrentPlaybackSampleRate (sampleRate); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // Voices add to what is there, so old contents would be mixed in without this.
        buffer.clear();
        synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
    }

private:
    juce::Synthesiser synth;
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SynthPlugin();
}

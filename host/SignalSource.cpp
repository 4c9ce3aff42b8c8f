#include "SignalSource.h"

namespace mxo::host
{

juce::String SignalSpec::fromVar (const juce::var& json, const juce::File& baseFolder, SignalSpec& out)
{
    if (json.getDynamicObject() == nullptr)
        return "source must be an object";

    SignalSpec spec;
    const auto type = json.getProperty ("type", "sine").toString();
    if (type == "sine")
        spec.kind = Kind::Sine;
    else if (type == "noise")
        spec.kind = Kind::Noise;
    else if (type == "pulse")
        spec.kind = Kind::Pulse;
    else if (type == "silence")
        spec.kind = Kind::Silence;
    else if (type == "wav")
        spec.kind = Kind::WavFile;
    else
        return "unknown source type \"" + type + "\"";

    spec.frequencyHz = (double) json.getProperty ("frequency", spec.kind == Kind::Pulse ? 2.0 : 1000.0);
    spec.levelDb = (double) json.getProperty ("levelDb", -12.0);
    if (! std::isfinite (spec.frequencyHz) || spec.frequencyHz <= 0.0 || ! std::isfinite (spec.levelDb))
        return "source frequency must be positive and levelDb finite";

    if (spec.kind == Kind::WavFile)
    {
        const auto path = json["path"].toString();
        if (path.isEmpty())
            return "a wav source needs a path";
        spec.file = baseFolder.getChildFile (path);
    }

    if (json.hasProperty ("afterEnd"))
    {
        const auto& afterEnd = json["afterEnd"];
        const auto text = afterEnd.isString() ? afterEnd.toString() : juce::String();
        if (text == "loop")
            spec.afterEnd = AfterEnd::Loop;
        else if (text == "silence")
            spec.afterEnd = AfterEnd::Silence;
        else if (text == "stop")
            spec.afterEnd = AfterEnd::Stop;
        else
            return "source \"afterEnd\" must be \"loop\", \"silence\" or \"stop\", not " + juce::JSON::toString (afterEnd, true);
    }

    out = spec;
    return {};
}

juce::String SignalSource::prepare (const SignalSpec& newSpec, double newSampleRate, int channels)
{
    spec = newSpec;
    sampleRate = newSampleRate;
    phase = 0.0;
    position = 0;
    gain = juce::Decibels::decibelsToGain ((float) spec.levelDb, -200.0f);

    if (spec.kind != SignalSpec::Kind::WavFile)
        return {};

    auto stream = spec.file.createInputStream();
    if (stream == nullptr)
        return "cannot read the WAV file " + spec.file.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return "cannot read the WAV file " + spec.file.getFullPathName();
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) sampleRate * 3600)
        return "the WAV file " + spec.file.getFullPathName() + " is empty or longer than an hour";

    file.setSize (juce::jmax (1, channels), (int) reader->lengthInSamples);
    reader->read (&file, 0, (int) reader->lengthInSamples, 0, true, channels > 1);
    // A mono file feeds every channel.
    for (int c = (int) reader->numChannels; c < file.getNumChannels(); ++c)
        file.copyFrom (c, 0, file, 0, 0, file.getNumSamples());
    return {};
}

int SignalSource::available (int numSamples) const noexcept
{
    if (spec.kind != SignalSpec::Kind::WavFile || spec.afterEnd != SignalSpec::AfterEnd::Stop)
        return numSamples;
    return (int) juce::jlimit<juce::int64> (0, numSamples, file.getNumSamples() - position);
}

void SignalSource::nextBlock (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto channels = buffer.getNumChannels();
    if (channels == 0)
        return;

    auto* first = buffer.getWritePointer (0);
    switch (spec.kind)
    {
        case SignalSpec::Kind::Silence:
            juce::FloatVectorOperations::clear (first, numSamples);
            break;

        case SignalSpec::Kind::Sine:
        {
            const auto increment = juce::MathConstants<double>::twoPi * spec.frequencyHz / sampleRate;
            for (int i = 0; i < numSamples; ++i)
            {
                first[i] = gain * (float) std::sin (phase);
                phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
            }
            break;
        }

        case SignalSpec::Kind::Noise:
            for (int i = 0; i < numSamples; ++i)
                first[i] = gain * (random.nextFloat() * 2.0f - 1.0f);
            break;

        case SignalSpec::Kind::Pulse:
        {
            const auto period = juce::jmax<juce::int64> (1, (juce::int64) std::llround (sampleRate / spec.frequencyHz));
            for (int i = 0; i < numSamples; ++i)
                first[i] = (position + i) % period == 0 ? gain : 0.0f;
            break;
        }

        case SignalSpec::Kind::WavFile:
        {
            const auto length = (juce::int64) file.getNumSamples();
            const auto loops = spec.afterEnd == SignalSpec::AfterEnd::Loop;
            for (int c = 0; c < channels; ++c)
            {
                auto* out = buffer.getWritePointer (c);
                const auto* in = file.getReadPointer (juce::jmin (c, file.getNumChannels() - 1));
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto at = position + i;
                    out[i] = loops ? in[at % length] : (at < length ? in[at] : 0.0f);
                }
            }
            position += numSamples;
            return;
        }
    }

    for (int c = 1; c < channels; ++c)
        buffer.copyFrom (c, 0, first, numSamples);
    position += numSamples;
}

} // namespace mxo::host

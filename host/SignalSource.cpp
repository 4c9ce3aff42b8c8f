/*
 * Turns a track's JSON description into a SignalSpec and then plays it as audio. fromVar validates
 * the keys, check judges a WAV file by its header alone, and prepare loads and resamples the file
 * into memory, so that nextBlock only computes or copies samples. position ties the blocks
 * together: nextBlock advances it, available reads it. prepare must have succeeded before the
 * first nextBlock, and available is asked before the block it is about.
 */
#include "SignalSource.h"

#include "SessionJson.h"
#include "WavHeader.h"

namespace mxo::host
{

juce::String SignalSpec::fromVar (const juce::var& json, const juce::File& baseFolder, SignalSpec& out, const juce::String& path)
{
    using namespace sessionJson;
    if (json.getDynamicObject() == nullptr)
        return path + ": must be an object, not " + shown (json);

    // Filled apart from out, which stays untouched when a key is refused.
    SignalSpec spec;
    const auto types = { std::pair { "sine", Kind::Sine }, std::pair { "noise", Kind::Noise }, std::pair { "pulse", Kind::Pulse },
                         std::pair { "silence", Kind::Silence }, std::pair { "wav", Kind::WavFile } };
    if (const auto error = readChoice (json, path, "type", "source \"type\"", types, spec.kind); error.isNotEmpty())
        return error;
    const auto type = json.getProperty ("type", "sine").toString();

    // A key another type reads would be ignored here, as a mistyped one would.
    if (const auto error = checkKeys (json, path, keysOf ("source", type), "a " + type + " source"); error.isNotEmpty())
        return error;

    // The default depends on the kind: a pulse source without a frequency ticks twice a second,
    // every 24000 samples at 48000 Hz.
    spec.frequencyHz = spec.kind == Kind::Pulse ? 2.0 : 1000.0;
    const auto positive = [] (double v) { return v > 0.0; };
    if (const auto error = readNumber (json, path, "frequency", positive, "above 0", spec.frequencyHz); error.isNotEmpty())
        return error;
    // The lower bound is also the floor prepare hands to decibelsToGain, so exactly -200 dB
    // becomes a gain of 0.
    const auto level = [] (double v) { return v >= -200.0 && v <= 24.0; };
    if (const auto error = readNumber (json, path, "levelDb", level, "-200 to 24 dBFS", spec.levelDb); error.isNotEmpty())
        return error;

    if (spec.kind == Kind::WavFile)
    {
        juce::String file;
        if (const auto error = readText (json, path, "path", true, file); error.isNotEmpty())
            return error;
        spec.file = baseFolder.getChildFile (file);

        const auto endings = { std::pair { "loop", AfterEnd::Loop }, std::pair { "silence", AfterEnd::Silence },
                               std::pair { "stop", AfterEnd::Stop } };
        if (const auto error = readChoice (json, path, "afterEnd", "source \"afterEnd\"", endings, spec.afterEnd); error.isNotEmpty())
            return error;
        if (const auto error = readBool (json, path, "resample", spec.resample); error.isNotEmpty())
            return error;
    }

    out = spec;
    return {};
}

juce::String SignalSource::check (const SignalSpec& spec, double sampleRate, WavHeader* headerOut)
{
    if (spec.kind != SignalSpec::Kind::WavFile)
        return {};

    WavHeader header;
    if (const auto error = WavHeader::read (spec.file, header); error.isNotEmpty())
        return error;
    const auto name = spec.file.getFullPathName();
    if (header.sampleRate != sampleRate && ! spec.resample)
        return "the WAV file " + name + " is at " + juce::String (header.sampleRate) + " Hz, the session at "
               + juce::String (sampleRate) + " Hz (a source with \"resample\": true plays it resampled)";

    // The length in session samples, rounded up: 44100 frames at 44100 Hz last 48000 samples in a
    // 48000 Hz session, where the limit is 172800000.
    const auto length = std::ceil ((double) header.frames * sampleRate / header.sampleRate);
    if (header.frames <= 0 || length > sampleRate * 3600.0)
        return "the WAV file " + name + " is empty or longer than an hour";

    if (headerOut != nullptr)
        *headerOut = header;
    return {};
}

juce::String SignalSource::prepare (const SignalSpec& newSpec, double newSampleRate, int channels)
{
    // Playback starts over from the first sample. random is left alone, so a second prepare
    // continues the noise sequence instead of repeating it.
    spec = newSpec;
    sampleRate = newSampleRate;
    phase = 0.0;
    position = 0;
    gain = juce::Decibels::decibelsToGain ((float) spec.levelDb, -200.0f);

    if (spec.kind != SignalSpec::Kind::WavFile)
        return {};

    // JUCE's reader believes the header: it is checked against the file first.
    WavHeader header;
    if (const auto error = check (spec, sampleRate, &header); error.isNotEmpty())
        return error;
    const auto name = spec.file.getFullPathName();
    const auto ratio = header.sampleRate / sampleRate; // the file's samples per session sample
    const auto length = (juce::int64) std::ceil ((double) header.frames / ratio);

    auto stream = spec.file.createInputStream();
    if (stream == nullptr)
        return "cannot read the WAV file " + name;
    juce::WavAudioFormat wav;
    // createReaderFor takes over the stream, and its true deletes it when no reader can be made,
    // hence the release.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr || reader->lengthInSamples != header.frames || (int) reader->numChannels != header.channels)
        return "cannot read the WAV file " + name;

    juce::AudioBuffer<float> read (juce::jmax (1, channels), (int) header.frames);
    // A one-channel track gets the file's left channel alone, not a mix. Channels the file lacks
    // are filled from channel 0 below: a stereo file on four channels leaves 2 and 3 as copies of
    // 0.
    reader->read (&read, 0, (int) header.frames, 0, true, channels > 1);
    // A mono file feeds every channel.
    for (int c = (int) reader->numChannels; c < read.getNumChannels(); ++c)
        read.copyFrom (c, 0, read, 0, 0, read.getNumSamples());

    // Done before resampling, so that the sample index in the message is the file's own and
    // interpolation does not spread a bad value to its neighbours.
    for (int c = 0; c < read.getNumChannels(); ++c)
        for (int i = 0; i < read.getNumSamples(); ++i)
            if (! std::isfinite (read.getSample (c, i)))
                return "the WAV file " + name + " holds a non-finite sample (channel " + juce::String (c + 1) + ", sample "
                       + juce::String (i) + ")";

    if (ratio == 1.0)
    {
        file = std::move (read);
        return {};
    }

    // Resampled once up front, each channel on its own; Lagrange interpolation delays the file by
    // two of its samples, nothing a level measurement notices.
    file.setSize (read.getNumChannels(), (int) length);
    for (int c = 0; c < read.getNumChannels(); ++c)
    {
        // The interpolator remembers past input, so a shared one would start a channel with the
        // previous channel's tail. The closing 0 makes it read zeros past the input's end instead
        // of wrapping.
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, read.getReadPointer (c), file.getWritePointer (c), (int) length, read.getNumSamples(), 0);
    }
    return {};
}

int SignalSource::available (int numSamples) const noexcept
{
    if (spec.kind != SignalSpec::Kind::WavFile || spec.afterEnd != SignalSpec::AfterEnd::Stop)
        return numSamples;
    // With 1000 samples loaded, position 900 and 256 asked, 100 are left; past the end the
    // difference is negative and is clamped to 0.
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
                // Kept across blocks so the wave has no jump at their borders; wrapping keeps it
                // small, as a growing phase would lose precision.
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
            // A whole number of samples, so 7 Hz at 48000 Hz ticks every 6857. The floor of 1
            // keeps the modulo off zero when the frequency is more than twice the sample rate.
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
                    // check refuses files without frames, so length is at least 1 for the modulo.
                    // With 1000 samples, 2300 reads 300 when looping and gives 0 otherwise, for
                    // Stop as for Silence.
                    out[i] = loops ? in[at % length] : (at < length ? in[at] : 0.0f);
                }
            }
            // Returns on its own, since the copy below, meant for the generated kinds, would
            // overwrite the other channels with the first.
            position += numSamples;
            return;
        }
    }

    for (int c = 1; c < channels; ++c)
        buffer.copyFrom (c, 0, first, numSamples);
    position += numSamples;
}

} // namespace mxo::host

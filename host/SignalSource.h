#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

namespace mxo::host
{

/** What feeds one track: a generated signal or a WAV file. */
struct SignalSpec
{
    enum class Kind
    {
        Silence,
        Sine,
        Noise,
        Pulse,
        WavFile
    };

    Kind kind = Kind::Sine;
    double frequencyHz = 1000.0; // sine frequency, or pulses per second
    double levelDb = -12.0;      // sine peak, noise and pulse peak level in dBFS
    juce::File file;             // WAV file, looped

    /** Reads {"type": "sine"|"noise"|"pulse"|"silence"|"wav", "frequency", "levelDb", "path"};
        a relative path is taken from baseFolder. Returns an error text, empty on success. */
    static juce::String fromVar (const juce::var& json, const juce::File& baseFolder, SignalSpec& out);
};

/** Generates or plays one track's input, block by block. Everything is prepared up front:
    nextBlock runs on the audio thread without allocating. */
class SignalSource
{
public:
    /** Prepares the source; fails (error text) when a WAV file cannot be read. */
    juce::String prepare (const SignalSpec& spec, double sampleRate, int channels);

    /** Writes the next samples into every channel of the buffer. */
    void nextBlock (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

private:
    SignalSpec spec;
    double sampleRate = 48000.0;
    double phase = 0.0;
    juce::int64 position = 0;
    float gain = 0.25f;
    juce::Random random { 0x4d584f };
    juce::AudioBuffer<float> file; // whole WAV file, looped
};

} // namespace mxo::host

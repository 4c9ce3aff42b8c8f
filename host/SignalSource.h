#pragma once

#include "WavHeader.h"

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

    /** What a WAV file's track gets once the file has played: the file again, silence, or
        nothing (the track is no longer processed). */
    enum class AfterEnd
    {
        Loop,
        Silence,
        Stop
    };

    Kind kind = Kind::Sine;
    double frequencyHz = 1000.0; // sine frequency, or pulses per second
    double levelDb = -12.0;      // sine peak, noise and pulse peak level in dBFS
    juce::File file;             // WAV file
    AfterEnd afterEnd = AfterEnd::Loop;
    bool resample = false;       // a WAV file at another rate than the session's is resampled, else refused

    /** Reads {"type": "sine"|"noise"|"pulse"|"silence"|"wav", "frequency", "levelDb", "path",
        "afterEnd": "loop"|"silence"|"stop", "resample": bool}, each key only for the types it
        applies to; a relative path is taken from baseFolder. Returns an error text naming the
        key at fault after path (e.g. "tracks[0].source"), empty on success. */
    static juce::String fromVar (const juce::var& json, const juce::File& baseFolder, SignalSpec& out,
                                 const juce::String& path = "source");
};

/** Generates or plays one track's input, block by block. Everything is prepared up front:
    nextBlock runs on the audio thread without allocating. */
class SignalSource
{
public:
    /** Checks a WAV file source without reading its samples: its header against the file, its
        rate against sampleRate unless the source asks to be resampled, its length. Returns an error
        text, empty on success (and for the other kinds); header, when given, gets the header. */
    static juce::String check (const SignalSpec& spec, double sampleRate, WavHeader* header = nullptr);

    /** Prepares the source; fails (error text) when check fails, a WAV file cannot be read or it
        holds non-finite samples. */
    juce::String prepare (const SignalSpec& spec, double sampleRate, int channels);

    /** How many of the next numSamples samples the source still feeds: all of them, except
        for a file that stops at its end. */
    int available (int numSamples) const noexcept;

    /** Writes the next samples into every channel of the buffer. */
    void nextBlock (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

private:
    SignalSpec spec;
    double sampleRate = 48000.0;
    double phase = 0.0;
    juce::int64 position = 0;
    float gain = 0.25f;
    juce::Random random { 0x4d584f };
    juce::AudioBuffer<float> file; // the whole WAV file
};

} // namespace mxo::host

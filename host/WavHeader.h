#pragma once

#include <juce_core/juce_core.h>

namespace mxo::host
{

/** What a WAV file's header says, read and checked against the file itself before JUCE's reader
    sees the file: that reader trusts the header, and a header claiming 65,535 channels or a data
    chunk far beyond the file's end keeps it busy for as long as the header says. */
struct WavHeader
{
    static constexpr int maxChannels = 64;

    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::int64 frames = 0; // whole frames in the data chunk

    /** Reads a RIFF WAVE file's chunks: a sane "fmt " chunk (PCM of 8 to 32 bits or float of 32
        or 64, 1 to maxChannels channels, a block align that fits them) before one "data" chunk,
        every chunk within the file. Returns an error text naming the file and what is wrong,
        empty on success. */
    static juce::String read (const juce::File& file, WavHeader& out);
};

} // namespace mxo::host

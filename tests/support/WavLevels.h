#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace mxo::test
{

/** The RMS level in dBFS of the first channel between two sample positions; -200 for none. */
inline double windowRmsDb (const juce::AudioBuffer<float>& audio, juce::int64 from, juce::int64 to)
{
    to = juce::jmin (to, (juce::int64) audio.getNumSamples());
    if (from < 0 || to <= from)
        return -200.0;
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) audio.getSample (0, (int) i) * (double) audio.getSample (0, (int) i);
    return 10.0 * std::log10 (juce::jmax (1.0e-20, sum / (double) (to - from)));
}

/** A WAV file's samples; empty when it cannot be read. */
inline juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    }
    return audio;
}

} // namespace mxo::test

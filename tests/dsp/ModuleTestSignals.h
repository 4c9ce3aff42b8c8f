#pragma once

// Signals and measurements shared by the tests of the chain's modules (compressor, transient
// shaper, saturator, stereo width): all of them process channel pointers in sub-blocks.
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

namespace mxo::test
{

/** A common rate and an odd one, so that nothing depends on round sample counts. */
inline constexpr std::array<double, 2> sampleRates { 48000.0, 69313.0 };

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }
inline float fromDb (double decibels) { return (float) std::pow (10.0, decibels / 20.0); }

/** floor (seconds x rate): the length of a ramp in samples. */
inline int rampSamples (double seconds, double sampleRate) { return (int) std::floor (seconds * sampleRate); }

/** A buffer whose sample i of channel ch is generator (ch, i). */
inline juce::AudioBuffer<float> makeBuffer (int channels, int samples, const std::function<float (int, int)>& generator)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, generator (ch, i));
    return buffer;
}

inline juce::AudioBuffer<float> makeConstant (int channels, int samples, float value)
{
    return makeBuffer (channels, samples, [=] (int, int) { return value; });
}

inline juce::AudioBuffer<float> makeSine (int channels, int samples, double frequency, double sampleRate, float amplitude)
{
    return makeBuffer (channels, samples, [=] (int, int i) {
        return amplitude * (float) std::sin (2.0 * std::numbers::pi * frequency * i / sampleRate);
    });
}

/** Loud and unlike on each side: 997 Hz on the left, 1301 Hz on the right. */
inline juce::AudioBuffer<float> makeTwoTones (int samples, double sampleRate, float amplitude)
{
    return makeBuffer (2, samples, [=] (int ch, int i) {
        return amplitude * (float) std::sin (2.0 * std::numbers::pi * (ch == 0 ? 997.0 : 1301.0) * i / sampleRate);
    });
}

/** Runs module.process over samples [start, start + length) of the buffer in sub-blocks. */
template <typename Module>
void processInBlocks (Module& module, juce::AudioBuffer<float>& buffer, int blockSize = 64, int start = 0, int length = -1)
{
    if (length < 0)
        length = buffer.getNumSamples() - start;

    std::vector<float*> pointers ((size_t) buffer.getNumChannels());
    for (int done = 0; done < length; done += blockSize)
    {
        const auto n = std::min (blockSize, length - done);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            pointers[(size_t) ch] = buffer.getWritePointer (ch, start + done);
        module.process (pointers.data(), buffer.getNumChannels(), n);
    }
}

/** Amplitude of the component at `frequency` in samples [start, start + length), by projection
    onto a sine and a cosine over the whole number of periods that fits. */
inline double amplitudeAt (const float* signal, int start, int length, double frequency, double sampleRate)
{
    const auto periods = std::floor (length * frequency / sampleRate);
    const auto n = (int) std::lround (periods * sampleRate / frequency);
    double inPhase = 0.0, quadrature = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const auto phase = 2.0 * std::numbers::pi * frequency * (start + i) / sampleRate;
        inPhase += signal[start + i] * std::sin (phase);
        quadrature += signal[start + i] * std::cos (phase);
    }
    return 2.0 * std::sqrt (inPhase * inPhase + quadrature * quadrature) / n;
}

/** The first `channels` channels of a and b (all of a's when negative) hold the same bits: unlike
    comparing values, 0 and -0 differ and so do two NaNs of different payloads. */
inline bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels = -1)
{
    if (channels < 0)
        channels = a.getNumChannels();
    for (int ch = 0; ch < channels; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** Number of samples, over every channel from `start` on, in which a and b differ. */
inline int countDifferences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start = 0)
{
    int differences = 0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = start; i < a.getNumSamples(); ++i)
            differences += a.getSample (ch, i) != b.getSample (ch, i) ? 1 : 0;
    return differences;
}

} // namespace mxo::test

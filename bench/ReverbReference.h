#pragma once

// What the reverb and chain benchmarks share: stereo noise of one iteration's length, the
// real-time counter, and JUCE's Freeverb-style juce::dsp::Reverb as the reference run.
#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

namespace mxo::bench
{

constexpr double sampleRate = 48000.0;
constexpr int samplesPerIteration = 8192;

inline juce::AudioBuffer<float> stereoNoise (juce::int64 seed)
{
    juce::AudioBuffer<float> buffer (2, samplesPerIteration);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samplesPerIteration; ++i)
            buffer.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

/** "xRealTime": seconds of audio processed per second of CPU. */
inline void reportRealTime (benchmark::State& state)
{
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * samplesPerIteration / sampleRate,
                                                      benchmark::Counter::kIsRate);
}

/** juce::dsp::Reverb in 512-sample blocks; room size 0.9 (comb feedback 0.952: 3.6 to 5.2 s to
    fall by 60 dB, near a 4 s decay) with the given wet level. */
inline void runJuceReverb (benchmark::State& state, float wetLevel, juce::int64 seed)
{
    constexpr int blockSize = 512;
    juce::dsp::Reverb reverb;
    reverb.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    juce::dsp::Reverb::Parameters parameters;
    parameters.roomSize = 0.9f;
    parameters.wetLevel = wetLevel;
    parameters.dryLevel = 1.0f - wetLevel;
    reverb.setParameters (parameters);

    const auto input = stereoNoise (seed);
    juce::AudioBuffer<float> buffer (2, samplesPerIteration);
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (buffer);
        for (int start = 0; start < samplesPerIteration; start += blockSize)
        {
            auto sub = block.getSubBlock ((size_t) start, (size_t) blockSize);
            reverb.process (juce::dsp::ProcessContextReplacing<float> (sub));
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTime (state);
}

} // namespace mxo::bench

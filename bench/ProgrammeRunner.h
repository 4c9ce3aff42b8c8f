#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

namespace mxo::bench
{

/** Copies the next block of the programme and hands it to `process`, so that every iteration
    sees the same audio rather than its own output again; reports "xRealTime", the seconds of
    audio processed per second. */
template <typename Process>
void runOnProgramme (benchmark::State& state, const juce::AudioBuffer<float>& source, int blockSize, double sampleRate,
                     Process&& process)
{
    const auto channels = source.getNumChannels();
    juce::AudioBuffer<float> block (channels, blockSize);
    int position = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, source, ch, position, blockSize);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
        position = (position + blockSize) % source.getNumSamples();
    }
    state.counters["xRealTime"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace mxo::bench

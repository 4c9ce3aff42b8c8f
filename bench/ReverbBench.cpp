// The feedback-delay-network reverb at 4 s decay on stereo 48 kHz noise, in 64- and 512-sample
// blocks, against JUCE's Freeverb-style juce::dsp::Reverb on the same audio. Every run processes
// the same 8192 samples per iteration, so the ratios compare equal work; "xRealTime" is the
// seconds of audio processed per second of CPU.
#include <mxo_dsp/FdnReverb.h>

#include "ReverbReference.h"

namespace
{
using namespace mxo::bench;

void Reverb_Fdn (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    mxo::ReverbSettings settings;
    settings.enabled = true;
    settings.decayS = 4.0f;
    settings.mixPct = 30.0f;

    mxo::FdnReverb reverb;
    reverb.prepare (sampleRate, 2);
    reverb.setTarget (settings);
    reverb.reset();

    const auto input = stereoNoise (3);
    juce::AudioBuffer<float> buffer (2, samplesPerIteration);
    const juce::ScopedNoDenormals noDenormals; // as the processor runs every block
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        for (int start = 0; start < samplesPerIteration; start += blockSize)
        {
            float* channels[] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
            reverb.process (channels, 2, std::min (blockSize, samplesPerIteration - start));
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTime (state);
}

void Reverb_Reference (benchmark::State& state)
{
    runJuceReverb (state, 0.3f, 3);
}
} // namespace

BENCHMARK (Reverb_Reference)->Name ("Reverb/Reference");
BENCHMARK (Reverb_Fdn)->Name ("Reverb/Fdn")->Arg (64)->Arg (512);

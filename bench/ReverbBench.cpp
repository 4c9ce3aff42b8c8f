// The feedback-delay-network reverb at 4 s decay on stereo 48 kHz noise, in 64- and 512-sample
// blocks, against JUCE's Freeverb-style juce::dsp::Reverb on the same audio. Every run processes
// the same 8192 samples per iteration, so the ratios compare equal work; "xRealTime" is the
// seconds of audio processed per second of CPU.
#include <mxo_dsp/FdnReverb.h>

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int samplesPerIteration = 8192;

juce::AudioBuffer<float> noise()
{
    juce::AudioBuffer<float> buffer (2, samplesPerIteration);
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samplesPerIteration; ++i)
            buffer.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

void reportRealTime (benchmark::State& state)
{
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * samplesPerIteration / sampleRate,
                                                      benchmark::Counter::kIsRate);
}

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

    const auto input = noise();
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
    constexpr int blockSize = 512;
    juce::dsp::Reverb reverb;
    reverb.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    juce::dsp::Reverb::Parameters parameters;
    parameters.roomSize = 0.9f; // comb feedback 0.952: 3.6 to 5.2 s to fall by 60 dB, near our 4 s
    parameters.wetLevel = 0.3f;
    parameters.dryLevel = 0.7f;
    reverb.setParameters (parameters);

    const auto input = noise();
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
} // namespace

BENCHMARK (Reverb_Reference)->Name ("Reverb/Reference");
BENCHMARK (Reverb_Fdn)->Name ("Reverb/Fdn")->Arg (64)->Arg (512);

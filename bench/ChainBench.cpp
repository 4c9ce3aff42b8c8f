// The whole chain with every module on (eight bands of which two are dynamic bells, compressor,
// transient shaper, saturator, width with mono-below, reverb at 4 s) on stereo 48 kHz noise, in
// 64- and 512-sample blocks, with JUCE's juce::dsp::Reverb on the same audio as the reference of
// this run. "xRealTime" is the seconds of audio processed per second of one core.
#include <mxo_dsp/FenloChain.h>

#include "ReverbReference.h"

namespace
{
using namespace mxo::bench;

mxo::ChainSettings everythingOn()
{
    using mxo::BandType;
    mxo::ChainSettings s;
    const struct { BandType type; float freq, gain, q; int slope; bool dynamic; } bands[] = {
        { BandType::HighPass, 40.0f, 0.0f, 0.71f, 24, false }, { BandType::LowShelf, 120.0f, 2.0f, 0.71f, 12, false },
        { BandType::Bell, 300.0f, -3.0f, 1.2f, 12, true },     { BandType::Bell, 800.0f, 1.5f, 1.0f, 12, false },
        { BandType::Bell, 2500.0f, -4.0f, 2.0f, 12, true },    { BandType::Bell, 5000.0f, 2.0f, 0.8f, 12, false },
        { BandType::HighShelf, 10000.0f, 1.5f, 0.71f, 12, false }, { BandType::LowPass, 18000.0f, 0.0f, 0.71f, 12, false },
    };
    for (size_t b = 0; b < 8; ++b)
    {
        auto& band = s.bands[b];
        band.type = bands[b].type;
        band.freqHz = bands[b].freq;
        band.gainDb = bands[b].gain;
        band.q = bands[b].q;
        band.slopeDbOct = bands[b].slope;
        band.dynamic = bands[b].dynamic;
        band.thresholdDb = -30.0f;
    }
    s.compressor.enabled = true;
    s.compressor.thresholdDb = -24.0f;
    s.compressor.ratio = 4.0f;
    s.transient.enabled = true;
    s.transient.attackPct = 30.0f;
    s.transient.sustainPct = -20.0f;
    s.saturation.enabled = true;
    s.saturation.driveDb = 12.0f;
    s.width.enabled = true;
    s.width.widthPct = 130.0f;
    s.width.monoBelowHz = 120.0f;
    s.reverb.enabled = true;
    s.reverb.decayS = 4.0f;
    s.reverb.mixPct = 20.0f;
    return s.sanitised();
}

void Chain_Everything (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    mxo::FenloChain chain;
    chain.prepare (sampleRate, 2, blockSize);
    chain.setTarget (everythingOn());

    const auto input = stereoNoise (5);
    juce::AudioBuffer<float> buffer (2, samplesPerIteration);
    const juce::ScopedNoDenormals noDenormals; // as the processor runs every block
    // Settle the glides and fades before measuring.
    for (int i = 0; i < 8; ++i)
        for (int start = 0; start < samplesPerIteration; start += blockSize)
        {
            buffer.makeCopyOf (input, true);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, blockSize);
            chain.process (block);
        }

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        for (int start = 0; start < samplesPerIteration; start += blockSize)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, blockSize);
            chain.process (block);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTime (state);
}

void Chain_Reference (benchmark::State& state)
{
    runJuceReverb (state, 0.2f, 5);
}
} // namespace

BENCHMARK (Chain_Reference)->Name ("Chain/Reference");
BENCHMARK (Chain_Everything)->Name ("Chain/Everything")->Arg (64)->Arg (512);

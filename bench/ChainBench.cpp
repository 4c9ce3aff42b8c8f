// The whole chain with every module on (eight bands of which two are dynamic bells, compressor,
// transient shaper, saturator, width with mono-below, reverb at 4 s) on stereo 48 kHz noise, in
// 64- and 512-sample blocks. The reference of this run is the nearest chain JUCE's own modules
// make, in 512-sample blocks on the same audio: the same equaliser sections in
// juce::dsp::IIR::Filter, juce::dsp::Compressor, a tanh juce::dsp::WaveShaper between the drive
// and its inverse, and juce::dsp::Reverb. "xRealTime" is the seconds of audio processed per
// second of one core.
#include <mxo_dsp/BandDesign.h>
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
    constexpr int blockSize = 512;
    const auto settings = everythingOn();
    const juce::dsp::ProcessSpec stereo { sampleRate, (juce::uint32) blockSize, 2 };
    const juce::dsp::ProcessSpec mono { sampleRate, (juce::uint32) blockSize, 1 };

    using Filter = juce::dsp::IIR::Filter<float>;
    std::vector<std::array<Filter, 2>> sections;
    for (const auto& band : settings.bands)
    {
        const auto design = mxo::designBand (band, sampleRate);
        for (int k = 0; k < design.count; ++k)
        {
            const auto& c = design.sections[(size_t) k];
            auto coefficients = juce::dsp::IIR::Coefficients<float>::Ptr (new juce::dsp::IIR::Coefficients<float> (
                (float) c.b0, (float) c.b1, (float) c.b2, 1.0f, (float) c.a1, (float) c.a2));
            for (auto& filter : sections.emplace_back())
            {
                filter.coefficients = coefficients;
                filter.prepare (mono);
            }
        }
    }

    juce::dsp::Compressor<float> compressor;
    compressor.prepare (stereo);
    compressor.setThreshold (settings.compressor.thresholdDb);
    compressor.setRatio (settings.compressor.ratio);
    compressor.setAttack (settings.compressor.attackMs);
    compressor.setRelease (settings.compressor.releaseMs);

    juce::dsp::ProcessorChain<juce::dsp::Gain<float>, juce::dsp::WaveShaper<float>, juce::dsp::Gain<float>, juce::dsp::Reverb> tail;
    tail.get<0>().setGainDecibels (settings.saturation.driveDb);
    tail.get<1>().functionToUse = [] (float x) { return std::tanh (x); };
    tail.get<2>().setGainDecibels (-settings.saturation.driveDb);
    juce::dsp::Reverb::Parameters reverb;
    reverb.roomSize = 0.9f; // near a 4 s decay, as in the reverb bench
    reverb.wetLevel = settings.reverb.mixPct / 100.0f;
    reverb.dryLevel = 1.0f - reverb.wetLevel;
    tail.get<3>().setParameters (reverb);
    tail.prepare (stereo);

    const auto input = stereoNoise (5);
    juce::AudioBuffer<float> buffer (2, samplesPerIteration);
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> whole (buffer);
        for (int start = 0; start < samplesPerIteration; start += blockSize)
        {
            auto block = whole.getSubBlock ((size_t) start, (size_t) blockSize);
            for (auto& perChannel : sections)
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    auto channel = block.getSingleChannelBlock (ch);
                    perChannel[ch].process (juce::dsp::ProcessContextReplacing<float> (channel));
                }
            const juce::dsp::ProcessContextReplacing<float> context (block);
            compressor.process (context);
            tail.process (context);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealTime (state);
}

void Chain_JuceReverb (benchmark::State& state)
{
    runJuceReverb (state, 0.2f, 5);
}
} // namespace

BENCHMARK (Chain_Reference)->Name ("Chain/Reference");
BENCHMARK (Chain_JuceReverb)->Name ("Chain/JuceReverbAlone");
BENCHMARK (Chain_Everything)->Name ("Chain/Everything")->Arg (64)->Arg (512);

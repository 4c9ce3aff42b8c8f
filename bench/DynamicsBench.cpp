// The compressor, transient shaper, saturator and stereo width, each on stereo 48 kHz audio in
// 512-sample blocks, against JUCE's own compressor on the same audio; the saturator also against
// JUCE's wave shaper with tanh, the plainest saturation there is. Each run also reports its
// multiple of real time (seconds of audio processed per second), "xRealTime".
#include <mxo_dsp/Compressor.h>
#include <mxo_dsp/Saturator.h>
#include <mxo_dsp/StereoWidth.h>
#include <mxo_dsp/TransientShaper.h>

#include "ProgrammeRunner.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <numbers>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr int programmeBlocks = 188; // about 2 s

// Drum-like hits every 250 ms over a two-note chord, panned apart: every module has work to do
// (the compressor reduces, the shaper sees attacks, the width sees a side signal).
juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> buffer (numChannels, programmeBlocks * blockSize);
    const auto period = (int) (0.25 * sampleRate);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = i / sampleRate;
        const auto hitTime = (i % period) / sampleRate;
        const auto hit = 0.7 * std::exp (-hitTime / 0.05) * std::sin (2.0 * std::numbers::pi * 90.0 * hitTime);
        const auto low = 0.2 * std::sin (2.0 * std::numbers::pi * 220.0 * t);
        const auto high = 0.15 * std::sin (2.0 * std::numbers::pi * 1318.5 * t);
        buffer.setSample (0, i, (float) (hit + low + 0.5 * high));
        buffer.setSample (1, i, (float) (hit + 0.5 * low + high));
    }
    return buffer;
}

template <typename Process>
void runOnProgramme (benchmark::State& state, Process&& process)
{
    const auto source = programme();
    mxo::bench::runOnProgramme (state, source, blockSize, sampleRate, std::forward<Process> (process));
}

template <typename Module, typename Settings>
void runModule (benchmark::State& state, const Settings& settings)
{
    Module module;
    module.setTarget (settings);
    module.prepare (sampleRate, numChannels);
    runOnProgramme (state, [&] (juce::AudioBuffer<float>& block) {
        module.process (block.getArrayOfWritePointers(), numChannels, blockSize);
    });
}

void Dynamics_Reference (benchmark::State& state)
{
    juce::dsp::Compressor<float> compressor;
    compressor.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    compressor.setThreshold (-24.0f);
    compressor.setRatio (4.0f);
    compressor.setAttack (10.0f);
    compressor.setRelease (120.0f);
    runOnProgramme (state, [&] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> audio (block);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (audio));
    });
}

void Dynamics_Compressor (benchmark::State& state)
{
    runModule<mxo::Compressor> (state, mxo::CompressorSettings { true, -24.0f, 4.0f, 10.0f, 120.0f, 6.0f, 6.0f, 100.0f, mxo::Owner::Ai });
}

void Dynamics_TransientShaper (benchmark::State& state)
{
    runModule<mxo::TransientShaper> (state, mxo::TransientSettings { true, 50.0f, -30.0f, mxo::Owner::Ai });
}

void Dynamics_Saturator (benchmark::State& state)
{
    runModule<mxo::Saturator> (state, mxo::SaturationSettings { true, mxo::SaturationCharacter::Tape, 12.0f, 20.0f, 100.0f, mxo::Owner::Ai });
}

// A tanh wave shaper between the same drive up and down, as JUCE's processor chain would run it.
void Saturation_Reference (benchmark::State& state)
{
    juce::dsp::ProcessorChain<juce::dsp::Gain<float>, juce::dsp::WaveShaper<float>, juce::dsp::Gain<float>> shaper;
    shaper.get<0>().setGainDecibels (12.0f);
    shaper.get<1>().functionToUse = [] (float x) { return std::tanh (x); };
    shaper.get<2>().setGainDecibels (-12.0f);
    shaper.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    runOnProgramme (state, [&] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> audio (block);
        shaper.process (juce::dsp::ProcessContextReplacing<float> (audio));
    });
}

void Saturation_Saturator (benchmark::State& state)
{
    runModule<mxo::Saturator> (state, mxo::SaturationSettings { true, mxo::SaturationCharacter::Tape, 12.0f, 20.0f, 100.0f, mxo::Owner::Ai });
}

void Dynamics_StereoWidth (benchmark::State& state)
{
    runModule<mxo::StereoWidth> (state, mxo::WidthSettings { true, 130.0f, 120.0f, mxo::Owner::Ai });
}
} // namespace

BENCHMARK (Dynamics_Reference)->Name ("Dynamics/Reference");
BENCHMARK (Dynamics_Compressor)->Name ("Dynamics/Compressor");
BENCHMARK (Dynamics_TransientShaper)->Name ("Dynamics/TransientShaper");
BENCHMARK (Dynamics_Saturator)->Name ("Dynamics/Saturator");
BENCHMARK (Dynamics_StereoWidth)->Name ("Dynamics/StereoWidth");
BENCHMARK (Saturation_Reference)->Name ("Saturation/Reference");
BENCHMARK (Saturation_Saturator)->Name ("Saturation/Saturator");

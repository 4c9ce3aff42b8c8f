// The eight-band equaliser on stereo 48 kHz audio in 512-sample blocks, every band active (a
// 24 dB/oct high-pass, two shelves, five bells: nine sections), against the same nine sections
// as juce::dsp::IIR::Filter, one per channel, as a JUCE processor chain runs them. A second
// family sets the static equaliser against the same one with all five bells dynamic.
#include <mxo_dsp/FenloEqualiser.h>

#include "ProgrammeRunner.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr int programmeBlocks = 188; // about 2 s

std::array<mxo::EqBand, 8> bands (bool dynamicBells)
{
    const auto make = [] (mxo::BandType type, float freqHz, float gainDb, float q = 1.0f) {
        mxo::EqBand b;
        b.type = type;
        b.freqHz = freqHz;
        b.gainDb = gainDb;
        b.q = q;
        return b;
    };

    std::array<mxo::EqBand, 8> b {
        make (mxo::BandType::HighPass, 40.0f, 0.0f),
        make (mxo::BandType::LowShelf, 120.0f, 3.0f),
        make (mxo::BandType::Bell, 250.0f, -4.0f, 1.5f),
        make (mxo::BandType::Bell, 600.0f, 2.5f, 0.8f),
        make (mxo::BandType::Bell, 1500.0f, -3.0f, 2.0f),
        make (mxo::BandType::Bell, 3500.0f, 4.0f, 1.0f),
        make (mxo::BandType::Bell, 7000.0f, -5.0f, 3.0f),
        make (mxo::BandType::HighShelf, 10000.0f, -2.0f),
    };
    b[0].slopeDbOct = 24;
    for (size_t i = 2; i < 7; ++i)
    {
        b[i].dynamic = dynamicBells;
        b[i].thresholdDb = -30.0f;
    }
    return b;
}

// Tones at the bells' frequencies that swell and fade over half a second, over a little noise:
// the dynamic bells cross their thresholds and are redesigned as a programme makes them.
juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> buffer (numChannels, programmeBlocks * blockSize);
    juce::Random random (17);
    const double tones[] = { 250.0, 600.0, 1500.0, 3500.0, 7000.0 };
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = i / sampleRate;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto x = 0.02 * (random.nextFloat() * 2.0f - 1.0f);
            for (size_t k = 0; k < std::size (tones); ++k)
            {
                const auto swell = 0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * (2.0 + (double) k * 0.3) * t + (double) ch);
                x += 0.12 * swell * std::sin (2.0 * std::numbers::pi * tones[k] * t);
            }
            buffer.setSample (ch, i, (float) x);
        }
    }
    return buffer;
}

template <typename Process>
void runOnProgramme (benchmark::State& state, Process&& process)
{
    const auto source = programme();
    mxo::bench::runOnProgramme (state, source, blockSize, sampleRate, std::forward<Process> (process));
}

void runEqualiser (benchmark::State& state, bool dynamicBells)
{
    mxo::FenloEqualiser equaliser;
    equaliser.prepare (sampleRate, numChannels);
    equaliser.setTarget (bands (dynamicBells));
    equaliser.reset();
    runOnProgramme (state, [&] (juce::AudioBuffer<float>& block) {
        equaliser.process (block.getArrayOfWritePointers(), numChannels, blockSize);
    });
}

// The same sections, designed once, in JUCE's filters: one filter per section and channel.
void Equaliser_Reference (benchmark::State& state)
{
    using Filter = juce::dsp::IIR::Filter<float>;
    std::vector<std::array<Filter, numChannels>> sections;
    for (const auto& band : bands (false))
    {
        const auto design = mxo::designBand (band, sampleRate);
        for (int s = 0; s < design.count; ++s)
        {
            const auto& c = design.sections[(size_t) s];
            auto coefficients = juce::dsp::IIR::Coefficients<float>::Ptr (new juce::dsp::IIR::Coefficients<float> (
                (float) c.b0, (float) c.b1, (float) c.b2, 1.0f, (float) c.a1, (float) c.a2));
            auto& perChannel = sections.emplace_back();
            for (auto& filter : perChannel)
            {
                filter.coefficients = coefficients;
                filter.prepare ({ sampleRate, (juce::uint32) blockSize, 1 });
            }
        }
    }

    runOnProgramme (state, [&] (juce::AudioBuffer<float>& block) {
        juce::dsp::AudioBlock<float> audio (block);
        for (auto& perChannel : sections)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto channel = audio.getSingleChannelBlock ((size_t) ch);
                perChannel[(size_t) ch].process (juce::dsp::ProcessContextReplacing<float> (channel));
            }
    });
}

void Equaliser_Static (benchmark::State& state) { runEqualiser (state, false); }

void EqualiserDynamic_Reference (benchmark::State& state) { runEqualiser (state, false); }
void EqualiserDynamic_AllBellsDynamic (benchmark::State& state) { runEqualiser (state, true); }
} // namespace

BENCHMARK (Equaliser_Reference)->Name ("Equaliser/Reference");
BENCHMARK (Equaliser_Static)->Name ("Equaliser/Static");
BENCHMARK (EqualiserDynamic_Reference)->Name ("EqualiserDynamic/Reference");
BENCHMARK (EqualiserDynamic_AllBellsDynamic)->Name ("EqualiserDynamic/AllBellsDynamic");

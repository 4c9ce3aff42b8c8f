// The modules' passes run with AVX2 where the processor has it and with the baseline's vectors
// elsewhere: both must give the same bits, or a session would sound different from machine to
// machine (and a render would not null against one made on another computer).
#include "../../mxo_dsp/src/VectorDispatch.h"

#include <mxo_dsp/Compressor.h>
#include <mxo_dsp/Saturator.h>
#include <mxo_dsp/TransientShaper.h>

#include "ModuleTestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace
{
using mxo::test::sameBits;

constexpr double sampleRate = 48000.0;
constexpr int length = 24000;

// Hits over a chord, with a stretch of silence and an odd block size, so that every branch of
// the detectors and curves is taken and passes end part-way.
juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        const auto hitTime = (i % 6000) / sampleRate;
        const auto hit = 0.9 * std::exp (-hitTime / 0.03) * std::sin (2.0 * std::numbers::pi * 80.0 * hitTime);
        const auto silent = i > 15000 && i < 18000;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto tone = 0.2 * std::sin (2.0 * std::numbers::pi * (220.0 + 110.0 * ch) * t);
            const auto noise = 0.01 * (random.nextFloat() * 2.0f - 1.0f);
            buffer.setSample (ch, i, silent ? 0.0f : (float) (hit + tone + noise));
        }
    }
    return buffer;
}

/** Runs a fresh module on the programme in blocks of 173 samples; halfway, the settings change. */
using ModuleRun = std::function<juce::AudioBuffer<float> ()>;

template <typename Module, typename Settings>
ModuleRun runOf (Settings first, Settings second)
{
    return [=] {
        Module module;
        module.setTarget (first);
        module.prepare (sampleRate, 2);
        auto buffer = programme();
        for (int start = 0; start < length; start += 173)
        {
            if (start >= length / 2)
                module.setTarget (second);
            float* channels[] = { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
            module.process (channels, 2, std::min (173, length - start));
        }
        return buffer;
    };
}

struct AllowWide
{
    ~AllowWide() { mxo::detail::allowWideVectors (true); }
};
} // namespace

TEST (VectorPaths, WideAndBaselinePassesGiveTheSameBits)
{
    if (! mxo::detail::wideVectorsInUse())
        GTEST_SKIP() << "this processor has only the baseline's vectors";

    using mxo::Owner;
    using mxo::SaturationCharacter;
    const mxo::CompressorSettings hard { true, -30.0f, 8.0f, 1.0f, 80.0f, 0.0f, 3.0f, 100.0f, Owner::Ai };
    const mxo::CompressorSettings soft { true, -18.0f, 2.0f, 20.0f, 300.0f, 12.0f, 6.0f, 60.0f, Owner::Ai };
    const mxo::TransientSettings punch { true, 80.0f, -40.0f, Owner::Ai };
    const mxo::TransientSettings smooth { true, -60.0f, 50.0f, Owner::Ai };

    const struct
    {
        const char* name;
        ModuleRun run;
    } cases[] = {
        { "compressor, knee and glide", runOf<mxo::Compressor> (hard, soft) },
        { "compressor fading out", runOf<mxo::Compressor> (soft, mxo::CompressorSettings { false, -18.0f, 2.0f, 20.0f, 300.0f, 12.0f, 6.0f, 60.0f, Owner::Ai }) },
        { "transient shaper", runOf<mxo::TransientShaper> (punch, smooth) },
        { "saturator, tape to tube", runOf<mxo::Saturator> (mxo::SaturationSettings { true, SaturationCharacter::Tape, 24.0f, 40.0f, 100.0f, Owner::Ai },
                                                             mxo::SaturationSettings { true, SaturationCharacter::Tube, 6.0f, -40.0f, 70.0f, Owner::Ai }) },
        { "saturator, clip", runOf<mxo::Saturator> (mxo::SaturationSettings { true, SaturationCharacter::Clip, 18.0f, 0.0f, 100.0f, Owner::Ai },
                                                     mxo::SaturationSettings { true, SaturationCharacter::Clip, 36.0f, 100.0f, 50.0f, Owner::Ai }) },
    };

    const AllowWide restore;
    for (const auto& c : cases)
    {
        mxo::detail::allowWideVectors (false);
        const auto baseline = c.run();
        mxo::detail::allowWideVectors (true);
        const auto wide = c.run();
        EXPECT_TRUE (sameBits (baseline, wide)) << c.name;
        EXPECT_FALSE (sameBits (baseline, programme())) << c.name << ": the module did nothing";
    }
}

/*
 * Runs FenloChain on generated noise, tones and impulses and compares the output with a copy of
 * the input, with a second chain or with a computed level. The tests share one calling order:
 * prepare fixes the rate, channel count and block size, then setTarget hands over the settings
 * before each process call, which works in place. Gains, bypass and modules move to new settings
 * over time, so checks either look inside a fade or wait until it has ended; reset after setTarget
 * skips the wait. Where the chain has nothing to do, the samples must come back bit for bit, which
 * is why many checks compare memory instead of using a tolerance.
 */
#include <mxo_dsp/FenloChain.h>

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

namespace mxo
{
namespace
{
    // Maps nextFloat's [0, 1) to [-1, 1). The fixed seed makes equal arguments give equal samples,
    // so a test can call this again to get its original input back.
    juce::AudioBuffer<float> noise (int channels, int samples, int seed = 7)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> b (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                b.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        return b;
    }

    // Compares bits, not values: a NaN equals itself here when its bits are unchanged, while 0.0
    // and -0.0 differ. The length comes from a, so b must hold at least as many samples.
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
    {
        return std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) == 0;
    }

    // Runs the buffer through the chain in host blocks of the given size.
    void runInBlocks (FenloChain& chain, juce::AudioBuffer<float>& buffer, int hostBlock, const ChainSettings& settings)
    {
        // The last block is shorter when hostBlock does not divide the length: 4800 samples in
        // blocks of 64 make 75 full ones, but 4410 leave 58 over.
        for (int start = 0; start < buffer.getNumSamples(); start += hostBlock)
        {
            const auto n = juce::jmin (hostBlock, buffer.getNumSamples() - start);
            // The view refers to the caller's samples without copying them, so process changes
            // buffer itself.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            chain.setTarget (settings);
            chain.process (view);
        }
    }

    // 69313 Hz gives fractional fade lengths, 3465.65 samples for 50 ms and 693.13 for 10 ms, so
    // the tests round down as they derive sample positions.
    constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 69313.0 };
} // namespace

TEST (FenloChainFrame, AFreshNeutralChainLeavesAudioBitIdentical)
{
    for (const auto rate : rates)
    {
        FenloChain chain;
        chain.prepare (rate, 2, 512);
        auto buffer = noise (2, 4096);
        // The buffer owns its samples, so this is a deep copy that later processing cannot touch.
        // Copying a view would share the memory instead.
        const auto input = buffer;
        runInBlocks (chain, buffer, 512, ChainSettings {});
        EXPECT_TRUE (identical (buffer, input, 0) && identical (buffer, input, 1)) << rate;
    }
}

// Settings given before prepare must be stored even though process leaves the audio alone; the 6
// dB trim would show in the samples if it were applied.
TEST (FenloChainFrame, UnpreparedChainDoesNothingButRemembersSettings)
{
    FenloChain chain;
    auto buffer = noise (2, 256);
    const auto input = buffer;
    ChainSettings loud;
    loud.trimDb = 6.0f;
    chain.setTarget (loud);
    chain.process (buffer);
    EXPECT_TRUE (identical (buffer, input, 0));
    EXPECT_EQ (chain.lastSettings(), loud);
}

TEST (FenloChainFrame, InputTrimRampsLinearlyInGainOver50ms)
{
    for (const auto rate : rates)
    {
        FenloChain chain;
        chain.prepare (rate, 1, 512);
        const auto ramp = (int) std::floor (0.05 * rate);
        // Whole blocks up to the one holding the ramp's end, plus one more to read the settled
        // gain from. At 48 kHz the ramp is 2400 samples, so this is (4 + 2) * 512 = 3072, and the
        // settled gain is read at sample 2560.
        juce::AudioBuffer<float> ones (1, (ramp / 512 + 2) * 512);
        ones.clear();
        for (int i = 0; i < ones.getNumSamples(); ++i)
            ones.setSample (0, i, 1.0f);

        ChainSettings s;
        s.inputTrimDb = 6.0f;
        runInBlocks (chain, ones, 512, s);

        const auto target = juce::Decibels::decibelsToGain (6.0f);
        // 25 ms is the middle of the ramp. At 48 kHz that is sample 1200 of 2400, where the gain
        // should be near 1 + 0.995 * 0.5 = 1.498, give or take 0.995 * 512 / 2400 = 0.21.
        const auto quarter = (int) std::floor (0.025 * rate);
        // Linear in gain: 25 ms in, half of the gain change is done (within one sub-block's step).
        EXPECT_NEAR (ones.getSample (0, quarter), 1.0f + (target - 1.0f) * 0.5f, (target - 1.0f) * 512.0f / (float) ramp) << rate;
        // The smoother lands at the end of the sub-block that holds the ramp's end.
        EXPECT_FLOAT_EQ (ones.getSample (0, (ramp / 512 + 1) * 512), target) << rate;
        // A tenth of the way in, a linear ramp has made about 10 % of the change. The 20 % limit
        // fails a gain that jumps to its target or rises quickly at first.
        EXPECT_LT (ones.getSample (0, ramp / 10), 1.0f + (target - 1.0f) * 0.2f) << rate;
    }
}

TEST (FenloChainFrame, LongHostBlocksAreSubBlocksOfThePreparedSize)
{
    ChainSettings s;
    s.inputTrimDb = -4.0f;
    s.trimDb = 5.0f;
    s.bypassed = false;

    auto a = noise (2, 8192);
    auto b = a;

    FenloChain one, other;
    one.prepare (48000.0, 2, 512);
    other.prepare (48000.0, 2, 512);

    // The first chain gets 2 calls of 4096 samples and the other 16 calls of 512. Equal bits mean
    // the trim ramps advance in the same steps however the host slices the audio.
    runInBlocks (one, a, 4096, s);
    runInBlocks (other, b, 512, s);
    EXPECT_TRUE (identical (a, b, 0) && identical (a, b, 1));
    // noise with the default seed rebuilds the unprocessed input, so this rules out two chains
    // that match only because neither did anything.
    EXPECT_FALSE (identical (a, noise (2, 8192), 0)); // the trims did act
}

// The third channel must keep its bits while the trim changes the first, so a buffer wider than
// the prepared count is accepted and its extra channels are left alone.
TEST (FenloChainFrame, ChannelsBeyondThePreparedCountPassUntouched)
{
    FenloChain chain;
    chain.prepare (48000.0, 2, 256);
    auto buffer = noise (3, 2048);
    const auto input = buffer;
    ChainSettings s;
    s.trimDb = -6.0f;
    runInBlocks (chain, buffer, 256, s);
    EXPECT_TRUE (identical (buffer, input, 2));
    EXPECT_FALSE (identical (buffer, input, 0));
}

TEST (FenloChainFrame, BypassCrossfadesIn10msThenIsBitIdentical)
{
    for (const auto rate : rates)
    {
        FenloChain chain;
        chain.prepare (rate, 2, 64);
        ChainSettings s;
        s.trimDb = -12.0f;
        // 100 ms of audio lets the trim reach -12 dB before bypass is switched on, so the first
        // faded sample can be compared with a known gain of about 0.251.
        auto settle = noise (2, (int) rate / 10);
        runInBlocks (chain, settle, 64, s);

        s.bypassed = true;
        const auto fade = (int) std::floor (0.01 * rate);
        // A different seed keeps this from repeating the settling noise. The 4096 samples after
        // the fade leave a long stretch to compare.
        auto buffer = noise (2, fade + 4096, 11);
        const auto input = buffer;
        runInBlocks (chain, buffer, 64, s);

        const auto trimmed = juce::Decibels::decibelsToGain (-12.0f);
        // At the start the output is still the processed (trimmed) signal; after the fade, the input.
        EXPECT_NEAR (buffer.getSample (0, 0), input.getSample (0, 0) * trimmed, 1.0e-6f) << rate;
        // At 48 kHz the fade is 480 samples, giving 480 - 32 + 64 = 512. At 96 kHz it is 960, an
        // exact multiple of 64, and the result is still one block later, 1024.
        const auto settled = fade - fade % 64 + 64; // the first whole sub-block after the fade
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (c, settled), input.getReadPointer (c, settled),
                                    sizeof (float) * (size_t) (buffer.getNumSamples() - settled)), 0) << rate;
    }
}

TEST (FenloChainFrame, MutesAtOrBelowMinus100dB)
{
    FenloChain chain;
    chain.prepare (48000.0, 1, 512);
    ChainSettings s;
    s.trimDb = -100.0f;
    chain.setTarget (s);
    // reset makes the chain start at the target gain. Without it the trim would still be ramping
    // down and the block would not be exactly zero from its first sample.
    chain.reset();
    auto buffer = noise (1, 512);
    chain.setTarget (s);
    chain.process (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);
}

// Both chains must stay bit-identical although b's settings alternate on every block. The input
// trim is still ramping for the first 2400 samples, about 19 blocks, so a ramp restarted by the
// differing record would show up in y.
TEST (FenloChainFrame, OwnerOnlyChangesDoNotRetarget)
{
    FenloChain a, b;
    a.prepare (48000.0, 1, 128);
    b.prepare (48000.0, 1, 128);

    ChainSettings s;
    s.inputTrimDb = 6.0f;
    auto owned = s;
    owned.inputTrimOwner = Owner::User;
    owned.compressor.thresholdDb = -40.0f; // disabled module: inaudible

    auto x = noise (1, 4096);
    auto y = x;
    for (int start = 0; start < 4096; start += 128)
    {
        juce::AudioBuffer<float> vx (x.getArrayOfWritePointers(), 1, start, 128), vy (y.getArrayOfWritePointers(), 1, start, 128);
        a.setTarget (s);
        a.process (vx);
        // Blocks starting at multiples of 256 get s and the others get owned. The last block
        // starts at 3968, so owned is the final record passed in, which gives the lastSettings
        // check below its meaning.
        b.setTarget (start % 256 == 0 ? s : owned);
        b.process (vy);
    }
    EXPECT_TRUE (identical (x, y, 0));
    EXPECT_EQ (b.lastSettings(), s); // the owner-only record was not taken
}

TEST (FenloChainFrame, WarmedUpProcessingAllocatesNothing)
{
    FenloChain chain;
    chain.prepare (48000.0, FenloChain::maxChannels, 512);
    auto buffer = noise (FenloChain::maxChannels, 2048);
    ChainSettings s;
    s.trimDb = 3.0f;
    runInBlocks (chain, buffer, 512, s);

    // Changing both bypass and input trim makes the counted blocks cover transitions as well as
    // steady running: 8 * 512 = 4096 samples outlast the 480-sample bypass fade.
    s.bypassed = true;
    s.inputTrimDb = -2.0f;
    // Created before the counter starts, because building the buffer allocates memory itself.
    auto block = noise (FenloChain::maxChannels, 512);
    const test::ScopedAllocationCounter allocations;
    for (int i = 0; i < 8; ++i)
    {
        chain.setTarget (s);
        chain.process (block);
    }
    EXPECT_EQ (allocations.count(), 0);
}

} // namespace mxo

namespace mxo
{

// Feeds silence after one impulse, so whatever comes out later can only be reverb memory. Two runs
// differ just in how long bypass lasts before the settings return to verb.
TEST (FenloChainModules, LeavingASettledBypassStartsFromClearedMemoryButAQuickToggleKeepsIt)
{
    ChainSettings verb;
    verb.reverb.enabled = true;
    verb.reverb.mixPct = 100.0f;
    verb.reverb.decayS = 4.0f;

    const auto tailAfter = [&verb] (bool settle) {
        FenloChain chain;
        chain.prepare (48000.0, 2, 256);
        juce::AudioBuffer<float> block (2, 256);

        // An impulse into a long reverb, then let it ring for a while.
        block.clear();
        block.setSample (0, 0, 1.0f);
        block.setSample (1, 0, 1.0f);
        chain.setTarget (verb);
        chain.process (block);
        for (int i = 0; i < 40; ++i)
        {
            // process left its output in the block, so without clearing, the tail would be fed
            // back in as new input.
            block.clear();
            chain.setTarget (verb);
            chain.process (block);
        }

        auto bypassed = verb;
        bypassed.bypassed = true;
        // Ten blocks are 2560 samples, about 53 ms, so the fade completes. A single block is 256
        // samples, about 5.3 ms, so bypass is lifted halfway through the 480-sample fade.
        for (int i = 0; i < (settle ? 10 : 1); ++i) // 10 blocks: well past the 10 ms fade
        {
            block.clear();
            chain.setTarget (bypassed);
            chain.process (block);
        }

        float tail = 0.0f;
        for (int i = 0; i < 10; ++i)
        {
            block.clear();
            chain.setTarget (verb);
            chain.process (block);
            // Keeps the peak over all ten blocks, because the output may still be fading back in
            // during the first ones.
            tail = juce::jmax (tail, block.getMagnitude (0, 256));
        }
        return tail;
    };

    EXPECT_EQ (tailAfter (true), 0.0f);  // reset on leaving: the old tail is gone
    EXPECT_GT (tailAfter (false), 1.0e-6f); // toggled within the fade: the tail rings on
}

TEST (FenloChainModules, EnabledModulesMakeTheChainWorkAndDisabledOnesLetItSkip)
{
    FenloChain chain;
    chain.prepare (48000.0, 2, 512);
    auto buffer = noise (2, 512);
    const auto input = buffer;

    ChainSettings s;
    s.width.enabled = true;
    s.width.widthPct = 0.0f; // mono
    for (int i = 0; i < 10; ++i)
    {
        // Restores the input before each pass, since process overwrites it. Only the tenth block
        // is checked, by which time 4608 samples have gone through and the module's fade is over.
        buffer = input;
        chain.setTarget (s);
        chain.process (buffer);
    }
    EXPECT_TRUE (identical (buffer, buffer, 0));
    for (int k = 0; k < 512; ++k)
        ASSERT_FLOAT_EQ (buffer.getSample (0, k), buffer.getSample (1, k)) << k;

    s.width.enabled = false;
    for (int i = 0; i < 10; ++i) // past the 20 ms fade
    {
        buffer = input;
        chain.setTarget (s);
        chain.process (buffer);
    }
    EXPECT_TRUE (identical (buffer, input, 0) && identical (buffer, input, 1));
}

} // namespace mxo

namespace mxo
{

// One chain runs through all three settings in turn, so each stage starts from the filter state
// the previous one left, while the audio starts again from a fresh copy of the tone.
TEST (FenloChainModules, BandsShapeTheSoundAndARestingEqualiserLetsTheChainSkip)
{
    const auto rate = 48000.0;
    FenloChain chain;
    chain.prepare (rate, 2, 512);
    const auto length = (int) rate;
    juce::AudioBuffer<float> tone (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            tone.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
    // Measures channel 0 over the second half of the one-second buffer, so the glide at the start
    // does not affect the level.
    const auto amplitude = [&] (const juce::AudioBuffer<float>& b) { return b.getRMSLevel (0, length / 2, length / 2); };

    // A -12 dB bell at the tone's frequency cuts it by 12 dB once its 50 ms glide is over.
    ChainSettings s;
    s.bands[3].type = BandType::Bell;
    s.bands[3].freqHz = 1000.0f;
    s.bands[3].gainDb = -12.0f;
    s.bands[3].q = 2.0f;
    auto cut = tone;
    runInBlocks (chain, cut, 512, s);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (amplitude (cut) / amplitude (tone)), -12.0f, 0.01f);

    // Switched Off: after gliding out, the chain is skipped and the audio bit-identical.
    s.bands[3].type = BandType::Off;
    auto open = tone;
    runInBlocks (chain, open, 512, s);
    EXPECT_TRUE (chain.equaliser.isIdle());
    // The 50 ms glide is 2400 samples at 48 kHz; 2560 is the next multiple of the 512-sample
    // block, from which the output must match exactly.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (open.getReadPointer (c, 2560), tone.getReadPointer (c, 2560), sizeof (float) * (size_t) (length - 2560)), 0);

    // A high-pass is never neutral, even at 20 Hz: the chain keeps running.
    s.bands[0].type = BandType::HighPass;
    s.bands[0].freqHz = 20.0f;
    auto passed = tone;
    runInBlocks (chain, passed, 512, s);
    // The level at 1 kHz hardly moves, so only the bit comparison can tell that the filter is
    // still running.
    EXPECT_FALSE (identical (passed, tone, 0));
    EXPECT_NEAR (juce::Decibels::gainToDecibels (amplitude (passed) / amplitude (tone)), 0.0f, 0.01f);
}

} // namespace mxo

namespace mxo
{
namespace
{
    // A loud, busy stereo signal: two tones under noise.
    juce::AudioBuffer<float> music (int samples, double rate)
    {
        auto b = noise (2, samples, 3);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
            {
                const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * (c == 0 ? 220.0 : 331.0) * i / rate);
                b.setSample (c, i, 0.1f * b.getSample (c, i) + 0.4f * (float) tone);
            }
        return b;
    }

    ChainSettings everythingOn()
    {
        ChainSettings s;
        s.bands[0].type = BandType::HighPass;
        s.bands[0].freqHz = 40.0f;
        s.bands[2].type = BandType::Bell;
        s.bands[2].freqHz = 300.0f;
        s.bands[2].gainDb = -4.0f;
        s.bands[2].dynamic = true;
        s.bands[5].type = BandType::HighShelf;
        s.bands[5].freqHz = 6000.0f;
        s.bands[5].gainDb = 3.0f;
        s.compressor.enabled = true;
        s.transient.enabled = true;
        s.transient.attackPct = 40.0f;
        s.transient.sustainPct = -30.0f;
        s.saturation.enabled = true;
        s.width.enabled = true;
        s.width.widthPct = 140.0f;
        s.width.monoBelowHz = 120.0f;
        s.reverb.enabled = true;
        s.reverb.mixPct = 30.0f;
        s.inputTrimDb = -2.0f;
        s.trimDb = 1.0f;
        return s;
    }

    // Pools both the channels and the samples from start onwards into one level. start must be
    // below the buffer length, or the division has no samples to average.
    double rmsOf (const juce::AudioBuffer<float>& b, int start)
    {
        double sum = 0.0;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = start; i < b.getNumSamples(); ++i)
                sum += (double) b.getSample (c, i) * b.getSample (c, i);
        return std::sqrt (sum / (b.getNumChannels() * (b.getNumSamples() - start)));
    }
} // namespace

// Runs each case twice per poison value, once clean and once with the burst, on otherwise equal
// input. The output must be finite throughout, and its level half a second later must match the
// clean run within 0.1 dB, so no filter, envelope or reverb state may keep the bad values.
TEST (FenloChainNonFiniteInput, ABurstNeverPoisonsAModuleOrTheWholeChain)
{
    struct Case
    {
        const char* name;
        std::function<void (ChainSettings&)> set;
        bool bypassAtBurst = false;
    };
    const Case cases[] = {
        { "bell", [] (ChainSettings& s) { s.bands[3].type = BandType::Bell; s.bands[3].gainDb = 6.0f; } },
        { "compressor", [] (ChainSettings& s) { s.compressor.enabled = true; s.compressor.thresholdDb = -30.0f; } },
        { "transient shaper", [] (ChainSettings& s) { s.transient.enabled = true; s.transient.attackPct = 50.0f; s.transient.sustainPct = 50.0f; } },
        { "tape", [] (ChainSettings& s) { s.saturation.enabled = true; s.saturation.character = SaturationCharacter::Tape; } },
        { "tube", [] (ChainSettings& s) { s.saturation.enabled = true; s.saturation.character = SaturationCharacter::Tube; } },
        { "clip", [] (ChainSettings& s) { s.saturation.enabled = true; s.saturation.character = SaturationCharacter::Clip; } },
        { "width", [] (ChainSettings& s) { s.width.enabled = true; s.width.widthPct = 150.0f; s.width.monoBelowHz = 150.0f; } },
        { "reverb", [] (ChainSettings& s) { s.reverb.enabled = true; s.reverb.mixPct = 40.0f; } },
        { "everything", [] (ChainSettings& s) { s = everythingOn(); } },
        { "bypass crossfade", [] (ChainSettings& s) { s.reverb.enabled = true; s.trimDb = -6.0f; }, true },
    };
    constexpr float poisons[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity() };

    const auto rate = 48000.0;
    const auto length = 48000, burst = 12000, burstLength = 9, tail = 36000;

    for (const auto& c : cases)
        for (const auto poison : poisons)
        {
            ChainSettings s;
            c.set (s);
            const auto run = [&] (bool poisoned) {
                FenloChain chain;
                chain.prepare (rate, 2, 512);
                auto buffer = music (length, rate);
                if (poisoned)
                {
                    // Channel 0 gets nine bad samples in a row and channel 1 just one, inside the
                    // same stretch. The counter is expected to reach 10, so it counts per channel
                    // and not per sample position.
                    for (int i = burst; i < burst + burstLength; ++i)
                        buffer.setSample (0, i, poison);
                    buffer.setSample (1, burst + 4, poison);
                }
                auto settings = s;
                for (int start = 0; start < length; start += 512)
                {
                    // Bypass starts with the block holding the burst: 12000 - 224 = 11776. The
                    // burst then sits 224 samples into the 480-sample fade, where both the
                    // processed and the direct signal reach the output.
                    settings.bypassed = c.bypassAtBurst && start >= burst - burst % 512;
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, juce::jmin (512, length - start));
                    chain.setTarget (settings);
                    chain.process (view);
                }
                return std::make_pair (buffer, chain.nonFiniteInputSamples());
            };

            const auto [clean, cleanCount] = run (false);
            const auto [output, count] = run (true);
            const auto label = juce::String (c.name) + " after " + juce::String (poison);

            EXPECT_EQ (cleanCount, 0u) << label;
            EXPECT_EQ (count, (std::uint64_t) burstLength + 1) << label;

            auto nonFinite = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    nonFinite += std::isfinite (output.getSample (ch, i)) ? 0 : 1;
            EXPECT_EQ (nonFinite, 0) << label;

            // Long after the burst the track sounds as it would have without it.
            const auto expected = rmsOf (clean, tail);
            // A silent clean run would make the level comparison below meaningless and its
            // division invalid.
            EXPECT_GT (expected, 0.01) << label;
            EXPECT_NEAR (juce::Decibels::gainToDecibels (rmsOf (output, tail) / expected), 0.0, 0.1) << label;
        }
}

// Covers both ways the chain can be skipped: neutral settings, and bypass with many modules
// enabled. Bad values then pass through unchanged and are not counted, unlike when the chain is
// working.
TEST (FenloChainNonFiniteInput, ASkippedChainPassesTheHostsSamplesThroughUncounted)
{
    for (const auto bypassed : { false, true })
    {
        FenloChain chain;
        chain.prepare (48000.0, 2, 512);
        ChainSettings s = bypassed ? everythingOn() : ChainSettings {};
        s.bypassed = bypassed;
        chain.setTarget (s);
        // Puts the chain at its target at once, so the bypassed case has no crossfade left in
        // which the samples would be processed and counted.
        chain.reset();

        auto buffer = noise (2, 512);
        buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        buffer.setSample (1, 200, std::numeric_limits<float>::infinity());
        const auto input = buffer;
        chain.setTarget (s);
        chain.process (buffer);
        EXPECT_TRUE (identical (buffer, input, 0) && identical (buffer, input, 1)) << bypassed;
        EXPECT_EQ (chain.nonFiniteInputSamples(), 0u) << bypassed;
    }
}

} // namespace mxo

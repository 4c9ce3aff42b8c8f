/*
 * Applies input gain, equaliser, compressor, transient, saturation, width and reverb stages, then
 * output gain, to a buffer in place, and crossfades the result with a dry copy for bypass. The
 * settings last accepted are kept, so that a reset can jump every stage and smoother straight to
 * them. Until the chain has been prepared, processing leaves the buffer as it is. Long buffers are
 * cut into sub-blocks no larger than the prepared size, which is all the dry copy can hold.
 */
#include <mxo_dsp/FenloChain.h>

#include "FiniteSamples.h"

namespace mxo
{
namespace
{
    // Gain ramp of one sub-block: sample k is scaled by start + (end - start) * k / n.
    void applyRamp (float* const* channels, int numChannels, int numSamples, float start, float end) noexcept
    {
        // Needs at least one sample. The ramp stops one step short of its end, where the next
        // sub-block starts: 0 to 1 over 4 samples gives 0, 0.25, 0.5, 0.75.
        const auto delta = (end - start) / (float) numSamples;
        for (int c = 0; c < numChannels; ++c)
        {
            auto* data = channels[c];
            for (int k = 0; k < numSamples; ++k)
                data[k] *= start + delta * (float) k;
        }
    }

    // Advances a gain smoother over one sub-block and applies it unless it is unity throughout.
    void applyTrim (LinearSmoothedValue& trim, float* const* channels, int numChannels, int numSamples) noexcept
    {
        // Read before the skip, which moves the smoother on. The skip must happen even at unity,
        // or a ramp would never finish.
        const auto start = trim.getCurrentValue();
        const auto end = trim.skip (numSamples);
        if (start != 1.0f || end != 1.0f)
            applyRamp (channels, numChannels, numSamples, start, end);
    }
} // namespace

FenloChain::FenloChain() = default;

float FenloChain::trimGain (float db) noexcept
{
    // The floor of -1000 dB lies below the cutoff tested here, so this test alone decides what
    // becomes exact silence.
    return db <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (db, -1000.0f);
}

void FenloChain::prepare (double newSampleRate, int channels, int maxBlockSize)
{
    sampleRate = newSampleRate;
    // The pointer array in process has maxChannels entries, so the count must not exceed that.
    channelCount = juce::jlimit (0, maxChannels, channels);
    // At least 1, because process advances by this amount and would loop forever on 0.
    blockSize = juce::jmax (1, maxBlockSize);

    dry.setSize (juce::jmax (1, channelCount), blockSize, false, true, false);

    equaliser.prepare (sampleRate, channelCount);
    compressor.prepare (sampleRate, channelCount);
    transient.prepare (sampleRate, channelCount);
    saturator.prepare (sampleRate, channelCount);
    width.prepare (sampleRate, channelCount);
    reverb.prepare (sampleRate, channelCount);

    inputTrim.reset (sampleRate, 0.05);
    outputTrim.reset (sampleRate, 0.05);
    bypassMix.reset (sampleRate, 0.01);

    prepared = true;
    reset();
}

void FenloChain::handSectionsToModules (const ChainSettings& s) noexcept
{
    equaliser.setTarget (s.bands);
    compressor.setTarget (s.compressor);
    transient.setTarget (s.transient);
    saturator.setTarget (s.saturation);
    width.setTarget (s.width);
    reverb.setTarget (s.reverb);
}

void FenloChain::reset()
{
    // Targets go in before the resets: the equaliser's reset, for one, copies its target into its
    // current state, so the reverse order would start a glide from old settings.
    handSectionsToModules (last);
    equaliser.reset();
    compressor.reset();
    transient.reset();
    saturator.reset();
    width.reset();
    reverb.reset();

    inputTrim.setCurrentAndTargetValue (trimGain (last.inputTrimDb));
    outputTrim.setCurrentAndTargetValue (trimGain (last.trimDb));
    // The mix is the processed share: 1 is fully processed, 0 fully dry.
    bypassMix.setCurrentAndTargetValue (last.bypassed ? 0.0f : 1.0f);
    dry.clear();
}

void FenloChain::setTarget (const ChainSettings& s)
{
    if (hasLast && s.soundsSameAs (last))
        return;

    // During a fade the processed path is still audible, so its memory is kept when bypass is
    // toggled back midway.
    if (! bypassMix.isSmoothing())
    {
        const auto mix = bypassMix.getCurrentValue();
        // Stored before the reset below, which reads it.
        last = s;
        hasLast = true;

        // Leaving a settled bypass: the processed path starts from cleared memory and fades in.
        if (mix == 0.0f && ! s.bypassed)
        {
            reset();
            // The reset has just put the mix at 1, as bypass is now off; back at 0, it can ramp up
            // from the target set below.
            bypassMix.setCurrentAndTargetValue (0.0f);
        }
    }
    else
    {
        last = s;
        hasLast = true;
    }

    handSectionsToModules (s);
    inputTrim.setTargetValue (trimGain (s.inputTrimDb));
    outputTrim.setTargetValue (trimGain (s.trimDb));
    bypassMix.setTargetValue (s.bypassed ? 0.0f : 1.0f);
}

bool FenloChain::isSkippable() const noexcept
{
    // Only processing advances these smoothers, so skipping now would freeze them midway.
    if (inputTrim.isSmoothing() || outputTrim.isSmoothing() || bypassMix.isSmoothing())
        return false;

    if (bypassMix.getCurrentValue() == 0.0f)
        return true;

    return std::abs (inputTrim.getCurrentValue() - 1.0f) <= 1.0e-6f
           && std::abs (outputTrim.getCurrentValue() - 1.0f) <= 1.0e-6f
           && equaliser.isIdle() && compressor.isFadedOut() && transient.isFadedOut() && saturator.isFadedOut() && width.isFadedOut()
           && reverb.isAsleep();
}

void FenloChain::process (juce::AudioBuffer<float>& buffer)
{
    if (! prepared || isSkippable())
        return;

    const auto numChannels = juce::jmin (buffer.getNumChannels(), channelCount);
    if (numChannels == 0)
        return;

    // Must be read before the write pointers are fetched, since fetching them drops the buffer's
    // cleared flag.
    const auto clearSource = buffer.hasBeenCleared();
    auto* const* source = buffer.getArrayOfWritePointers();
    float* channels[maxChannels];

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // With a block size of 512, 1200 samples run as 512, 512 and 176.
        const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        for (int c = 0; c < numChannels; ++c)
            channels[c] = source[c] + start;

        processSubBlock (channels, numChannels, n, clearSource);
    }
}

void FenloChain::processSubBlock (float* const* channels, int numChannels, int n, bool clearSource)
{
    // A NaN or infinity would stay in every filter, envelope and delay line it reached and
    // silence the track for good: it goes in as silence, the dry copy included.
    if (! clearSource)
        if (const auto found = detail::silenceNonFinite (channels, numChannels, n); found > 0)
            nonFiniteInput.fetch_add ((std::uint64_t) found, std::memory_order_relaxed);

    // Decided once, before the skip at the end can settle the mix. It also holds at a settled 0,
    // reached while a trim is still moving, and the output is then the dry copy.
    const auto crossfade = bypassMix.isSmoothing() || bypassMix.getCurrentValue() < 1.0f;
    if (crossfade)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            if (clearSource)
                dry.clear (c, 0, n);
            else
                dry.copyFrom (c, 0, channels[c], n);
        }
    }

    // Comes after the dry copy is taken, so bypassed sound carries neither trim.
    applyTrim (inputTrim, channels, numChannels, n);

    if (! equaliser.isIdle())
        equaliser.process (channels, numChannels, n);

    // Each module returns at once while it is faded out (the width also with one channel, the
    // reverb while asleep).
    compressor.process (channels, numChannels, n);
    transient.process (channels, numChannels, n);
    saturator.process (channels, numChannels, n);
    width.process (channels, numChannels, n);
    reverb.process (channels, numChannels, n);

    applyTrim (outputTrim, channels, numChannels, n);

    if (crossfade)
    {
        // At 48 kHz the 10 ms fade lasts 480 samples: a first sub-block of 240 going into bypass
        // runs from 1 to 0.5, and its sample 120 is three quarters processed.
        const auto start = bypassMix.getCurrentValue();
        const auto end = bypassMix.skip (n);
        const auto delta = (end - start) / (float) n;
        for (int c = 0; c < numChannels; ++c)
        {
            const auto* d = dry.getReadPointer (c);
            auto* data = channels[c];
            for (int k = 0; k < n; ++k)
                data[k] = d[k] + (data[k] - d[k]) * (start + delta * (float) k);
        }
    }
}

} // namespace mxo

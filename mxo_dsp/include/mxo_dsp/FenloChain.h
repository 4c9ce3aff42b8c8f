#pragma once

#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/Compressor.h>
#include <mxo_dsp/FdnReverb.h>
#include <mxo_dsp/FenloEqualiser.h>
#include <mxo_dsp/Saturator.h>
#include <mxo_dsp/SmoothedValue.h>
#include <mxo_dsp/StereoWidth.h>
#include <mxo_dsp/TransientShaper.h>

#include <atomic>
#include <cstdint>

namespace mxo
{

/** The track's own processing: input trim, the modules in their fixed order, output trim, and
    a bypass crossfade around all of it. Takes a whole ChainSettings once per block and processes
    in sub-blocks no longer than the prepared block size. Skips all work when fully bypassed or
    when every stage is neutral. A NaN or infinite input sample goes in as silence and is
    counted; a skipped chain passes the host's samples through untouched.

    Audio thread: setTarget and process (no locks, no allocation for up to 32 channels).
    prepare and reset run while the host is not processing. */
class FenloChain
{
public:
    /** Channels processed per block; further channels pass through untouched. */
    static constexpr int maxChannels = 32;

    FenloChain();

    /** Sizes all state, sets the ramp lengths and resets. blockSize must be at least 1. */
    void prepare (double sampleRate, int channels, int maxBlockSize);

    /** Hands the last settings to every stage again, snaps every smoother to its target and
        clears all memory. */
    void reset();

    /** Accepts new settings; returns at once when they sound the same as the last ones. */
    void setTarget (const ChainSettings& settings);

    /** Processes the buffer in place; does nothing before prepare. */
    void process (juce::AudioBuffer<float>& buffer);

    bool isPrepared() const noexcept { return prepared; }
    const ChainSettings& lastSettings() const noexcept { return last; }

    /** The largest compressor gain reduction (dB) since the last call; any thread. */
    float takeGainReductionPeak() noexcept { return compressor.takeGainReductionPeak(); }

    /** Input samples that were NaN or infinite and went in as silence, since construction; any thread. */
    std::uint64_t nonFiniteInputSamples() const noexcept { return nonFiniteInput.load (std::memory_order_relaxed); }

    // The modules in processing order.
    FenloEqualiser equaliser;
    Compressor compressor;
    TransientShaper transient;
    Saturator saturator;
    StereoWidth width;
    FdnReverb reverb;

private:
    static float trimGain (float db) noexcept;
    void handSectionsToModules (const ChainSettings& settings) noexcept;
    bool isSkippable() const noexcept;
    void processSubBlock (float* const* channels, int numChannels, int numSamples, bool clearSource);

    double sampleRate = 44100.0;
    int channelCount = 0;
    int blockSize = 0;

    LinearSmoothedValue inputTrim { 1.0f };
    LinearSmoothedValue outputTrim { 1.0f };
    LinearSmoothedValue bypassMix { 1.0f }; // 1 processed, 0 bypassed
    juce::AudioBuffer<float> dry;

    ChainSettings last;
    bool hasLast = false;
    bool prepared = false;

    std::atomic<std::uint64_t> nonFiniteInput { 0 };
};

} // namespace mxo

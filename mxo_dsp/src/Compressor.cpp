/*
 * Compresses all channels by one common gain, derived from the loudest channel at each sample. The
 * level in dB goes through a static curve with a soft knee, the resulting reduction is smoothed by
 * the two detector stages, and makeup, mix and the on/off fade turn it into a factor for the
 * samples. prepare must come before process, which does nothing until then. setTarget supplies new
 * values that the smoothers approach during processing, while the detector carries its envelope
 * from block to block.
 */
#include <mxo_dsp/Compressor.h>

#include "ModuleMath.h"
#include "VectorDispatch.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mxo
{

// Starts from the stored settings without a glide, so a setTarget made before this call takes full
// effect from the first sample.
void Compressor::prepare (double newSampleRate, int numChannels) noexcept
{
    sampleRate = newSampleRate;
    channelCount = std::max (0, numChannels);

    for (auto* smoother : { &threshold, &ratio, &knee, &mix })
        smoother->reset (sampleRate, parameterRampSeconds);
    // The makeup is handled apart from the others because its ramp is multiplicative, theirs are
    // not.
    makeup.reset (sampleRate, parameterRampSeconds);

    threshold.setCurrentAndTargetValue (settings.thresholdDb);
    ratio.setCurrentAndTargetValue (settings.ratio);
    knee.setCurrentAndTargetValue (settings.kneeDb);
    makeup.setCurrentAndTargetValue (detail::gainOrSilence (settings.makeupDb));
    mix.setCurrentAndTargetValue (settings.mixPct / 100.0f);
    fade.prepare (sampleRate, settings.enabled);

    // Must follow the assignment of sampleRate, from which the poles are computed.
    updateTimeCoefficients();
    detector.clear();
    prepared = true;
}

// Ends running ramps at their targets and forgets the envelope, but keeps the settings and time
// coefficients.
void Compressor::reset() noexcept
{
    for (auto* smoother : { &threshold, &ratio, &knee, &mix })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    makeup.setCurrentAndTargetValue (makeup.getTargetValue());
    fade.snapToTarget();
    detector.clear();
}

void Compressor::setTarget (const CompressorSettings& s) noexcept
{
    // Has to be compared before settings is overwritten in the next statement.
    const auto timesChanged = s.attackMs != settings.attackMs || s.releaseMs != settings.releaseMs;
    settings = s;

    const auto makeupGain = detail::gainOrSilence (s.makeupDb);

    // Coming in from off: no glide from stale values, and no envelope left from before.
    if (fade.isOff() && s.enabled)
    {
        threshold.setCurrentAndTargetValue (s.thresholdDb);
        ratio.setCurrentAndTargetValue (s.ratio);
        knee.setCurrentAndTargetValue (s.kneeDb);
        makeup.setCurrentAndTargetValue (makeupGain);
        mix.setCurrentAndTargetValue (s.mixPct / 100.0f);
        detector.clear();
    }

    threshold.setTargetValue (s.thresholdDb);
    ratio.setTargetValue (s.ratio);
    knee.setTargetValue (s.kneeDb);
    setMakeupTarget (makeupGain);
    mix.setTargetValue (s.mixPct / 100.0f);
    // Comes after the isOff test above, which needs the state of the fade before the new aim.
    fade.aimAt (s.enabled);

    if (timesChanged)
        updateTimeCoefficients();
}

void Compressor::setMakeupTarget (float gain) noexcept
{
    // A multiplicative ramp cannot start or end at 0 (it would stick at 0 or turn into NaN):
    // muting or unmuting the makeup jumps.
    if (gain == 0.0f || makeup.getCurrentValue() == 0.0f)
        makeup.setCurrentAndTargetValue (gain);
    else
        makeup.setTargetValue (gain);
}

void Compressor::updateTimeCoefficients() noexcept
{
    // Only the poles change, so the envelope continues from its present value when the times are
    // moved. The settings are in milliseconds, poleForTime takes seconds.
    detector.attack = poleForTime (settings.attackMs / 1000.0, sampleRate);
    detector.release = poleForTime (settings.releaseMs / 1000.0, sampleRate);
}

void Compressor::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // When fully off, the samples stay untouched and the smoothers stand still, which is why
    // setTarget makes them jump on the way back in.
    if (! prepared || fade.isOff())
        return;

    const juce::ScopedNoDenormals noDenormals;
    detail::runVectorised ([&] { run (channels, numChannels, numSamples); },
                           [&] { runWide (channels, numChannels, numSamples); });
}

// run is inlined here so that its loops are compiled with this function's attributes; the
// arithmetic is the same on both routes.
MXO_WIDE_TARGET void Compressor::runWide (float* const* channels, int numChannels, int numSamples) noexcept
{
    run (channels, numChannels, numSamples);
}

forcedinline void Compressor::run (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Channels beyond the prepared count are neither measured nor changed.
    const auto used = std::min (numChannels, channelCount);
    auto stages = detector; // a local copy, kept in registers
    auto largestReduction = 0.0;
    using Pass = std::array<double, detail::passLength>;
    Pass levels, thresholds, knees, ratios, reduction, makeups, wets;

    for (int start = 0; start < numSamples; start += detail::passLength)
    {
        const auto n = std::min (detail::passLength, numSamples - start);

        // The smoothers step sample by sample; everything after them is free of branches and
        // calls, so that the pass vectorises.
        detail::nextValues (threshold, thresholds.data(), n);
        detail::nextValues (knee, knees.data(), n);
        detail::nextValues (ratio, ratios.data(), n);
        // The loudest channel at each sample, a channel at a time so that the loops vectorise.
        std::fill (levels.begin(), levels.begin() + n, 0.0);
        for (int ch = 0; ch < used; ++ch)
        {
            const auto* samples = channels[ch] + start;
            for (int i = 0; i < n; ++i)
                levels[(size_t) i] = std::max (levels[(size_t) i], (double) std::abs (samples[i]));
        }

        // Static curve.
        for (int i = 0; i < n; ++i)
        {
            const auto x = detail::detectorDb (levels[(size_t) i]);
            const auto t = thresholds[(size_t) i];
            const auto w = knees[(size_t) i];
            // A ratio of 4 gives -0.75, so 12 dB over the threshold is reduced by 9 dB. Ratios
            // below 1 count as 1 and give no reduction.
            const auto slope = 1.0 / std::max (ratios[(size_t) i], 1.0) - 1.0;
            const auto d = x - t;

            const auto inKnee = (w > 0.0) & (std::abs (d) <= w / 2.0); // both compared: no branch
            // With a knee of 0 this divides by zero, but inKnee is then false and the result is
            // discarded. For a 6 dB knee and ratio 4, the reduction is 0.5625 dB at the threshold
            // and 2.25 dB at d = 3, where it meets the straight line.
            const auto kneeCurve = x + slope * (d + w / 2.0) * (d + w / 2.0) / (2.0 * w);
            const auto aboveKnee = x + slope * d;
            const auto y = inKnee ? kneeCurve : (d > 0.0 ? aboveKnee : x);
            reduction[(size_t) i] = x - y;
        }

        // The two detector stages, the only recursion.
        for (int i = 0; i < n; ++i)
        {
            // Each value depends on the one before, so this step has its own loop and does not
            // hold back the others.
            const auto a = stages.next (reduction[(size_t) i]);
            reduction[(size_t) i] = a;
            largestReduction = std::max (largestReduction, a);
        }

        detail::nextValues (makeup, makeups.data(), n);
        detail::nextValues (mix, wets.data(), n);
        for (int i = 0; i < n; ++i)
            wets[(size_t) i] *= fade.getNextValue();

        for (int i = 0; i < n; ++i)
        {
            const auto smoothed = reduction[(size_t) i];
            const auto gainOfReduction = detail::decibelsToGain (-smoothed);
            // With no reduction the gain is exactly 1, free of any rounding in the conversion.
            const auto reductionGain = smoothed > 0.0 ? gainOfReduction : 1.0;
            // Equals dry * (1 - wet) + processed * wet as a single factor. With a makeup of 1, a
            // reduction gain of 0.5 and half wet, it is 0.75.
            reduction[(size_t) i] = 1.0 + (makeups[(size_t) i] * reductionGain - 1.0) * wets[(size_t) i];
        }

        for (int ch = 0; ch < used; ++ch)
        {
            auto* samples = channels[ch] + start;
            for (int i = 0; i < n; ++i)
                samples[i] = (float) (samples[i] * reduction[(size_t) i]);
        }
    }

    // Without this the next block would start from the envelope of the previous one's beginning.
    detector = stages;
    raiseGainReductionPeak ((float) largestReduction);

    // The fade may have run out during this block, and its envelope must not linger until the next
    // start.
    if (fade.isOff())
    {
        detector.clear();
    }
}

// Raises the stored peak but never lowers it. A failed exchange reloads current, so the loop tries
// again only while this value is still the larger one.
void Compressor::raiseGainReductionPeak (float reductionDb) noexcept
{
    auto current = gainReductionPeak.load (std::memory_order_relaxed);
    while (reductionDb > current
           && ! gainReductionPeak.compare_exchange_weak (current, reductionDb, std::memory_order_relaxed))
    {
    }
}

} // namespace mxo

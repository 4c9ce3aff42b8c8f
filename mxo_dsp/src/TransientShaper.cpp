/*
 * Boosts or cuts the onsets and the tails of a signal by comparing envelopes of its level. One
 * detector, fed by the loudest channel, drives three envelopes: fast above slow marks an onset,
 * hold above fast marks a tail. Their ratios in dB, weighted by the attack and sustain amounts,
 * become one smoothed gain for all processed channels, so the balance between them is kept. The
 * work goes in short passes, and the members carry the detector's state from pass to pass and
 * block to block.
 */
#include <mxo_dsp/TransientShaper.h>

#include "ModuleMath.h"
#include "VectorDispatch.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mxo
{
namespace
{
    // The -60 dB gate on the hold envelope, as a linear level.
    constexpr double gateLevel = 1.0e-3;

} // namespace

void TransientShaper::prepare (double newSampleRate, int numChannels) noexcept
{
    sampleRate = newSampleRate;
    channelCount = std::max (0, numChannels);

    // The three differ in one time each: fast and slow share 0.05 s but rise in 0.5 ms against 20
    // ms, so they part on an onset; fast and hold share the 0.5 ms rise but fall in 0.05 s against
    // 0.3 s, so they part on a decay. Changing a shared time would make the pair differ in the
    // other phase too.
    fastCoefficients = EnvelopeFollower::forTimes (0.0005, 0.05, sampleRate);
    slowCoefficients = EnvelopeFollower::forTimes (0.02, 0.05, sampleRate);
    holdCoefficients = EnvelopeFollower::forTimes (0.0005, 0.3, sampleRate);
    gainCoefficient = poleForTime (0.001, sampleRate);
    powerCoefficient = poleForTime (0.005, sampleRate);

    attackAmount.reset (sampleRate, parameterRampSeconds);
    sustainAmount.reset (sampleRate, parameterRampSeconds);
    attackAmount.setCurrentAndTargetValue (settings.attackPct / 100.0f);
    sustainAmount.setCurrentAndTargetValue (settings.sustainPct / 100.0f);
    fade.prepare (sampleRate, settings.enabled);

    clearDetector();
    prepared = true;
}

void TransientShaper::reset() noexcept
{
    attackAmount.setCurrentAndTargetValue (attackAmount.getTargetValue());
    sustainAmount.setCurrentAndTargetValue (sustainAmount.getTargetValue());
    fade.snapToTarget();
    clearDetector();
}

void TransientShaper::clearDetector() noexcept
{
    fastEnvelope = 0.0;
    slowEnvelope = 0.0;
    holdEnvelope = 0.0;
    gainDb = 0.0;
    power = 0.0;
}

void TransientShaper::setTarget (const TransientSettings& s) noexcept
{
    // Coming in from off: fresh envelopes and the new amounts without a glide.
    if (fade.isOff() && s.enabled)
    {
        clearDetector();
        attackAmount.setCurrentAndTargetValue (s.attackPct / 100.0f);
        sustainAmount.setCurrentAndTargetValue (s.sustainPct / 100.0f);
    }

    settings = s;
    attackAmount.setTargetValue (s.attackPct / 100.0f);
    sustainAmount.setTargetValue (s.sustainPct / 100.0f);
    fade.aimAt (s.enabled);
}

void TransientShaper::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // The envelopes stand still while the shaper is off, which is why setTarget clears them on the
    // way back in.
    if (! prepared || fade.isOff())
        return;

    const juce::ScopedNoDenormals noDenormals;
    detail::runVectorised ([&] { run (channels, numChannels, numSamples); },
                           [&] { runWide (channels, numChannels, numSamples); });
}

// The body is run again, inlined here so that it is compiled for the wider vectors; as an ordinary
// call it would execute the baseline code.
MXO_WIDE_TARGET void TransientShaper::runWide (float* const* channels, int numChannels, int numSamples) noexcept
{
    run (channels, numChannels, numSamples);
}

forcedinline void TransientShaper::run (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto used = std::min (numChannels, channelCount);
    using Pass = std::array<double, detail::passLength>;
    // gain is reused through the pass: first the loudest power, then the target in dB, then the
    // smoothed dB and last the linear factor. The order of the loops below depends on this.
    Pass fast, slow, hold, gain, attacks, sustains, fades;

    for (int start = 0; start < numSamples; start += detail::passLength)
    {
        const auto n = std::min (detail::passLength, numSamples - start);

        // The envelopes: cheap recursions, kept apart from the logarithms below (and in locals,
        // so that they stay in registers).
        // The loudest channel's power at each sample, a channel at a time so that it vectorises.
        std::fill (gain.begin(), gain.begin() + n, 0.0);
        for (int ch = 0; ch < used; ++ch)
        {
            const auto* samples = channels[ch] + start;
            for (int i = 0; i < n; ++i)
            {
                const double x = samples[i];
                gain[(size_t) i] = std::max (gain[(size_t) i], x * x);
            }
        }

        auto p = power, fastNow = fastEnvelope, slowNow = slowEnvelope, holdNow = holdEnvelope;
        for (int i = 0; i < n; ++i)
        {
            // Power is smoothed before the root, so level is a short-term RMS of the loudest
            // channel, not its waveform.
            p = smoothTowards (p, gain[(size_t) i], powerCoefficient);
            const auto level = std::sqrt (p);
            fastNow = fastCoefficients.next (fastNow, level);
            slowNow = slowCoefficients.next (slowNow, level);
            holdNow = holdCoefficients.next (holdNow, level);
            fast[(size_t) i] = fastNow;
            slow[(size_t) i] = slowNow;
            hold[(size_t) i] = holdNow;
        }
        power = p;
        fastEnvelope = fastNow;
        slowEnvelope = slowNow;
        holdEnvelope = holdNow;

        // Target gain of each sample. Differences of envelopes in dB (each floored at -120 dB)
        // are taken as the dB of a ratio, a term that is 0 adding nothing. Both logarithms are
        // taken for every sample and the terms chosen after, so that the pass has no branch.
        detail::nextValues (attackAmount, attacks.data(), n);
        detail::nextValues (sustainAmount, sustains.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const auto attack = attacks[(size_t) i];
            const auto sustain = sustains[(size_t) i];
            // The floor keeps silence from causing a division by zero or a logarithm of zero.
            const auto f = std::max (fast[(size_t) i], detail::detectorFloor);
            const auto s = std::max (slow[(size_t) i], detail::detectorFloor);
            const auto h = std::max (hold[(size_t) i], detail::detectorFloor);
            // With fast 0.2, slow 0.1 and an attack amount of 0.5 the ratio is 2, about 6 dB, and
            // the term about +3 dB. A negative amount turns the same onset down.
            const auto attackTerm = attack * detail::decibelsPerNeper * detail::fastLog (f / s);
            const auto sustainTerm = sustain * detail::decibelsPerNeper * detail::fastLog (h / f);
            auto target = 0.0;
            target += ((attack != 0.0) & (f > s)) ? attackTerm : 0.0;
            target += ((sustain != 0.0) & (h > f)) ? sustainTerm : 0.0;
            target = std::clamp (target, -maxGainDb, maxGainDb);
            // The gate tests the hold envelope before flooring. Under it the target is 0 dB, so
            // noise in near silence isn't shaped, and the smoothing below glides the gain there
            // instead of jumping.
            gain[(size_t) i] = hold[(size_t) i] >= gateLevel ? target : 0.0;
        }

        auto smoothedDb = gainDb;
        for (int i = 0; i < n; ++i)
        {
            const auto target = gain[(size_t) i];
            smoothedDb = smoothTowards (smoothedDb, target, gainCoefficient);
            gain[(size_t) i] = smoothedDb;
        }
        gainDb = smoothedDb;

        for (int i = 0; i < n; ++i)
            fades[(size_t) i] = fade.getNextValue();

        for (int i = 0; i < n; ++i)
        {
            const auto db = gain[(size_t) i];
            const auto change = detail::decibelsToGain (db) - 1.0;
            // The fade scales the gain's distance from 1: a factor of 2 at half fade gives 1.5.
            // Exactly 0 dB bypasses the converted value, so the factor is then exactly 1 and the
            // samples stay unchanged.
            gain[(size_t) i] = 1.0 + (db != 0.0 ? change : 0.0) * fades[(size_t) i];
        }

        for (int ch = 0; ch < used; ++ch)
        {
            auto* samples = channels[ch] + start;
            for (int i = 0; i < n; ++i)
                samples[i] = (float) (samples[i] * gain[(size_t) i]);
        }
    }
}

} // namespace mxo

#include <mxo_dsp/TransientShaper.h>

#include "ModuleMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mxo
{
namespace
{
    // The -60 dB gate on the hold envelope, as a linear level.
    constexpr double gateLevel = 1.0e-3;

    double follow (double envelope, double level, double rise, double fall) noexcept
    {
        return level + (level > envelope ? rise : fall) * (envelope - level);
    }
} // namespace

void TransientShaper::prepare (double newSampleRate, int numChannels) noexcept
{
    sampleRate = newSampleRate;
    channelCount = std::max (0, numChannels);

    const auto pole = [this] (double seconds) { return detail::timeCoefficient (seconds, sampleRate); };
    fastCoefficients = { pole (0.0005), pole (0.05) };
    slowCoefficients = { pole (0.02), pole (0.05) };
    holdCoefficients = { pole (0.0005), pole (0.3) };
    gainCoefficient = pole (0.001);
    powerCoefficient = pole (0.005);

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
    if (! prepared || fade.isOff())
        return;

    const juce::ScopedNoDenormals noDenormals;
    const auto used = std::min (numChannels, channelCount);
    std::array<double, detail::passLength> fast, slow, hold, gain;

    for (int start = 0; start < numSamples; start += detail::passLength)
    {
        const auto n = std::min (detail::passLength, numSamples - start);

        // The envelopes: cheap recursions, kept apart from the logarithms below (and in locals,
        // so that they stay in registers).
        auto p = power, fastNow = fastEnvelope, slowNow = slowEnvelope, holdNow = holdEnvelope;
        for (int i = 0; i < n; ++i)
        {
            auto peakPower = 0.0;
            for (int ch = 0; ch < used; ++ch)
            {
                const double x = channels[ch][start + i];
                peakPower = std::max (peakPower, x * x);
            }

            p = peakPower + powerCoefficient * (p - peakPower);
            const auto level = std::sqrt (p);
            fastNow = follow (fastNow, level, fastCoefficients.rise, fastCoefficients.fall);
            slowNow = follow (slowNow, level, slowCoefficients.rise, slowCoefficients.fall);
            holdNow = follow (holdNow, level, holdCoefficients.rise, holdCoefficients.fall);
            fast[(size_t) i] = fastNow;
            slow[(size_t) i] = slowNow;
            hold[(size_t) i] = holdNow;
        }
        power = p;
        fastEnvelope = fastNow;
        slowEnvelope = slowNow;
        holdEnvelope = holdNow;

        // Target gain of each sample. Differences of envelopes in dB (each floored at -120 dB)
        // are taken as the dB of a ratio: one logarithm per term, none for a term that is 0.
        for (int i = 0; i < n; ++i)
        {
            const double attack = attackAmount.getNextValue();
            const double sustain = sustainAmount.getNextValue();
            auto target = 0.0;
            if (hold[(size_t) i] >= gateLevel)
            {
                const auto f = std::max (fast[(size_t) i], detail::detectorFloor);
                const auto s = std::max (slow[(size_t) i], detail::detectorFloor);
                const auto h = std::max (hold[(size_t) i], detail::detectorFloor);
                if (attack != 0.0 && f > s)
                    target += attack * detail::decibelsPerNeper * std::log (f / s);
                if (sustain != 0.0 && h > f)
                    target += sustain * detail::decibelsPerNeper * std::log (h / f);
                target = std::clamp (target, -maxGainDb, maxGainDb);
            }
            gain[(size_t) i] = target;
        }

        auto smoothedDb = gainDb;
        for (int i = 0; i < n; ++i)
        {
            const auto target = gain[(size_t) i];
            smoothedDb = target + gainCoefficient * (smoothedDb - target);
            const auto change = smoothedDb != 0.0 ? detail::decibelsToGain (smoothedDb) - 1.0 : 0.0;
            gain[(size_t) i] = 1.0 + change * fade.getNextValue();
        }
        gainDb = smoothedDb;

        for (int ch = 0; ch < used; ++ch)
        {
            auto* samples = channels[ch] + start;
            for (int i = 0; i < n; ++i)
                samples[i] = (float) (samples[i] * gain[(size_t) i]);
        }
    }
}

} // namespace mxo

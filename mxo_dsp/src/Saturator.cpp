#include <mxo_dsp/Saturator.h>

#include "ModuleMath.h"
#include "VectorDispatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace mxo
{

const double Saturator::tubeTanhBias = std::tanh (0.35);
const double Saturator::tubeSlope = 1.0 - Saturator::tubeTanhBias * Saturator::tubeTanhBias;

namespace
{
    // ln cosh v = |v| + ln (1 + e^(-2|v|)) - ln 2, without overflow for large |v|. Beyond
    // |v| = 20 the middle term is below 1e-17, under the rounding of |v|, and is left out.
    // ln (1 + e) rather than log1p: the absolute error stays near 1e-16. The branch-free
    // exponential and logarithm (within 2 ulp) let a pass of these vectorise; both are taken
    // for every sample and the result chosen after.
    forcedinline double logCosh (double v) noexcept
    {
        const auto a = std::abs (v);
        const auto middle = detail::fastLog (1.0 + detail::fastExp (-2.0 * a));
        return a > 20.0 ? a - std::numbers::ln2 : a + middle - std::numbers::ln2;
    }

    struct TapeCurve
    {
        static double shape (double u) noexcept { return std::tanh (u); }
        static double antiderivative (double u) noexcept { return logCosh (u) - u * u / 2.0; }
    };

    // tanh shifted off centre, rescaled to pass through 0 with unit slope: asymmetric, so it adds even harmonics.
    struct TubeCurve
    {
        static constexpr double bias = 0.35;

        static double shape (double u) noexcept
        {
            return (std::tanh (u + bias) - Saturator::tubeTanhBias) / Saturator::tubeSlope;
        }

        static double antiderivative (double u) noexcept
        {
            return (logCosh (u + bias) - Saturator::tubeTanhBias * u) / Saturator::tubeSlope - u * u / 2.0;
        }
    };

    // Cubic soft clip that reaches its ceiling of 2/3 at |u| = 1.
    struct ClipCurve
    {
        static double shape (double u) noexcept
        {
            return std::abs (u) <= 1.0 ? u - u * u * u / 3.0 : std::copysign (2.0 / 3.0, u);
        }

        static double antiderivative (double u) noexcept
        {
            if (std::abs (u) <= 1.0)
                return -u * u * u * u / 12.0;

            return 2.0 / 3.0 * std::abs (u) - 0.25 - u * u / 2.0;
        }
    };

    struct NoCurve
    {
        static double shape (double u) noexcept { return u; }
        static double antiderivative (double) noexcept { return 0.0; }
    };

    template <typename Function>
    double withCurve (SaturationCharacter character, Function&& function) noexcept
    {
        switch (character)
        {
            case SaturationCharacter::Tape: return function (TapeCurve {});
            case SaturationCharacter::Tube: return function (TubeCurve {});
            case SaturationCharacter::Clip: return function (ClipCurve {});
        }

        return function (NoCurve {});
    }

    // Below this step of the driven input the antiderivative difference loses its precision.
    constexpr double smallestAntiderivativeStep = 1.0e-5;
} // namespace

double Saturator::curve (SaturationCharacter character, double u) noexcept
{
    return withCurve (character, [u] (auto c) { return decltype (c)::shape (u); });
}

double Saturator::curveAntiderivative (SaturationCharacter character, double u) noexcept
{
    return withCurve (character, [u] (auto c) { return decltype (c)::antiderivative (u); });
}

void Saturator::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    channelCount = std::max (0, numChannels);
    channelStates.assign ((size_t) channelCount, {});

    toneCoefficient = std::exp (-2.0 * std::numbers::pi * toneCrossoverHz / sampleRate);
    dcCoefficient = std::exp (-2.0 * std::numbers::pi * dcBlockerHz / sampleRate);

    drive.reset (sampleRate, parameterRampSeconds);
    mix.reset (sampleRate, parameterRampSeconds);
    tone.reset (sampleRate, parameterRampSeconds);
    drive.setCurrentAndTargetValue (std::pow (10.0f, settings.driveDb / 20.0f));
    mix.setCurrentAndTargetValue (settings.mixPct / 100.0f);
    tone.setCurrentAndTargetValue (settings.tonePct / 100.0f);
    fade.prepare (sampleRate, settings.enabled);

    characterInUse = settings.character;
    clearChannelStates();
    prepared = true;
}

void Saturator::reset() noexcept
{
    drive.setCurrentAndTargetValue (drive.getTargetValue());
    mix.setCurrentAndTargetValue (mix.getTargetValue());
    tone.setCurrentAndTargetValue (tone.getTargetValue());

    // A character change under way is completed at once rather than faded.
    characterInUse = settings.character;
    fade.aimAt (settings.enabled);
    fade.snapToTarget();
    clearChannelStates();
}

void Saturator::clearChannelStates() noexcept
{
    // The state of a channel that has been silent: u = 0 with its own antiderivative value, so
    // that the first difference after a clear is taken against F(0) and not against 0 (the
    // tube's F(0) is not 0).
    const ChannelState silent { 0.0, curveAntiderivative (characterInUse, 0.0), 0.0, 0.0, 0.0 };
    std::fill (channelStates.begin(), channelStates.end(), silent);
}

void Saturator::startCharacterChange() noexcept
{
    // The old curve fades out; process switches once the fade rests at 0.
    fade.aimAt (false);
}

void Saturator::setTarget (const SaturationSettings& s) noexcept
{
    const auto newCurve = s.character != characterInUse;

    if (! fade.isMoving())
    {
        if (fade.getCurrentValue() == 0.0f && s.enabled)
        {
            characterInUse = s.character;
            clearChannelStates();
            drive.setCurrentAndTargetValue (std::pow (10.0f, s.driveDb / 20.0f));
            mix.setCurrentAndTargetValue (s.mixPct / 100.0f);
            tone.setCurrentAndTargetValue (s.tonePct / 100.0f);
            fade.aimAt (true);
        }
        else if (newCurve && fade.getCurrentValue() != 0.0f)
        {
            startCharacterChange();
        }
        else
        {
            characterInUse = s.character;
            fade.aimAt (s.enabled);
        }
    }
    else if (newCurve)
    {
        startCharacterChange();
    }
    else
    {
        fade.aimAt (s.enabled);
    }

    settings = s;
    drive.setTargetValue (std::pow (10.0f, s.driveDb / 20.0f));
    mix.setTargetValue (s.mixPct / 100.0f);
    tone.setTargetValue (s.tonePct / 100.0f);
}

void Saturator::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! prepared)
        return;

    if (fade.isOff())
    {
        if (! settings.enabled)
            return;

        // The old character has faded out: switch with cleared memory and fade the new one in.
        characterInUse = settings.character;
        clearChannelStates();
        fade.aimAt (true);
    }

    const juce::ScopedNoDenormals noDenormals;
    detail::runVectorised ([&] { runCharacter (channels, numChannels, numSamples); },
                           [&] { runWide (channels, numChannels, numSamples); });
}

template <typename Curve>
forcedinline void Saturator::run (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto used = std::min ({ numChannels, channelCount, (int) channelStates.size() });
    const auto dc = dcCoefficient;
    const auto lowPass = toneCoefficient;
    std::array<double, detail::passLength> drives, tones, wetPerDrive, driven, antiderivatives, distortion;

    for (int start = 0; start < numSamples; start += detail::passLength)
    {
        const auto n = std::min (detail::passLength, numSamples - start);

        for (int i = 0; i < n; ++i)
        {
            const double d = drive.getNextValue();
            const double wet = (double) mix.getNextValue() * fade.getNextValue();
            drives[(size_t) i] = d;
            tones[(size_t) i] = tone.getNextValue();
            wetPerDrive[(size_t) i] = wet / d;
        }

        for (int ch = 0; ch < used; ++ch)
        {
            auto& state = channelStates[(size_t) ch];
            auto* samples = channels[ch] + start;

            // The curve's antiderivative at every sample: independent of one another.
            for (int i = 0; i < n; ++i)
            {
                const auto u = drives[(size_t) i] * samples[i];
                driven[(size_t) i] = u;
                antiderivatives[(size_t) i] = Curve::antiderivative (u);
            }

            // Anti-aliased distortion: the mean of f(u) - u over the step from the previous
            // sample; where the step is too small for the difference, f(c) - c at its midpoint.
            auto previousInput = state.previousInput;
            auto previousAntiderivative = state.previousAntiderivative;
            for (int i = 0; i < n; ++i)
            {
                const auto u = driven[(size_t) i];
                const auto step = u - previousInput;
                if (std::abs (step) > smallestAntiderivativeStep)
                {
                    distortion[(size_t) i] = (antiderivatives[(size_t) i] - previousAntiderivative) / step;
                }
                else
                {
                    const auto midpoint = (u + previousInput) / 2.0;
                    distortion[(size_t) i] = Curve::shape (midpoint) - midpoint;
                }
                previousInput = u;
                previousAntiderivative = antiderivatives[(size_t) i];
            }
            state.previousInput = previousInput;
            state.previousAntiderivative = previousAntiderivative;

            // DC blocker and tone tilt, then back onto the dry signal.
            auto blocked = state.blockedDistortion;
            auto previousDistortion = state.previousDistortion;
            auto toneLowPass = state.toneLowPass;
            for (int i = 0; i < n; ++i)
            {
                const auto v = distortion[(size_t) i];
                blocked = dc * blocked + (v - previousDistortion);
                previousDistortion = v;
                toneLowPass = blocked + lowPass * (toneLowPass - blocked);

                const auto t = tones[(size_t) i];
                const auto shaped = toneLowPass * (1.0 - t) + (blocked - toneLowPass) * (1.0 + t);
                samples[i] = (float) (samples[i] + shaped * wetPerDrive[(size_t) i]);
            }
            state.blockedDistortion = blocked;
            state.previousDistortion = previousDistortion;
            state.toneLowPass = toneLowPass;
        }
    }
}

MXO_WIDE_TARGET void Saturator::runWide (float* const* channels, int numChannels, int numSamples) noexcept
{
    runCharacter (channels, numChannels, numSamples);
}

forcedinline void Saturator::runCharacter (float* const* channels, int numChannels, int numSamples) noexcept
{
    switch (characterInUse)
    {
        case SaturationCharacter::Tape: run<TapeCurve> (channels, numChannels, numSamples); return;
        case SaturationCharacter::Tube: run<TubeCurve> (channels, numChannels, numSamples); return;
        case SaturationCharacter::Clip: run<ClipCurve> (channels, numChannels, numSamples); return;
    }

    run<NoCurve> (channels, numChannels, numSamples);
}

} // namespace mxo

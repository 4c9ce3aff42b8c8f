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

    static_assert (detail::passLength == 32, "the header's pass arrays hold one pass");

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
    using Pass = std::array<double, detail::passLength>;
    // Each channel's driven input and antiderivative, with the previous pass's last values in
    // front, so that every step of the pass is a difference of neighbours.
    std::array<std::array<double, detail::passLength + 1>, 2> driven, antiderivatives;
    std::array<Pass, 2> distortion;
    Pass drives, tones, wetPerDrive, fades;

    for (int start = 0; start < numSamples; start += detail::passLength)
    {
        const auto n = std::min (detail::passLength, numSamples - start);

        detail::nextValues (drive, drives.data(), n);
        detail::nextValues (mix, wetPerDrive.data(), n);
        detail::nextValues (tone, tones.data(), n);
        for (int i = 0; i < n; ++i)
            fades[(size_t) i] = fade.getNextValue();
        for (int i = 0; i < n; ++i)
            wetPerDrive[(size_t) i] = wetPerDrive[(size_t) i] * fades[(size_t) i] / drives[(size_t) i];

        // Channels two at a time: their recursions at the end run side by side.
        for (int first = 0; first < used; first += 2)
        {
            const auto group = std::min (2, used - first);
            for (int g = 0; g < group; ++g)
                distortionOf<Curve> (channelStates[(size_t) (first + g)], channels[first + g] + start, drives, driven[(size_t) g],
                                     antiderivatives[(size_t) g], distortion[(size_t) g], n);

            if (group == 2)
                shapePair (channelStates[(size_t) first], channelStates[(size_t) first + 1], channels[first] + start,
                           channels[first + 1] + start, distortion[0], distortion[1], tones, wetPerDrive, n);
            else
                shapeOne (channelStates[(size_t) first], channels[first] + start, distortion[0], tones, wetPerDrive, n);
        }
    }
}

template <typename Curve>
forcedinline void Saturator::distortionOf (ChannelState& state, const float* samples, const std::array<double, detail::passLength>& drives,
                                           std::array<double, detail::passLength + 1>& driven,
                                           std::array<double, detail::passLength + 1>& antiderivatives,
                                           std::array<double, detail::passLength>& distortion, int n) noexcept
{
    // The curve's antiderivative at every sample: independent of one another.
    driven[0] = state.previousInput;
    antiderivatives[0] = state.previousAntiderivative;
    for (int i = 0; i < n; ++i)
    {
        const auto u = drives[(size_t) i] * samples[i];
        driven[(size_t) i + 1] = u;
        antiderivatives[(size_t) i + 1] = Curve::antiderivative (u);
    }
    state.previousInput = driven[(size_t) n];
    state.previousAntiderivative = antiderivatives[(size_t) n];

    // Anti-aliased distortion: the mean of f(u) - u over the step from the previous sample.
    auto anySmallStep = false;
    for (int i = 0; i < n; ++i)
    {
        const auto step = driven[(size_t) i + 1] - driven[(size_t) i];
        distortion[(size_t) i] = (antiderivatives[(size_t) i + 1] - antiderivatives[(size_t) i]) / step;
        anySmallStep |= ! (std::abs (step) > smallestAntiderivativeStep);
    }

    // Where the step is too small for the difference: f(c) - c at its midpoint.
    if (anySmallStep)
        for (int i = 0; i < n; ++i)
        {
            const auto u = driven[(size_t) i + 1];
            const auto previous = driven[(size_t) i];
            if (! (std::abs (u - previous) > smallestAntiderivativeStep))
            {
                const auto midpoint = (u + previous) / 2.0;
                distortion[(size_t) i] = Curve::shape (midpoint) - midpoint;
            }
        }
}

namespace
{
    // DC blocker and tone tilt of one channel's distortion, sample by sample, then back onto
    // the dry signal.
    struct ToneStage
    {
        double blocked, previousDistortion, toneLowPass;

        forcedinline float step (float dry, double v, double t, double wetPerDrive, double dc, double lowPass) noexcept
        {
            blocked = dc * blocked + (v - previousDistortion);
            previousDistortion = v;
            toneLowPass = blocked + lowPass * (toneLowPass - blocked);

            const auto shaped = toneLowPass * (1.0 - t) + (blocked - toneLowPass) * (1.0 + t);
            return (float) (dry + shaped * wetPerDrive);
        }
    };
} // namespace

forcedinline void Saturator::shapeOne (ChannelState& state, float* samples, const std::array<double, detail::passLength>& distortion,
                                       const std::array<double, detail::passLength>& tones,
                                       const std::array<double, detail::passLength>& wetPerDrive, int n) noexcept
{
    ToneStage stage { state.blockedDistortion, state.previousDistortion, state.toneLowPass };
    for (int i = 0; i < n; ++i)
        samples[i] = stage.step (samples[i], distortion[(size_t) i], tones[(size_t) i], wetPerDrive[(size_t) i], dcCoefficient,
                                 toneCoefficient);
    state.blockedDistortion = stage.blocked;
    state.previousDistortion = stage.previousDistortion;
    state.toneLowPass = stage.toneLowPass;
}

forcedinline void Saturator::shapePair (ChannelState& leftState, ChannelState& rightState, float* left, float* right,
                                        const std::array<double, detail::passLength>& leftDistortion,
                                        const std::array<double, detail::passLength>& rightDistortion,
                                        const std::array<double, detail::passLength>& tones,
                                        const std::array<double, detail::passLength>& wetPerDrive, int n) noexcept
{
    // Two independent recursions in one loop: each waits on its own previous sample only.
    ToneStage l { leftState.blockedDistortion, leftState.previousDistortion, leftState.toneLowPass };
    ToneStage r { rightState.blockedDistortion, rightState.previousDistortion, rightState.toneLowPass };
    const auto dc = dcCoefficient;
    const auto lowPass = toneCoefficient;
    for (int i = 0; i < n; ++i)
    {
        left[i] = l.step (left[i], leftDistortion[(size_t) i], tones[(size_t) i], wetPerDrive[(size_t) i], dc, lowPass);
        right[i] = r.step (right[i], rightDistortion[(size_t) i], tones[(size_t) i], wetPerDrive[(size_t) i], dc, lowPass);
    }
    leftState.blockedDistortion = l.blocked;
    leftState.previousDistortion = l.previousDistortion;
    leftState.toneLowPass = l.toneLowPass;
    rightState.blockedDistortion = r.blocked;
    rightState.previousDistortion = r.previousDistortion;
    rightState.toneLowPass = r.toneLowPass;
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

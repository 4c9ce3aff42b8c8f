/*
 * Scales the side of a stereo signal and can take out the side below a crossover, so that the bass
 * turns mono; the mid passes unchanged. setTarget aims the smoothed values and the on/off fade,
 * and process follows them sample by sample but redesigns the side's high-pass at most once per
 * crossover step. stepCounter carries the place within a step across blocks, so block sizes don't
 * move the steps. Until prepare has run, process leaves the audio alone.
 */
#include <mxo_dsp/StereoWidth.h>

#include "ModuleMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace mxo
{
namespace
{
    float crossoverOf (const WidthSettings& s) noexcept
    {
        return s.monoBelowHz > 0.0f ? s.monoBelowHz : StereoWidth::defaultCrossoverHz;
    }

    float monoAmountOf (const WidthSettings& s) noexcept
    {
        // A blend amount rather than a switch, so turning mono-below on or off glides between the
        // full side and the high-passed one.
        return s.monoBelowHz > 0.0f ? 1.0f : 0.0f;
    }
} // namespace

void StereoWidth::prepare (double newSampleRate, int numChannels) noexcept
{
    sampleRate = newSampleRate;
    channelCount = std::max (0, numChannels);

    width.reset (sampleRate, parameterRampSeconds);
    monoAmount.reset (sampleRate, parameterRampSeconds);
    crossover.reset (sampleRate, parameterRampSeconds);
    width.setCurrentAndTargetValue (settings.widthPct / 100.0f);
    monoAmount.setCurrentAndTargetValue (monoAmountOf (settings));
    crossover.setCurrentAndTargetValue (crossoverOf (settings));
    fade.prepare (sampleRate, settings.enabled);

    clearFilter();
    designSections (crossover.getCurrentValue());
    prepared = true;
}

void StereoWidth::reset() noexcept
{
    width.setCurrentAndTargetValue (width.getTargetValue());
    monoAmount.setCurrentAndTargetValue (monoAmount.getTargetValue());
    crossover.setCurrentAndTargetValue (crossover.getTargetValue());
    fade.snapToTarget();
    clearFilter();
    designSections (crossover.getCurrentValue());
}

void StereoWidth::clearFilter() noexcept
{
    for (auto& section : sections)
        section.state.clear();

    // Zero makes the next process call open a new crossover step at its first sample.
    stepCounter = 0;
}

void StereoWidth::designSections (double crossoverHz) noexcept
{
    const auto highPass = butterworth (crossoverHz, sampleRate, true);
    // Replaces the coefficients but keeps each section's state, so a gliding crossover doesn't
    // restart the filter.
    for (auto& section : sections)
        section.c = highPass;
}

void StereoWidth::setTarget (const WidthSettings& s) noexcept
{
    // Coming in from off: jump to the new values with cleared memory; the fade brings the effect in.
    if (fade.isOff() && s.enabled)
    {
        settings = s;
        width.setCurrentAndTargetValue (s.widthPct / 100.0f);
        monoAmount.setCurrentAndTargetValue (monoAmountOf (s));
        crossover.setCurrentAndTargetValue (crossoverOf (s));
        clearFilter();
        designSections (crossover.getCurrentValue());
        fade.jumpTo (0.0f);
    }

    settings = s;
    width.setTargetValue (s.widthPct / 100.0f);
    monoAmount.setTargetValue (monoAmountOf (s));

    // Switching mono-below off keeps the last crossover while the mono amount fades.
    if (s.monoBelowHz > 0.0f)
        crossover.setTargetValue (s.monoBelowHz);

    fade.aimAt (s.enabled);
}

void StereoWidth::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! prepared || fade.isOff() || numChannels < 2 || channelCount < 2)
        return;

    const juce::ScopedNoDenormals noDenormals;
    auto* left = channels[0];
    auto* right = channels[1];
    std::array<double, crossoverStepSamples> monos, widths, fades;

    // Runs between two crossover steps: the smoothers' values of a run are taken first, then the
    // side's high-pass, the only recursion, runs sample by sample.
    for (int start = 0; start < numSamples;)
    {
        // After a run the counter is one more than the samples left in the step. With a step of,
        // say, 16 and a block of 10 it goes from 16 to 7; the next block lowers it to 6 and runs
        // at most those 6.
        if (stepCounter < 2)
        {
            stepCounter = crossoverStepSamples;
            if (crossover.isSmoothing())
                designSections (crossover.skip (crossoverStepSamples));
        }
        else
        {
            --stepCounter;
        }

        const auto n = std::min (numSamples - start, stepCounter);
        stepCounter -= n - 1;

        detail::nextValues (monoAmount, monos.data(), n);
        detail::nextValues (width, widths.data(), n);
        for (int i = 0; i < n; ++i)
            fades[(size_t) i] = fade.getNextValue();

        auto* l = left + start;
        auto* r = right + start;
        for (int i = 0; i < n; ++i)
        {
            const double leftSample = l[i];
            const double rightSample = r[i];
            const auto mid = (leftSample + rightSample) / 2.0;
            const auto side = (leftSample - rightSample) / 2.0;
            // Runs even at a mono amount of 0, so the filter's memory is current when the amount
            // starts to rise.
            const auto sideHighPassed = sections[1].process (sections[0].process (side));

            // Mono amount 0 keeps the whole side, 1 just its high-passed part. Left 0.8 and right
            // 0.2 give mid 0.5 and side 0.3; at width 0.5, mono 0 and full fade the side becomes
            // 0.15 and the outputs 0.65 and 0.35.
            const auto scaled = (side - monos[(size_t) i] * (side - sideHighPassed)) * widths[(size_t) i];
            const auto newSide = side + (scaled - side) * fades[(size_t) i];

            l[i] = (float) (mid + newSide);
            r[i] = (float) (mid - newSide);
        }
        start += n;
    }
}

} // namespace mxo

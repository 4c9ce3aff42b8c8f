#include "SteppedFloat.h"

#include <cmath>

namespace mxo::fenloParams
{
namespace
{
    // The step's decimals: 0.01 has two, 0.1 one, 1 none; a continuous value shows up to seven.
    int decimalsOf (float step) noexcept
    {
        if (! (step > 0.0f))
            return 7;
        int decimals = 0;
        for (double scaled = step; decimals < 7 && std::abs (scaled - std::round (scaled)) > 1.0e-6; scaled *= 10.0)
            ++decimals;
        return decimals;
    }

    // The value nearest to `value` on the step's decimal grid (every range starts on its grid),
    // computed with the decimal step so that 3600 steps of 0.01 are 36 and not 35.9999992.
    double onGrid (double value, float step, int decimals) noexcept
    {
        const auto scale = std::pow (10.0, decimals);
        const auto decimalStep = std::round ((double) step * scale) / scale;
        return std::round (value / decimalStep) * decimalStep;
    }
} // namespace

juce::NormalisableRange<float> SteppedFloat::range() const
{
    // skew = ln 0.5 / ln ((centre - start) / (end - start)) puts the centre at 0.5.
    const auto skew = centre ? std::log (0.5) / std::log (((double) *centre - start) / ((double) end - start)) : 1.0;
    const auto decimals = decimalsOf (step);

    // A float normalised value tells a value apart from its neighbours only to within what one
    // of its own least steps spans: a value that close to the grid is the grid's value, so 0 dB
    // and 120 ms come back exactly, and a value between the steps comes back as it was.
    const auto from0to1 = [skew, step = step, decimals] (float rangeStart, float rangeEnd, float proportion) {
        const auto p = juce::jlimit (0.0, 1.0, (double) proportion);
        const auto width = (double) rangeEnd - rangeStart;
        const auto shaped = skew == 1.0 || p == 0.0 ? p : std::exp (std::log (p) / skew);
        auto value = rangeStart + width * shaped;

        if (step > 0.0f)
        {
            const auto ulp = (double) std::nextafter ((float) p, 2.0f) - (double) (float) p;
            const auto slope = skew == 1.0 ? width : (p > 0.0 ? width / skew * std::pow (p, 1.0 / skew - 1.0) : 0.0);
            if (const auto grid = onGrid (value, step, decimals); std::abs (value - grid) <= slope * ulp)
                value = grid;
        }
        return (float) juce::jlimit ((double) rangeStart, (double) rangeEnd, value);
    };
    const auto to0to1 = [skew] (float rangeStart, float rangeEnd, float value) {
        const auto p = juce::jlimit (0.0, 1.0, ((double) value - rangeStart) / ((double) rangeEnd - rangeStart));
        return (float) (skew == 1.0 ? p : std::pow (p, skew));
    };
    const auto legal = [] (float rangeStart, float rangeEnd, float value) { return juce::jlimit (rangeStart, rangeEnd, value); };
    return { start, end, from0to1, to0to1, legal };
}

float SteppedFloat::snapped (float value) const noexcept
{
    if (! std::isfinite (value))
        return start;
    if (step > 0.0f)
        value = (float) onGrid (value, step, decimalsOf (step));
    return juce::jlimit (start, end, value);
}

juce::AudioParameterFloatAttributes SteppedFloat::attributes (const juce::String& label) const
{
    const auto decimals = decimalsOf (step);
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withStringFromValueFunction ([decimals] (float value, int maximumLength) {
                              const auto text = decimals == 0 ? juce::String (std::lround (value)) : juce::String (value, decimals);
                              return maximumLength > 0 ? text.substring (0, maximumLength) : text;
                          })
                          .withValueFromStringFunction ([self = *this] (const juce::String& text) {
                              return self.snapped (text.getFloatValue());
                          });
    return label.isEmpty() ? attributes : attributes.withLabel (label);
}

} // namespace mxo::fenloParams

#include <mxo_core/planner/DisplayValue.h>

#include <cmath>
#include <cstdlib>
#include <locale.h>

#if JUCE_MAC
 #include <xlocale.h>
#endif

namespace mxo
{
namespace
{
    // strtod reads with the process's decimal mark, and a host may have set a comma: display texts
    // always use '.', so they are read in the "C" locale. Returns where the number ends (the start
    // when there is none).
    const char* readLeadingNumber (const char* text, double& number)
    {
        static const auto cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
        char* end = nullptr;
        number = strtod_l (text, &end, cLocale);
        return end;
    }

    // Whether the text is a number and nothing else.
    bool isBareNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();
        const auto* start = trimmed.toRawUTF8();
        double number = 0.0;
        const auto* end = readLeadingNumber (start, number);
        return end != start && *end == 0;
    }

    // The text the display rule writes for a value in a unit.
    juce::String formatValue (double value, const juce::String& unit)
    {
        if (unit == "Hz" && std::abs (value) >= 1000.0)
            return juce::String (value / 1000.0, 1) + " kHz";
        if (unit == "s" && std::abs (value) < 1.0)
            return juce::String (juce::roundToInt (value * 1000.0)) + " ms";

        auto number = std::abs (value) >= 100.0 ? juce::String (juce::roundToInt (value)) : juce::String (value, 1);
        return unit.isEmpty() ? number : number + " " + unit;
    }

    // The value a curve shows at a position between and beyond its points.
    double valueAt (const std::vector<ParameterInfo::Point>& curve, float position)
    {
        if (position >= curve.back().position)
            return curve.back().value;
        if (position <= curve.front().position)
            return curve.front().value;

        const bool geometric = detail::isGeometricCurve (curve);
        for (std::size_t i = 1; i < curve.size(); ++i)
        {
            const auto& point = curve[i];
            if (point.position < position)
                continue;

            const auto& previous = curve[i - 1];
            const float u = (position - previous.position) / (point.position - previous.position);
            return geometric ? previous.value * std::pow (point.value / previous.value, static_cast<double> (u))
                             : previous.value + static_cast<double> (u) * (point.value - previous.value);
        }
        return curve.back().value; // not reached: the last point lies beyond the position
    }

    template <typename Texts>
    const juce::String& nearestText (const Texts& texts, float position)
    {
        const auto last = texts.size() - 1;
        return texts.getReference (juce::jlimit (0, last, juce::roundToInt (position * static_cast<float> (last))));
    }
} // namespace

std::optional<DisplayValue> DisplayValue::parse (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto* start = trimmed.toRawUTF8();
    double number = 0.0;
    const auto* end = readLeadingNumber (start, number);
    if (end == start || ! std::isfinite (number))
        return std::nullopt;

    const auto unitText = juce::String::fromUTF8 (end).trim();

    // Ratios (4:1), ranges (3-5) and fractions (1/4) are no values.
    if (unitText.startsWithChar (':') || unitText.startsWithChar ('-') || unitText.startsWithChar ('/'))
        return std::nullopt;

    if (unitText == "ms")
        return DisplayValue { number * 0.001, "s" };
    if (unitText == "k" || unitText == "K" || unitText.equalsIgnoreCase ("kHz"))
        return DisplayValue { number * 1000.0, unitText.length() >= 2 ? "Hz" : "" };
    if (unitText == "Hz" || unitText == "hz")
        return DisplayValue { number, "Hz" };
    return DisplayValue { number, unitText };
}

std::optional<DisplayValue> ParameterInfo::readDisplay (const juce::String& displayText) const
{
    // Only a bare number takes the parameter's unit: "2.5k" of a parameter in Hz is 2500 already,
    // and "2.5k Hz" would read as 2.5 of a unit "k Hz".
    const auto read = DisplayValue::parse (displayText);
    if (read.has_value() && read->unit.isEmpty() && unit.isNotEmpty() && isBareNumber (displayText))
        if (const auto completed = DisplayValue::parse (displayText.trim() + " " + unit))
            return completed;
    return read;
}

std::vector<ParameterInfo::Point> ParameterInfo::numericCurve() const
{
    const int n = probe.size();
    if (n < 2)
        return {};

    std::vector<Point> curve;
    for (int i = 0; i < n; ++i)
        if (const auto read = readDisplay (probe[i]))
            curve.push_back ({ static_cast<float> (i) / static_cast<float> (n - 1), read->value });

    // Too few readable samples say nothing reliable about the parameter's range.
    const auto points = static_cast<int> (curve.size());
    if (points < 2 || points * 2 < n)
        return {};

    const bool rising = curve.back().value >= curve.front().value;
    for (std::size_t i = 1; i < curve.size(); ++i)
        if (rising ? curve[i].value < curve[i - 1].value : curve[i].value > curve[i - 1].value)
            return {};

    if (curve.front().value == curve.back().value)
        return {};
    return curve;
}

juce::String ParameterInfo::displayFor (float position) const
{
    if (! choices.isEmpty())
        return nearestText (choices, position);

    const auto curve = numericCurve();
    if (curve.empty())
        return probe.isEmpty() ? text : nearestText (probe, position);

    return formatValue (valueAt (curve, position), displayUnitOf (*this));
}

juce::String displayUnitOf (const ParameterInfo& parameter)
{
    for (const auto& sample : parameter.probe)
        if (const auto read = parameter.readDisplay (sample); read.has_value() && read->unit.isNotEmpty())
            return read->unit;
    return parameter.unit;
}

bool detail::isGeometricCurve (const std::vector<ParameterInfo::Point>& curve)
{
    if (curve.size() < 3)
        return false;

    const auto& first = curve.front();
    const auto& last = curve.back();
    if (! (first.value > 0.0 && last.value > 0.0))
        return false;

    const auto& middle = curve[curve.size() / 2];
    const auto t = static_cast<double> ((middle.position - first.position) / (last.position - first.position));
    const auto linear = first.value + (last.value - first.value) * t;
    const auto geometric = first.value * std::pow (last.value / first.value, t);
    return std::abs (middle.value - geometric) < std::abs (middle.value - linear);
}

} // namespace mxo

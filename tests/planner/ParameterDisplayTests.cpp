#include <mxo_core/planner/DisplayValue.h>
#include <mxo_core/planner/PluginMoves.h>

#include "ParameterRows.h"
#include "ScopedLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace mxo;
using mxo::test::frequencyRow;

namespace
{
ParameterInfo withProbe (juce::StringArray probe, juce::String unit = {})
{
    ParameterInfo parameter;
    parameter.name = "Cutoff";
    parameter.unit = std::move (unit);
    parameter.probe = std::move (probe);
    return parameter;
}


// 33 texts "0 dB" to "32 dB"; the positions in `unreadable` show "Off".
juce::StringArray decibelRow (const std::vector<int>& unreadable = {})
{
    juce::StringArray row;
    for (int i = 0; i <= 32; ++i)
        row.add (std::find (unreadable.begin(), unreadable.end(), i) != unreadable.end() ? "Off" : juce::String (i) + " dB");
    return row;
}

} // namespace

TEST (DisplayValue, ReadsANumberAndItsUnitFromADisplayText)
{
    struct Case
    {
        juce::String text;
        std::optional<DisplayValue> expected;
    };

    const Case cases[] = {
        { "250 ms", DisplayValue { 0.25, "s" } },
        { "2.5 kHz", DisplayValue { 2500.0, "Hz" } },
        { "2.5 KHZ", DisplayValue { 2500.0, "Hz" } },
        { "2.5k", DisplayValue { 2500.0, "" } },
        { "440hz", DisplayValue { 440.0, "Hz" } },
        { "-6.0 dB", DisplayValue { -6.0, "dB" } },
        { "  12 %  ", DisplayValue { 12.0, "%" } },
        { "+3", DisplayValue { 3.0, "" } },
        { "4:1", std::nullopt },
        { "3-5", std::nullopt },
        { "1/4", std::nullopt },
        { "Off", std::nullopt },
        { "inf dB", std::nullopt },
        { "nan", std::nullopt },
        { "", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DisplayValue::parse (c.text), c.expected) << c.text;

    const auto milliseconds = withProbe ({}, "ms");
    EXPECT_EQ (milliseconds.readDisplay ("250"), (DisplayValue { 0.25, "s" }));
    EXPECT_EQ (milliseconds.readDisplay ("3 dB"), (DisplayValue { 3.0, "dB" }));
    EXPECT_EQ (milliseconds.readDisplay ("Off"), std::nullopt);

    // A number with a unit of its own keeps it: "2.5k" of a frequency in Hz is 2500, not 2.5 "k Hz".
    const auto hertz = withProbe ({}, "Hz");
    EXPECT_EQ (hertz.readDisplay ("2.5k"), (DisplayValue { 2500.0, "" }));
    EXPECT_EQ (hertz.readDisplay (" 440 "), (DisplayValue { 440.0, "Hz" }));
}

TEST (ParameterDisplay, BuildsAMonotonicCurveOnlyFromAUsableRow)
{
    struct Case
    {
        const char* what;
        juce::StringArray probe;
        std::size_t points;              // 0: no curve
        ParameterInfo::Point first, last; // when there is one
    };

    auto dipped = frequencyRow();
    dipped.set (10, "10 Hz");

    const Case cases[] = {
        { "a rising row without a dip", frequencyRow(), 33, { 0.0f, 20.0 }, { 1.0f, 20000.0 } },
        { "a rising row with one dip", dipped, 0, {}, {} },
        { "16 of 33 samples read", decibelRow ({ 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 32 }), 0, {}, {} },
        { "17 of 33 samples read", decibelRow ({ 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31 }), 17,
          { 0.0f, 0.0 }, { 1.0f, 32.0 } },
        { "a falling row with equal neighbours", { "10 dB", "5 dB", "5 dB", "-10 dB" }, 4, { 0.0f, 10.0 }, { 1.0f, -10.0 } },
        { "a falling row that rises once", { "10 dB", "5 dB", "6 dB", "-10 dB" }, 0, {}, {} },
        { "equal ends", { "3 dB", "3.0 dB", "3.00 dB" }, 0, {}, {} },
        { "a single sample", { "3 dB" }, 0, {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto curve = withProbe (c.probe).numericCurve();
        ASSERT_EQ (curve.size(), c.points) << c.what;
        if (c.points == 0)
            continue;
        EXPECT_EQ (curve.front(), c.first) << c.what;
        EXPECT_EQ (curve.back(), c.last) << c.what;
    }
}

TEST (ParameterDisplay, ShowsTheTextAtAPosition)
{
    struct Case
    {
        const char* what;
        ParameterInfo parameter;
        float position;
        juce::String expected;
    };

    auto choices = withProbe ({});
    choices.choices = { "Off", "Low", "High" };
    auto current = withProbe ({});
    current.text = "As set";

    // Between two samples of a geometric row the value is their geometric mean.
    const juce::StringArray decades { "10 Hz", "100 Hz", "1000 Hz" };
    const auto mean = juce::String (std::sqrt (10.0 * 100.0), 1) + " Hz";

    const Case cases[] = {
        { "choice at 0.5", choices, 0.5f, "Low" },
        { "choice at 1", choices, 1.0f, "High" },
        { "choice beyond the end", choices, 7.0f, "High" },
        { "no curve: the nearest sample", withProbe ({ "3 dB", "3.0 dB", "3.00 dB" }), 0.4f, "3.0 dB" },
        { "no samples: the current text", current, 0.3f, "As set" },
        { "2500 Hz", withProbe ({ "0 Hz", "5000 Hz" }), 0.5f, "2.5 kHz" },
        { "440 Hz", withProbe ({ "0 Hz", "880 Hz" }), 0.5f, "440 Hz" },
        { "0.25 s", withProbe ({ "0 ms", "500 ms" }), 0.5f, "250 ms" },
        { "1.5 s", withProbe ({ "0 s", "3 s" }), 0.5f, "1.5 s" },
        { "12 dB", withProbe ({ "0 dB", "24 dB" }), 0.5f, "12.0 dB" },
        { "150 without a unit", withProbe ({ "0", "300" }), 0.5f, "150" },
        { "bare samples take the parameter's unit", withProbe ({ "0", "24" }, "dB"), 0.5f, "12.0 dB" },
        { "before the first sample", withProbe ({ "-12 dB", "12 dB" }), -1.0f, "-12.0 dB" },
        { "geometric between samples", withProbe (decades), 0.25f, mean },
        { "linear between samples", withProbe ({ "0 Hz", "10 Hz", "1000 Hz" }), 0.25f, "5.0 Hz" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.parameter.displayFor (c.position), c.expected) << c.what;
}

TEST (ParameterDisplay, ReadsAndWritesAPointUnderADecimalCommaLocale)
{
    mxo::test::ScopedLocale locale;
    ASSERT_TRUE (locale.set (mxo::test::decimalCommaLocale)) << "the locale de_DE.UTF-8 is missing: run scripts/install-deps.sh to generate it";
    char* end = nullptr;
    ASSERT_EQ (std::strtod ("2.5", &end), 2.0) << "the locale does not take a comma for its decimal mark";

    EXPECT_EQ (DisplayValue::parse ("2.5 kHz"), (DisplayValue { 2500.0, "Hz" }));
    EXPECT_EQ (withProbe ({ "0 Hz", "5000 Hz" }).displayFor (0.5f), "2.5 kHz");
    EXPECT_EQ (withProbe ({ "0 dB", "25 dB" }).displayFor (0.5f), "12.5 dB");

    juce::String error;
    EXPECT_FALSE (pluginMoves::targetValue (withProbe ({ "0 Hz", "5000 Hz" }), { "cut", 25000.5, "" }, error).has_value());
    EXPECT_EQ (error, "25000.5 is outside Cutoff's range, 0 Hz to 5000 Hz (give hertz for kHz and seconds for ms)");
}

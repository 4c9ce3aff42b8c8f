/*
 * Pins down how JSON-like values turn into double, int32 and bool, including texts and magnitudes
 * that do not fit the target type. A table drives the three converters directly; a second test
 * sends such texts through the chain settings reader and checks that the result is already within
 * its permitted ranges.
 */
#include <mxo_dsp/VarNumbers.h>

#include <mxo_dsp/ChainSettingsJson.h>

#include <gtest/gtest.h>

#include <limits>

namespace mxo::detail
{

TEST (VarNumbers, ConvertLikeJuceWithoutItsOverflows)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto intMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto intMin = std::numeric_limits<std::int32_t>::min();

    // Integers saturate and fractions are cut toward zero. The first large value is 2^32 + 5,
    // hence the wrap to 5. Text converts to an integer from its leading digits and not through the
    // double, so "1e99999999999" is infinity as a double but 1 as an integer. NaN gives 0 yet
    // counts as true.
    const struct { juce::var value; double asDouble; std::int32_t asInt; bool asBool; } cases[] = {
        { 7, 7.0, 7, true },
        { juce::var ((juce::int64) 4294967301LL), 4294967301.0, intMax, true }, // JUCE would wrap to 5
        { -1.0e300, -1.0e300, intMin, true },
        { 2.9, 2.9, 2, true },
        { -2.9, -2.9, -2, true },
        { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 0, true },
        { true, 1.0, 1, true },
        { juce::var(), 0.0, 0, false },
        { "12abc", 12.0, 12, true },
        { "  -3.5", -3.5, -3, true },
        { "TRUE", 0.0, 0, true },
        { "0", 0.0, 0, false },
        { "1e99999999999", inf, 1, true },          // JUCE's reader overflows an int here
        { "-2147483648", -2147483648.0, intMin, true }, // and negates INT_MIN here
        { "99999999999999999999", 1e20, intMax, true },
        { "nonsense", 0.0, 0, false },
    };
    for (const auto& c : cases)
    {
        const auto d = toDouble (c.value);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on a correct result.
        if (std::isnan (c.asDouble))
        {
            EXPECT_TRUE (std::isnan (d));
        }
        else
        {
            EXPECT_EQ (d, c.asDouble) << c.value.toString();
        }
        EXPECT_EQ (toInt32 (c.value), c.asInt) << c.value.toString();
        EXPECT_EQ (toBool (c.value), c.asBool) << c.value.toString();
    }
}

TEST (VarNumbers, TheChainReaderTakesHostileTextsForNumbers)
{
    auto json = toVar (ChainSettings {});
    // The pointer refers to the object held inside json, so the edits below change what fromVar
    // reads.
    auto* band = json["bands"][0].getDynamicObject();
    band->setProperty ("type", "bell");
    band->setProperty ("slopeDbOct", "1e99999999999");
    band->setProperty ("freqHz", "-2147483648");
    band->setProperty ("dynamic", "-2147483648");

    ChainSettings read;
    ASSERT_TRUE (fromVar (json, read).wasOk());
    // Equality with the sanitised copy means that fromVar left nothing out of range.
    EXPECT_EQ (read, read.sanitised());
    EXPECT_TRUE (read.bands[0].dynamic);
}

} // namespace mxo::detail

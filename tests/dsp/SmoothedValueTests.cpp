/*
 * Steps linear and multiplicative smoothers through their ramps by exact sample counts and checks
 * where each ramp ends and what it returns there. The last two assertions of the first test pin
 * down the float tolerance that decides whether a new target counts as new.
 */
#include <mxo_dsp/SmoothedValue.h>

#include <gtest/gtest.h>

namespace mxo
{

TEST (SmoothedValue, TargetWithinFloatToleranceDoesNotRestartTheRamp)
{
    LinearSmoothedValue value;
    value.reset (48000.0, 0.05);
    value.setCurrentAndTargetValue (1.0f);
    value.setTargetValue (2.0f);
    // The ramp lasts 0.05 s x 48 kHz = 2400 samples, so this stops halfway with 1200 left.
    value.skip (1200);
    ASSERT_TRUE (value.isSmoothing());
    const auto midway = value.getCurrentValue();

    value.setTargetValue (std::nextafter (2.0f, 3.0f)); // one ulp away: the same target
    EXPECT_EQ (value.getCurrentValue(), midway);
    EXPECT_EQ (value.getTargetValue(), 2.0f);
    value.skip (1199);
    EXPECT_TRUE (value.isSmoothing());
    EXPECT_EQ (value.skip (1), 2.0f);
    EXPECT_FALSE (value.isSmoothing());

    value.setTargetValue (2.001f); // a real change restarts
    EXPECT_TRUE (value.isSmoothing());

    EXPECT_TRUE (approximatelyEqual (0.0f, std::numeric_limits<float>::denorm_min()));
    EXPECT_FALSE (approximatelyEqual (0.0f, 1.0e-30f));
}

TEST (SmoothedValue, RampLengthIsTheFloorOfSecondsTimesRate)
{
    LinearSmoothedValue value;
    value.reset (44100.0, 0.01); // 441 samples
    value.setCurrentAndTargetValue (0.0f);
    value.setTargetValue (1.0f);
    value.skip (440);
    EXPECT_TRUE (value.isSmoothing());
    EXPECT_EQ (value.skip (1), 1.0f);

    MultiplicativeSmoothedValue frequency;
    frequency.reset (69313.0, 0.05); // floor (3465.65) = 3465 samples
    frequency.setCurrentAndTargetValue (100.0f);
    frequency.setTargetValue (1000.0f);
    // The ramp moves by equal ratios, so halfway lies the geometric mean, sqrt (100 x 1000) =
    // 316.2, not the 550 of a linear ramp.
    EXPECT_NEAR (frequency.skip (3465 / 2), 100.0f * std::sqrt (10.0f), 0.5f);
    EXPECT_EQ (frequency.skip (3465 - 3465 / 2), 1000.0f);
}

} // namespace mxo

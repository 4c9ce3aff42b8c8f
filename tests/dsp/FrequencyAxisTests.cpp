#include <mxo_dsp/FrequencyAxis.h>

#include <gtest/gtest.h>

#include <cmath>

namespace mxo
{

TEST (FrequencyAxis, DisplayFrequenciesRun20HzTo20kHzInEqualLogSteps)
{
    const auto& f = frequencyAxis::displayFrequencies();
    ASSERT_EQ (f.size(), 128u);
    // The table is computed in float: its ends sit within a few float steps of 20 and 20000.
    EXPECT_NEAR (f.front(), 20.0f, 1e-4f);
    EXPECT_NEAR (f.back(), 20000.0f, 0.05f);
    for (size_t i = 1; i < f.size(); ++i)
        EXPECT_NEAR (f[i] / f[i - 1], std::pow (1000.0, 1.0 / 127.0), 1e-5) << i; // about 5.6 % a step
    EXPECT_EQ (&f, &frequencyAxis::displayFrequencies());
}

} // namespace mxo

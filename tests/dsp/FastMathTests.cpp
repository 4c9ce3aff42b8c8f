/*
 * Compares the library's fast exponential and logarithm with std::exp and std::log, measuring
 * error in ulps of the library's result. Each test sweeps named input ranges, keeps the worst
 * error per range and checks it once, so a failure names the range. Separate loops then probe the
 * points where the argument reductions switch, which an even sweep can miss, and the last checks
 * pin exact values and extreme inputs.
 */
#include "../../mxo_dsp/src/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace
{
// The stated bound: 2 ulp of the library's result.
constexpr double boundUlps = 2.0;

double ulpsApart (double value, double exact)
{
    // The spacing is taken on the side away from zero, so at an exact power of two it is the wider
    // of the two neighbouring gaps.
    const auto ulp = std::nextafter (std::abs (exact), std::numeric_limits<double>::infinity()) - std::abs (exact);
    return std::abs (value - exact) / ulp;
}

struct Range
{
    const char* name;
    double from, to;
};

// Each range evenly, plus points just around the places where the reductions change branch.
template <typename Check>
void sweep (const Range& range, Check&& check)
{
    constexpr int points = 200000;
    // The end is included, so both limits are tested: from -30 to 30 the step is 0.0003.
    for (int i = 0; i <= points; ++i)
        check (range.from + (range.to - range.from) * i / points);
}
} // namespace

TEST (FastMath, ExpStaysWithinTwoUlpsOverItsDomain)
{
    const Range ranges[] = {
        { "the detectors' dB to gain (-30 to 30)", -30.0, 30.0 },
        { "the saturator's e^(-2|v|) (-40 to 0)", -40.0, 0.0 },
        { "around 0", -1.0e-3, 1.0e-3 },
        { "the whole normal range", -708.0, 709.0 },
    };
    for (const auto& range : ranges)
    {
        auto worst = 0.0;
        sweep (range, [&] (double x) { worst = std::max (worst, ulpsApart (mxo::detail::fastExp (x), std::exp (x))); });
        EXPECT_LE (worst, boundUlps) << range.name;
    }

    // Half-way points of the reduction, where k changes.
    for (int k = -20; k <= 20; ++k)
        for (const auto x : { (k + 0.5) * std::numbers::ln2, std::nextafter ((k + 0.5) * std::numbers::ln2, 0.0) })
            EXPECT_LE (ulpsApart (mxo::detail::fastExp (x), std::exp (x)), boundUlps) << x;

    EXPECT_EQ (mxo::detail::fastExp (0.0), 1.0);
    // Inputs below the domain must give the value at its lower end, about 3.3e-308, which is still
    // a normal positive number.
    EXPECT_EQ (mxo::detail::fastExp (-1000.0), mxo::detail::fastExp (-708.0));
    EXPECT_GT (mxo::detail::fastExp (-1000.0), 0.0);
    EXPECT_TRUE (std::isfinite (mxo::detail::fastExp (1000.0)));
}

TEST (FastMath, LogStaysWithinTwoUlpsOverItsDomain)
{
    const Range ranges[] = {
        { "the detectors' levels (1e-6 to 4)", 1.0e-6, 4.0 },
        { "1 plus the saturator's e^(-2|v|) (1 to 2)", 1.0, 2.0 },
        { "around 1", 1.0 - 1.0e-6, 1.0 + 1.0e-6 },
        { "the envelope ratios (1 to 1e6)", 1.0, 1.0e6 },
    };
    for (const auto& range : ranges)
    {
        auto worst = 0.0;
        sweep (range, [&] (double x) {
            // log (1) is 0, where an ulp is the smallest subnormal and the ratio says nothing
            // useful; the last check demands an exact 0 instead.
            if (x != 1.0)
                worst = std::max (worst, ulpsApart (mxo::detail::fastLog (x), std::log (x)));
        });
        EXPECT_LE (worst, boundUlps) << range.name;
    }

    // Every binade of the normal range, at its ends and at sqrt 2 where the reduction turns.
    for (int e = -1022; e <= 1023; ++e)
        for (const auto m : { 1.0, std::numbers::sqrt2, std::nextafter (std::numbers::sqrt2, 0.0), std::nextafter (2.0, 0.0) })
        {
            const auto x = std::ldexp (m, e);
            EXPECT_LE (ulpsApart (mxo::detail::fastLog (x), std::log (x)), boundUlps) << x;
        }

    EXPECT_EQ (mxo::detail::fastLog (1.0), 0.0);
}

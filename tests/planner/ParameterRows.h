#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace mxo::test
{

/** 33 display texts from 20 Hz to 20.0 kHz, each step the same ratio (the middle one near 632 Hz),
    as a filter's frequency parameter shows them at positions i / 32. */
inline juce::StringArray frequencyRow()
{
    juce::StringArray row;
    for (int i = 0; i <= 32; ++i)
    {
        const auto hz = 20.0 * std::pow (1000.0, i / 32.0);
        row.add (i == 0 ? "20 Hz" : hz < 1000.0 ? juce::String (hz, 1) + " Hz" : juce::String (hz / 1000.0, 2) + " kHz");
    }
    row.set (32, "20.0 kHz");
    return row;
}

} // namespace mxo::test

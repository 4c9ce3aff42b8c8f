#pragma once

#include <mxo_dsp/BandDesign.h>

namespace mxo::detail
{

/** What a bell's sections take from its frequency and Q. A dynamic bell is redesigned whenever
    its applied gain moves; with this kept, only the gain's part is computed again, and the
    sections come out exactly as designBand makes them. */
struct BellShape
{
    double cosW0 = 1.0;
    double alpha = 0.0;
};

/** The frequency a band designs at: 20 Hz below 20 Hz, at most 0.45 x sampleRate. */
double designFrequency (float freqHz, double sampleRate) noexcept;

/** The Cookbook's A of a bell or shelf: sqrt (10^(gainDb / 20)), with -300 dB and below as silence. */
double amplitudeOf (float gainDb) noexcept;

BellShape bellShape (float freqHz, float q, double sampleRate) noexcept;
BandSections::Section bellSection (const BellShape& shape, double amplitude) noexcept;

} // namespace mxo::detail

#pragma once

#include <vector>

namespace mxo::frequencyAxis
{

/** The 128 frequencies of every spectrum and response display: 20 Hz to 20 kHz, evenly spaced
    on a logarithmic axis (each about 5.6 % above the previous). One process-wide table, built on
    first use under thread-safe static initialisation and never changed. */
const std::vector<float>& displayFrequencies();

} // namespace mxo::frequencyAxis

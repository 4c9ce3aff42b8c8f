#pragma once

// One band of the equaliser as the equaliser's and the band design's tests write it.
#include <mxo_dsp/ChainSettings.h>

namespace mxo::test
{

inline EqBand band (BandType type, float freqHz, float gainDb = 0.0f, float q = 1.0f, int slope = 12)
{
    EqBand b;
    b.type = type;
    b.freqHz = freqHz;
    b.gainDb = gainDb;
    b.q = q;
    b.slopeDbOct = slope;
    return b;
}

/** A bell that acts once its band's level passes the threshold. */
inline EqBand dynamicBell (float freqHz, float gainDb, float thresholdDb, float q = 1.0f)
{
    auto b = band (BandType::Bell, freqHz, gainDb, q);
    b.dynamic = true;
    b.thresholdDb = thresholdDb;
    return b;
}

} // namespace mxo::test

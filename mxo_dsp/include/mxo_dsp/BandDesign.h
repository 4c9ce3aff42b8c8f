#pragma once

#include <mxo_dsp/Biquad.h>
#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/FrequencyAxis.h>

#include <array>
#include <vector>

namespace mxo
{

/** The filter of one equaliser band: up to two second-order sections, applied in order, each
    normalised so that a0 = 1: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
    A first-order section has b2 = a2 = 0; sections beyond the count stay at unity. */
struct BandSections
{
    using Section = BiquadCoefficients;

    std::array<Section, 2> sections {};
    int count = 0; // 0 passes the signal unchanged

    bool operator== (const BandSections&) const noexcept = default;
};

/** The sections of one band at a sample rate: Audio EQ Cookbook bells and shelves, Butterworth
    high- and low-passes of 12, 18 or 24 dB/oct. Frequencies below 20 Hz design at 20 Hz, above
    0.45 x sampleRate at 0.45 x sampleRate. Pure; allocates nothing; safe on the audio thread. */
BandSections designBand (const EqBand& band, double sampleRate) noexcept;

/** Magnitude of the cascade at one frequency (clamped to 0 .. sampleRate / 2) in dB, never below
    -200. Pure; allocates nothing. */
double magnitudeDb (const BandSections& sections, double freqHz, double sampleRate) noexcept;

/** The static response of a whole chain's equaliser and trims, in dB, at each frequency: both
    trims plus the eight bands (a dynamic bell at its full gain), or 0 everywhere when bypassed.
    Allocates its result: message thread. */
std::vector<float> responseCurveDb (const ChainSettings& settings, const std::vector<float>& frequencies, double sampleRate);

/** Displays design at this rate whatever the host's rate, so that every curve looks the same. */
inline constexpr double displaySampleRate = 48000.0;

/** The response curve the displays draw: over frequencyAxis::displayFrequencies(), designed at
    displaySampleRate. Message thread. */
std::vector<float> displayResponseDb (const ChainSettings& settings);

} // namespace mxo

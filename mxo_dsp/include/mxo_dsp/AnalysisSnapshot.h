#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mxo
{

/** One prominent peak of a track's long-term spectrum. */
struct SpectralPeak
{
    float freqHz = 0.0f;       // refined between band centres
    float prominenceDb = 0.0f; // above the mean of the neighbouring bands
    float levelDb = 0.0f;      // the band's relative level

    bool operator== (const SpectralPeak&) const noexcept = default;
};

/** One track's measurements: long-term spectrum in 1/6- and 1/3-octave bands (levels in dB
    relative to the mean band level, floor -60), its peaks and loudness figures. */
struct AnalysisSnapshot
{
    struct Loudness
    {
        float shortTermLufs = -100.0f;  // K-weighted, last 3 s
        float momentaryLufs = -100.0f;  // K-weighted, last 400 ms
        float samplePeakDbfs = -100.0f; // last 3 s
        float rmsDbfs = -100.0f;        // last 3 s
        float crestDb = 0.0f;           // samplePeakDbfs - rmsDbfs
        float correlation = 1.0f;       // left/right, -1 to 1
        float width = 0.0f;             // side-to-mid RMS ratio

        bool operator== (const Loudness&) const noexcept = default;
    };

    bool hasAudio = false;
    double secondsAnalysed = 0.0;
    double averagingSeconds = 0.0;
    std::vector<float> sixthOctaveCentresHz;
    std::vector<float> sixthOctaveLevelsDb;
    std::vector<float> thirdOctaveCentresHz;
    std::vector<float> thirdOctaveLevelsDb;
    std::vector<SpectralPeak> peaks;
    Loudness loudness;

    bool operator== (const AnalysisSnapshot&) const = default;

    /** Reads the body of an "analysis" message. Fails only on structure: not an object,
        a malformed band list or lists of mismatched lengths. On failure `out` is untouched. */
    static juce::Result fromVar (const juce::var& body, AnalysisSnapshot& out);
};

/** The body of an "analysis" message, with the measurements rounded as they are sent:
    levels, seconds and loudness to 0.1, correlation and width to 0.01, peak frequencies to 1 Hz.
    JSON has no NaN or infinity: such a figure is written as the value of a snapshot without
    audio (levels and seconds 0, loudness as Loudness's defaults), and a peak holding one is left out. */
juce::var toVar (const AnalysisSnapshot& snapshot);

/** Rounds to a multiple of 10^-decimals in double precision, halves away from zero
    (juce::roundToInt would round halves to even). */
double roundedTo (double value, int decimals) noexcept;

} // namespace mxo

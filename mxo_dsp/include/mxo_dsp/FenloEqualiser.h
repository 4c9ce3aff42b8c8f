#pragma once

#include <mxo_dsp/BandDesign.h>
#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/EnvelopeFollower.h>

#include <array>
#include <atomic>
#include <utility>
#include <vector>

namespace mxo
{

/** The chain's eight-band equaliser: the bands as filters in series, band 1 first.

    Every change glides in steps of one 32-sample chunk (50 ms in all), frequency on a log scale,
    gain, Q and threshold linearly, redesigning the band's filter at each step. A change of kind
    (type, pass-filter slope, dynamic mode of a bell) first glides to the old kind's neutral
    setting, clears the band's memory, switches and glides in from the new kind's neutral
    setting, so that no switch clicks. A dynamic bell measures its band with a band-pass detector
    and applies its gain in proportion to how far that level rises above its threshold (all of it
    12 dB above).

    prepare and reset run while the host does not process; setTarget and process on the audio
    thread, which they never make allocate, lock or wait. The bands' amounts for display are the
    only values another thread reads. */
class FenloEqualiser
{
public:
    static constexpr int numBands = ChainSettings::numBands;

    /** Samples per glide step and per update of a dynamic bell's amount. */
    static constexpr int chunkLength = 32;
    static constexpr double glideSeconds = 0.05;
    static constexpr double detectorAttackSeconds = 0.002;
    static constexpr double detectorReleaseSeconds = 0.08;

    /** A dynamic bell reaches its full gain this far above its threshold. */
    static constexpr double dynamicRangeDb = 12.0;

    /** A bell or shelf at rest closer than this to 0 dB is left out: it would change nothing audible. */
    static constexpr float restingGainDb = 0.001f;

    /** A dynamic bell is redesigned once its applied gain drifts further than this from its design. */
    static constexpr double redesignToleranceDb = 0.01;

    /** The two state values of one transposed direct form II section for a pair of channels, side
        by side (index 0 an even channel, 1 the next), so that one set of vector operations filters
        both; a lone last channel runs beside a silent lane. */
    struct SectionMemory
    {
        alignas (16) double s1[2] {};
        alignas (16) double s2[2] {};
    };

    /** The detector's band-pass, normalised so that a0 = 1 (b1 is always 0). */
    struct DetectorCoefficients
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    /** One band: where it is going, where it is, and its filter. */
    struct BandState
    {
        EqBand target;  // as last handed over by setTarget
        EqBand pending; // the end point of the glide in progress
        EqBand current; // as designed now; type, slope and dynamic only jump
        double logFrequencyStep = 0.0;
        double gainStep = 0.0;
        double qStep = 0.0;
        double thresholdStep = 0.0;
        int stepsLeft = 0;
        int phase = 0; // 0 at rest, 1 gliding, 2 gliding to neutral before a switch of kind
        BandSections sections;
        std::vector<SectionMemory> filterMemory; // per channel pair, two sections each
        DetectorCoefficients detector;
        std::vector<SectionMemory> detectorMemory; // per channel pair
        double envelope = 0.0;
        double dynamicAmount = 0.0; // 0 to 1: the share of gainDb a dynamic bell applies now
        float designedGain = 0.0f;
        std::atomic<float> amountForDisplay { 0.0f }; // written by the audio thread only

        /** Filter state (s1, s2) of one channel's section. */
        std::pair<double, double> filterStateOf (int channel, int section) const noexcept;
    };

    /** Sizes the memory for the channels, sets the glide and detector constants, then resets. */
    void prepare (double newSampleRate, int numChannels);

    /** Every band at rest on its target with cleared memory. */
    void reset() noexcept;

    /** Hands over new bands; an unchanged band keeps its glide. */
    void setTarget (const std::array<EqBand, numBands>& bands) noexcept;

    /** Recomputes one band's sections (and a dynamic bell's detector) from its current values. */
    void redesign (BandState& band) noexcept;

    /** Every band rests where it changes nothing: Off, or a bell or shelf at 0 dB. A high- or
        low-pass is never idle. */
    bool isIdle() const noexcept;

    /** Filters the first min(numChannels, prepared channels) channels in place, in chunks of 32
        samples counted from the start of the call. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    int glideSteps() const noexcept { return steps; }
    const BandState& bandState (int index) const noexcept { return bands[(size_t) index]; }

    /** Any thread: the share of its gain a dynamic bell applies now, for the band strips. */
    float amountForDisplay (int index) const noexcept
    {
        return bands[(size_t) index].amountForDisplay.load (std::memory_order_relaxed);
    }

private:
    static constexpr int maxSections = numBands * 2;

    /** One section's coefficients, each twice, ready to multiply a channel pair. */
    struct Lane
    {
        alignas (16) double b0[2];
        alignas (16) double b1[2];
        alignas (16) double b2[2];
        alignas (16) double a1[2];
        alignas (16) double a2[2];
    };

    /** What a dynamic bell's redesign keeps while only its gain moves. */
    struct DesignCache
    {
        float bellFreqHz = -1.0f, bellQ = -1.0f; // the bell shape below was made for these
        double cosW0 = 1.0, alpha = 0.0;
        float detectorFreqHz = -1.0f, detectorQ = -1.0f; // the detector was designed for these
        bool hasBounds = false;
        float boundsThresholdDb = 0.0f; // the envelope levels below were worked out for it
        double silentUpTo = 0.0;        // at or below it the amount is 0 (the threshold as a level)
        double fullFrom = 0.0;          // at or above it the amount is 1 (12 dB higher)
    };

    void startGlide (BandState& band, const EqBand& towards, int phase) noexcept;
    void comeIn (BandState& band) noexcept;
    void advanceGlide (BandState& band) noexcept;
    void clearMemory (BandState& band) noexcept;
    void addSections (BandState& band) noexcept;
    void runSections (BandState* detecting, float* const* channels, int numChannels, int start, int length) noexcept;
    void updateDynamicAmount (BandState& band) noexcept;
    void updateDynamicAmounts (BandState* const* list, int count) noexcept;
    bool isAtRest() const noexcept;
    void processChunks (float* const* channels, int numChannels, int numSamples) noexcept;
    void processStaggered (float* const* channels, int numChannels, int numSamples) noexcept;
    void processDiagonals (float* const* channels, int numSamples) noexcept;

    double sampleRate = 44100.0;
    int channelCount = 0;
    int steps = 69; // as prepared at 44.1 kHz
    EnvelopeFollower follower; // the dynamic bells' detector envelope
    std::array<BandState, numBands> bands;
    std::array<DesignCache, numBands> caches;
    bool prepared = false;

    // Scratch of one chunk's run: the sections that run together, and a dynamic bell's detector.
    std::array<Lane, maxSections> lanes {};
    std::array<SectionMemory*, maxSections> laneMemory {};
    int laneCount = 0;
    std::array<double, chunkLength> peaks {};
    std::array<float, chunkLength> silentLane {};
    std::array<SectionMemory, maxSections + 1> kept {}; // a lone channel's neighbour, during a run

    // Scratch of a stereo block's diagonals: a stretch of its chunks interleaved in double
    // precision, and the memory of units that have nothing to do.
    static constexpr int stretchChunks = 16;
    alignas (32) std::array<double, 2 * stretchChunks * chunkLength> interleaved {};
    std::array<SectionMemory, 2> spareMemory {};
    double spareEnvelope = 0.0;
};

} // namespace mxo

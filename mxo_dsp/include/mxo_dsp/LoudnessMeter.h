#pragma once

#include <mxo_dsp/AnalysisSnapshot.h>
#include <mxo_dsp/Biquad.h>

#include <array>

namespace mxo
{

/** The sums of one loudness block (100 ms): K-weighted and plain energies, the inter-channel
    sums that give correlation and width, and the sample peak. For mono input R is L in the plain
    sums and no K-weighted right channel is summed. */
struct LoudnessBlock
{
    double kLeft = 0.0;
    double kRight = 0.0;
    double sumLeft2 = 0.0;
    double sumRight2 = 0.0;
    double sumLeftRight = 0.0;
    double sumMid2 = 0.0;
    double sumSide2 = 0.0;
    float peak = 0.0f;
    int samples = 0;
    bool stereo = false;
};

/** The loudness half of the spectrum analyser: K-weights each channel (the ITU-R BS.1770
    pre-filter and RLB high-pass, designed for the actual rate, in double precision), sums
    samples into 100 ms blocks and keeps the last 30 of them (3 s). measure() turns the ring into
    momentary and short-term loudness, sample peak, RMS, crest, correlation and width.

    One thread only: the analysis thread of its analyser. process allocates nothing. */
class LoudnessMeter
{
public:
    static constexpr int historyBlocks = 30;
    static constexpr int momentaryBlocks = 4;

    /** Designs the K-weighting for the rate, sets the block length and clears everything. */
    void prepare (double sampleRate);

    /** Clears the filter memory, the block ring and the block being summed. */
    void reset() noexcept;

    /** Sums numSamples samples; right is read only when stereo is true. A NaN or infinite
        sample counts as silence. */
    void process (const float* left, const float* right, int numSamples, bool stereo) noexcept;

    /** The loudness figures of the blocks held: -100 floors, crest 0, correlation 1 and
        width 0 while there are none. */
    AnalysisSnapshot::Loudness measure() const noexcept;

    /** max(1, round(0.1 x sampleRate)); 4410 before the first prepare. */
    int getBlockSamples() const noexcept { return blockSamples; }

private:
    template <bool isStereo>
    void sum (const float* left, const float* right, int numSamples) noexcept;
    void commitBlock() noexcept;

    BiquadCoefficients shelf, highPass;
    std::array<BiquadState, 2> shelfMemory {}, highPassMemory {}; // left, right

    std::array<LoudnessBlock, historyBlocks> blocks {};
    int nextBlock = 0;
    int blockCount = 0;
    LoudnessBlock current;
    int blockSamples = 4410;
};

} // namespace mxo

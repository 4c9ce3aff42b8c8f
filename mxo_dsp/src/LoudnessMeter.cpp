/*
 * Measures loudness, RMS, sample peak, crest, correlation and width over a sliding history of
 * blocks of about 100 ms. Incoming samples pass through two biquads in series, and their energies
 * add up in the block in progress. Once full, that block moves into a ring that overwrites its
 * oldest entry, and the measurement reads the ring alone, so an unfinished block does not show
 * yet. The coefficients and the block length must be set for the sample rate before any audio is
 * processed.
 */
#include <mxo_dsp/LoudnessMeter.h>

#include "FiniteSamples.h"

#include <cmath>

namespace mxo
{
namespace
{
    // Floors of every level in dB: loudness, RMS and peak of silence.
    constexpr double floorDb = -100.0;
} // namespace

void LoudnessMeter::prepare (double sampleRate)
{
    // The published bilinear design of the BS.1770 pre-filter (a high shelf of about +4 dB)
    // and its RLB high-pass, re-derived for the actual rate instead of the 48 kHz table.
    {
        constexpr double f0 = 1681.974450955533, q = 0.7071752369554196;
        constexpr double vh = 1.5848647011308556, vb = 1.2587209302325617;
        const auto k = std::tan (juce::MathConstants<double>::pi * f0 / sampleRate);
        const auto a0 = 1.0 + k / q + k * k;
        // The gain is 1 at 0 Hz and vh at half the sample rate: 1.585, or 4.0 dB.
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        constexpr double f0 = 38.13547087602444, q = 0.5003270373238773;
        const auto k = std::tan (juce::MathConstants<double>::pi * f0 / sampleRate);
        const auto a0 = 1.0 + k / q + k * k;
        // The numerator stays undivided, as in the published design: its gain is part of the
        // -0.691 dB offset of the loudness formula.
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }

    // 4800 samples at 48 kHz. The minimum of 1 matters: with a length of 0 the loop in process
    // would never advance.
    blockSamples = juce::jmax (1, (int) std::lround (0.1 * sampleRate));
    reset();
}

// Coefficients and block length survive, so metering can go on without another prepare.
void LoudnessMeter::reset() noexcept
{
    shelfMemory = {};
    highPassMemory = {};
    blocks = {};
    nextBlock = 0;
    blockCount = 0;
    current = {};
}

void LoudnessMeter::process (const float* left, const float* right, int numSamples, bool stereo) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        // A run stops at the end of the block or of the input, whichever comes first. With 4600 of
        // 4800 samples filled, an input of 512 splits into runs of 200 and 312.
        const auto run = juce::jmin (numSamples - done, blockSamples - current.samples);
        if (stereo)
            sum<true> (left + done, right + done, run);
        else
            sum<false> (left + done, left + done, run);

        done += run;
        if (current.samples >= blockSamples)
            commitBlock();
    }
}

// In mono, right is not read and its filters stand still: kRight gains nothing, so loudness counts
// one channel, while the plain sums take the left sample for both.
template <bool isStereo>
void LoudnessMeter::sum (const float* left, const float* right, int numSamples) noexcept
{
    // Everything in locals for the loop: left and right are independent filter chains the
    // processor can overlap.
    auto shelfL = shelfMemory[0], shelfR = shelfMemory[1];
    auto highL = highPassMemory[0], highR = highPassMemory[1];
    const auto sh = shelf;
    const auto hp = highPass;
    auto b = current;

    for (int i = 0; i < numSamples; ++i)
    {
        // A NaN or infinity would stay in the K-weighting's memory for good: it counts as silence.
        const auto l = detail::finiteOrSilence (left[i]);
        const auto r = isStereo ? detail::finiteOrSilence (right[i]) : l;
        const auto ld = (double) l, rd = (double) r;

        const auto kl = highL.process (hp, shelfL.process (sh, ld));
        b.kLeft += kl * kl;
        if constexpr (isStereo)
        {
            const auto kr = highR.process (hp, shelfR.process (sh, rd));
            b.kRight += kr * kr;
        }

        const auto mid = (ld + rd) * 0.5, side = (ld - rd) * 0.5;
        b.sumLeft2 += ld * ld;
        b.sumRight2 += rd * rd;
        b.sumLeftRight += ld * rd;
        b.sumMid2 += mid * mid;
        b.sumSide2 += side * side;
        // The peak and the sums above use the unweighted samples; only kLeft and kRight are
        // K-weighted.
        b.peak = juce::jmax (b.peak, std::abs (l), std::abs (r));
    }

    b.samples += numSamples;
    // A block fed in both modes keeps the mode of its last run.
    b.stereo = isStereo;
    current = b;
    shelfMemory = { shelfL, shelfR };
    highPassMemory = { highL, highR };
}

void LoudnessMeter::commitBlock() noexcept
{
    blocks[(size_t) nextBlock] = current;
    nextBlock = (nextBlock + 1) % historyBlocks;
    blockCount = juce::jmin (blockCount + 1, historyBlocks);
    current = {};
}

AnalysisSnapshot::Loudness LoudnessMeter::measure() const noexcept
{
    AnalysisSnapshot::Loudness l;
    if (blockCount == 0)
        return l;

    // back 0 is the most recent block.
    const auto blockAt = [this] (int back) -> const LoudnessBlock&
    { return blocks[(size_t) ((nextBlock - 1 - back + historyBlocks) % historyBlocks)]; };

    // Mean weighted energy per sample, both channels added, without gating. A mean of 0.01 gives
    // -20 - 0.691 = -20.691. The count must not exceed blockCount, and silence returns early so
    // that log10 never sees 0.
    const auto lufsOver = [&] (int count)
    {
        double energy = 0.0, samples = 0.0;
        for (int back = 0; back < count; ++back)
        {
            energy += blockAt (back).kLeft + blockAt (back).kRight;
            samples += blockAt (back).samples;
        }
        if (samples == 0.0 || energy / samples <= 0.0)
            return (float) floorDb;
        return (float) juce::jmax (10.0 * std::log10 (energy / samples) - 0.691, floorDb);
    };

    // Until enough blocks exist, both figures use those there are.
    l.momentaryLufs = lufsOver (juce::jmin (blockCount, momentaryBlocks));
    l.shortTermLufs = lufsOver (blockCount);

    LoudnessBlock total;
    double samples = 0.0;
    bool anyStereo = false;
    for (int back = 0; back < blockCount; ++back)
    {
        const auto& b = blockAt (back);
        samples += b.samples;
        total.sumLeft2 += b.sumLeft2;
        total.sumRight2 += b.sumRight2;
        total.sumLeftRight += b.sumLeftRight;
        total.sumMid2 += b.sumMid2;
        total.sumSide2 += b.sumSide2;
        total.peak = juce::jmax (total.peak, b.peak);
        anyStereo = anyStereo || b.stereo;
    }

    // Averaged over both channels: a full-scale sine in each gives 0.5, or -3.01 dB.
    const auto meanSquare = (total.sumLeft2 + total.sumRight2) / (2.0 * (samples >= 2.0 ? samples : 1.0));
    const auto rms = meanSquare > 0.0 ? juce::jmax (20.0 * std::log10 (std::sqrt (meanSquare)), floorDb) : floorDb;
    const auto peak = total.peak > 0.0f ? juce::jmax (20.0 * std::log10 ((double) total.peak), floorDb) : floorDb;
    l.rmsDbfs = (float) rms;
    l.samplePeakDbfs = (float) peak;
    l.crestDb = l.samplePeakDbfs > (float) floorDb ? l.samplePeakDbfs - l.rmsDbfs : 0.0f;

    // Both channels need energy, or the correlation would divide by zero; otherwise the two fields
    // keep their defaults.
    if (anyStereo && total.sumLeft2 > 0.0 && total.sumRight2 > 0.0)
    {
        // Rounding can push the quotient just past 1, hence the limits.
        l.correlation = (float) juce::jlimit (-1.0, 1.0, total.sumLeftRight / std::sqrt (total.sumRight2 * total.sumLeft2));
        // With right at half of left, mid is 0.75 and side 0.25 of left, so the width is 0.33.
        l.width = total.sumMid2 > 0.0 ? (float) std::sqrt (total.sumSide2 / total.sumMid2) : 0.0f;
    }
    return l;
}

} // namespace mxo

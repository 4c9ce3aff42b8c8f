#include <mxo_dsp/FenloEqualiser.h>

#include <mxo_dsp/ChainFields.h>

#include "BellDesign.h"
#include "DoublePair.h"
#include "ModuleMath.h"
#include "PackedSections.h"
#include "VectorDispatch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace mxo
{
namespace
{
    using ChannelPair = detail::DoublePair;
    using detail::broadcast;
    using detail::larger;
    using detail::loadPair;
    using detail::magnitudeOf;
    using detail::roundedToFloat;
    using detail::storePair;
    using detail::swapped;

    bool isPass (BandType type) noexcept { return type == BandType::HighPass || type == BandType::LowPass; }

    bool isGainBand (BandType type) noexcept
    {
        return type == BandType::Bell || type == BandType::LowShelf || type == BandType::HighShelf;
    }

    bool isDynamicBell (const EqBand& band) noexcept { return band.type == BandType::Bell && band.dynamic; }

    // A bell or shelf at rest this close to 0 dB changes nothing audible.
    bool restsAtUnity (const FenloEqualiser::BandState& band) noexcept
    {
        return band.phase == 0 && isGainBand (band.current.type)
               && std::abs (band.current.gainDb) < FenloEqualiser::restingGainDb;
    }

    bool isLeftOut (const FenloEqualiser::BandState& band) noexcept
    {
        return band.current.type == BandType::Off || restsAtUnity (band);
    }

    // The band at the neutral setting of its kind: a high-pass at 20 Hz, a low-pass at 20 kHz,
    // a bell or shelf at 0 dB at its present frequency.
    EqBand neutralOf (EqBand band) noexcept
    {
        if (band.type == BandType::HighPass)
            band.freqHz = 20.0f;
        else if (band.type == BandType::LowPass)
            band.freqHz = 20000.0f;
        else if (isGainBand (band.type))
            band.gainDb = 0.0f;
        return band;
    }

    // The values a glide can work with: no NaN or infinity (each becomes the record's default
    // for it, as sanitising does), and no frequency below 20 Hz, the lowest the design uses, so
    // that the logarithmic glide never meets zero or a negative frequency.
    EqBand usable (EqBand band) noexcept
    {
        for (const auto& field : chainFields)
            if (field.isBandField())
                if (auto& value = field.of (band); ! std::isfinite (value))
                    value = field.defaultValue();

        band.freqHz = std::max (band.freqHz, 20.0f);
        return band;
    }

    /** The larger magnitude of the two lanes, in both lanes. */
    ChannelPair peakOf (ChannelPair v) noexcept
    {
        const auto magnitude = magnitudeOf (v);
        return larger (magnitude, swapped (magnitude));
    }

    /** The detector's band-pass in both lanes, with its memory for one pair. Its b1 is 0 and its
        b2 is -b0, so b2 x is the product b0 x already made, negated (exactly). */
    struct DetectorRun
    {
        ChannelPair b0, a1, a2;
        FenloEqualiser::SectionMemory* memory;
    };

    /** How a run treats its detector: none, the chunk's peaks kept for an envelope pass after all
        channel pairs, or (one pair only) the envelope followed sample by sample. */
    enum class Detecting
    {
        no,
        peaks,
        envelope
    };

    /** A run's wide form: while the first section takes sample i, section k takes sample i - k
        and the detector, after the last section, sample i - N. No section then waits within a
        sample for the one before it, and the recursions run side by side. Every stage does what
        the plain form does, in the same order. The run's state lives in the object, in
        registers once inlined. */
    template <int N, Detecting mode, typename Lane>
    struct SkewedRun
    {
        static constexpr auto detects = mode != Detecting::no;
        static constexpr auto stages = N + (detects ? 1 : 0);

        const Lane* lanes;
        std::array<ChannelPair, (size_t) N>& s1;
        std::array<ChannelPair, (size_t) N>& s2;
        float* left;
        float* right;
        int length;
        DetectorRun* detector;
        double* peaks;
        const EnvelopeFollower& follower;
        std::array<ChannelPair, (size_t) N> carry {}; // each section's last output, rounded
        ChannelPair b0 {}, a1 {}, a2 {}, e1 {}, e2 {}, env {};

        forcedinline void begin (double envelope) noexcept
        {
            if constexpr (detects)
            {
                b0 = detector->b0;
                a1 = detector->a1;
                a2 = detector->a2;
                e1 = -loadPair (detector->memory->s1);
                e2 = -loadPair (detector->memory->s2);
            }
            env = broadcast (envelope);
        }

        /** Iteration i: stage k takes sample i - k, the last stage first, so that each reads the
            carry the stage before it left in the iteration before. Checked, a stage outside the
            chunk does nothing (the first and last stages - 1 iterations). */
        forcedinline void iterate (int i, bool checked) noexcept
        {
            for (int k = stages - 1; k >= 0; --k)
            {
                const auto j = i - k;
                if (checked && (j < 0 || j >= length))
                    continue;

                if (detects && k == N)
                {
                    const auto u = b0 * carry[(size_t) N - 1];
                    const auto y = u - e1;
                    e1 = e2 + a1 * y;
                    e2 = u + a2 * y;
                    const auto p = peakOf (y);
                    if constexpr (mode == Detecting::peaks)
                        peaks[j] = std::max (peaks[j], p[0]);
                    else
                        env = follower.next (env, p);
                    continue;
                }

                const auto x = k == 0 ? ChannelPair { (double) left[j], (double) right[j] } : carry[(size_t) k - 1];
                const auto& c = lanes[k];
                const auto y = loadPair (c.b0) * x + s1[(size_t) k];
                s1[(size_t) k] = (loadPair (c.b1) * x + s2[(size_t) k]) - loadPair (c.a1) * y;
                s2[(size_t) k] = loadPair (c.b2) * x - loadPair (c.a2) * y;
                carry[(size_t) k] = roundedToFloat (y);
                if (k == N - 1)
                {
                    left[j] = (float) carry[(size_t) k][0];
                    right[j] = (float) carry[(size_t) k][1];
                }
            }
        }

        forcedinline void end (double& envelope) noexcept
        {
            if constexpr (detects)
            {
                storePair (detector->memory->s1, -e1);
                storePair (detector->memory->s2, -e2);
                envelope = env[0];
            }
        }
    };

    template <int N, Detecting mode, typename Lane>
    forcedinline void runSkewed (const Lane* lanes, std::array<ChannelPair, (size_t) N>& s1,
                                 std::array<ChannelPair, (size_t) N>& s2, float* left, float* right, int length,
                                 DetectorRun* detector, double* peaks, double& envelope, const EnvelopeFollower& follower) noexcept
    {
        SkewedRun<N, mode, Lane> run { lanes, s1, s2, left, right, length, detector, peaks, follower };
        run.begin (envelope);
        constexpr auto stages = decltype (run)::stages;
        const auto iterations = length + stages - 1;
        auto i = 0;
        for (; i < std::min (stages - 1, iterations); ++i)
            run.iterate (i, true);
        for (; i < length; ++i)
            run.iterate (i, false);
        for (; i < iterations; ++i)
            run.iterate (i, true);
        run.end (envelope);
    }

    /** Runs N consecutive sections (and perhaps a detector after them) over one channel pair's
        chunk, sample by sample, with their state in registers. Each section is a transposed
        direct form II biquad in double precision; its output is rounded to float before the next
        section reads it, as if each section ran over the buffer on its own. The wide form, inlined
        only into AVX2 code, runs the stages skewed (runSkewed). */
    template <int N, Detecting mode, bool wide, typename Lane>
    forcedinline void runGroupBody (const Lane* lanes, FenloEqualiser::SectionMemory* const* memory, int pair, float* left,
                                    float* right, int length, DetectorRun* detector, double* peaks, double& envelope,
                                    const EnvelopeFollower& follower) noexcept
    {
        std::array<ChannelPair, (size_t) N> s1, s2;
        for (int k = 0; k < N; ++k)
        {
            s1[(size_t) k] = loadPair (memory[k][pair * 2].s1);
            s2[(size_t) k] = loadPair (memory[k][pair * 2].s2);
        }

        // One sample through the sections, stored back; the result as the detector reads it.
        const auto filter = [&] (int i) noexcept {
            auto x = ChannelPair { (double) left[i], (double) right[i] };
            for (int k = 0; k < N; ++k)
            {
                const auto& c = lanes[k];
                const auto y = loadPair (c.b0) * x + s1[(size_t) k];
                // b1 x + s2 does not wait for y, which keeps the recursion short.
                s1[(size_t) k] = (loadPair (c.b1) * x + s2[(size_t) k]) - loadPair (c.a1) * y;
                s2[(size_t) k] = loadPair (c.b2) * x - loadPair (c.a2) * y;
                x = roundedToFloat (y);
            }

            if constexpr (N > 0)
            {
                left[i] = (float) x[0];
                right[i] = (float) x[1];
            }
            return x;
        };

        if constexpr (wide && N > 0)
        {
            runSkewed<N, mode> (lanes, s1, s2, left, right, length, detector, peaks, envelope, follower);
        }
        else if constexpr (mode == Detecting::no)
        {
            for (int i = 0; i < length; ++i)
                filter (i);
        }
        else
        {
            // The detector's state is kept negated, e1 = -s1 and e2 = -s2, which turns
            // s2 = b2 x - a2 y into e2 = b0 x + a2 y and spares a multiply. Rounding being
            // symmetric, every value is the one the plain form gives (an exact zero may take the
            // other sign, which no later value can tell).
            const auto b0 = detector->b0, a1 = detector->a1, a2 = detector->a2;
            auto e1 = -loadPair (detector->memory->s1);
            auto e2 = -loadPair (detector->memory->s2);
            auto env = broadcast (envelope);

            const auto detect = [&] (ChannelPair x) noexcept {
                const auto u = b0 * x;
                const auto y = u - e1;
                e1 = e2 + a1 * y;
                e2 = u + a2 * y;
                return peakOf (y);
            };
            const auto follow = [&] (int i, ChannelPair p) noexcept {
                if constexpr (mode == Detecting::peaks)
                    peaks[i] = std::max (peaks[i], p[0]);
                else
                    env = follower.next (env, p);
            };

            // Skewed by a sample per stage: while sample i goes through the sections, sample i - 1
            // meets the detector and sample i - 2 the envelope. The three recursions then run side
            // by side instead of each sample waiting for all of them in turn.
            if (length > 0)
            {
                auto x = filter (0);
                if (length == 1)
                {
                    follow (0, detect (x));
                }
                else
                {
                    auto p = detect (x);
                    x = filter (1);
                    for (int i = 2; i < length; ++i)
                    {
                        follow (i - 2, p);
                        p = detect (x);
                        x = filter (i);
                    }
                    follow (length - 2, p);
                    follow (length - 1, detect (x));
                }
            }

            storePair (detector->memory->s1, -e1);
            storePair (detector->memory->s2, -e2);
            envelope = env[0];
        }

        for (int k = 0; k < N; ++k)
        {
            storePair (memory[k][pair * 2].s1, s1[(size_t) k]);
            storePair (memory[k][pair * 2].s2, s2[(size_t) k]);
        }
    }

    template <int N, Detecting mode, typename Lane>
    void runGroup (const Lane* lanes, FenloEqualiser::SectionMemory* const* memory, int pair, float* left, float* right,
                   int length, DetectorRun* detector, double* peaks, double& envelope, const EnvelopeFollower& follower) noexcept
    {
        runGroupBody<N, mode, false> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower);
    }

    template <int N, Detecting mode, typename Lane>
    MXO_WIDE_TARGET void runGroupWide (const Lane* lanes, FenloEqualiser::SectionMemory* const* memory, int pair,
                                       float* left, float* right, int length, DetectorRun* detector, double* peaks,
                                       double& envelope, const EnvelopeFollower& follower) noexcept
    {
        runGroupBody<N, mode, true> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower);
    }

    template <int N, Detecting mode, bool wide, typename Lane>
    void runGroupOn (const Lane* lanes, FenloEqualiser::SectionMemory* const* memory, int pair, float* left, float* right,
                     int length, DetectorRun* detector, double* peaks, double& envelope, const EnvelopeFollower& follower) noexcept
    {
        if constexpr (wide)
            runGroupWide<N, mode> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower);
        else
            runGroup<N, mode> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower);
    }

    // Groups of up to four sections keep their state in registers on every target's vector unit.
    // Skewed, AVX2 code runs up to six at once: more measured slower, their state spilling.
    constexpr int maxGroup = 4;
    constexpr int maxWideGroup = 6;

    template <Detecting mode, bool wide, typename Lane>
    void runGroupOf (int size, const Lane* lanes, FenloEqualiser::SectionMemory* const* memory, int pair, float* left,
                     float* right, int length, DetectorRun* detector, double* peaks, double& envelope,
                     const EnvelopeFollower& follower) noexcept
    {
        switch (size)
        {
            case 0: runGroupOn<0, mode, wide> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower); break;
            case 1: runGroupOn<1, mode, wide> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower); break;
            case 2: runGroupOn<2, mode, wide> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower); break;
            case 3: runGroupOn<3, mode, wide> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower); break;
            case 4: runGroupOn<4, mode, wide> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower); break;
            default:
                if constexpr (wide)
                {
                    if (size == 5)
                        runGroupOn<5, mode, wide> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower);
                    else
                        runGroupOn<6, mode, wide> (lanes, memory, pair, left, right, length, detector, peaks, envelope, follower);
                }
                break;
        }
    }

} // namespace

std::pair<double, double> FenloEqualiser::BandState::filterStateOf (int channel, int section) const noexcept
{
    const auto& m = filterMemory[(size_t) ((channel / 2) * 2 + section)];
    return { m.s1[channel % 2], m.s2[channel % 2] };
}

void FenloEqualiser::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    channelCount = std::max (0, numChannels);
    steps = std::max (1, (int) std::round (glideSeconds * sampleRate / chunkLength));
    follower = EnvelopeFollower::forTimes (detectorAttackSeconds, detectorReleaseSeconds, sampleRate);

    const auto pairs = (size_t) (channelCount + 1) / 2;
    for (auto& band : bands)
    {
        band.filterMemory.assign (pairs * 2, {});
        band.detectorMemory.assign (pairs, {});
    }

    caches = {}; // designed for the old rate
    prepared = true;
    reset();
}

void FenloEqualiser::reset() noexcept
{
    for (auto& band : bands)
    {
        band.pending = band.current = band.target;
        band.stepsLeft = 0;
        band.phase = 0;
        clearMemory (band);
        redesign (band);
    }
}

void FenloEqualiser::clearMemory (BandState& band) noexcept
{
    std::fill (band.filterMemory.begin(), band.filterMemory.end(), SectionMemory {});
    std::fill (band.detectorMemory.begin(), band.detectorMemory.end(), SectionMemory {});
    band.envelope = 0.0;
    band.dynamicAmount = 0.0;
    band.amountForDisplay.store (0.0f, std::memory_order_relaxed);
}

void FenloEqualiser::setTarget (const std::array<EqBand, numBands>& newBands) noexcept
{
    for (size_t i = 0; i < bands.size(); ++i)
    {
        auto& band = bands[i];
        const auto next = usable (newBands[i]);
        if (chainSection::soundsSame (next, band.target))
            continue; // a glide in progress goes on

        band.target = next;
        const auto currentType = band.current.type;

        if (currentType == BandType::Off)
        {
            if (next.type != BandType::Off)
                comeIn (band);
            continue;
        }

        const auto switchesKind = currentType != next.type
                                  || (isPass (currentType) && band.current.slopeDbOct != next.slopeDbOct)
                                  || (currentType == BandType::Bell && band.current.dynamic != next.dynamic);
        if (switchesKind)
        {
            startGlide (band, neutralOf (band.current), 2);
        }
        else
        {
            band.current.slopeDbOct = next.slopeDbOct;
            band.current.dynamic = next.dynamic;
            band.current.owner = next.owner;
            startGlide (band, next, 1);
        }
    }
}

void FenloEqualiser::startGlide (BandState& band, const EqBand& towards, int phase) noexcept
{
    const auto n = (double) steps;
    band.pending = towards;
    band.stepsLeft = steps;
    band.phase = phase;
    band.logFrequencyStep = (std::log ((double) towards.freqHz) - std::log ((double) band.current.freqHz)) / n;
    band.gainStep = ((double) towards.gainDb - band.current.gainDb) / n;
    band.qStep = ((double) towards.q - band.current.q) / n;
    band.thresholdStep = ((double) towards.thresholdDb - band.current.thresholdDb) / n;
}

// The band starts from the neutral setting of its new kind, with cleared memory, and glides in.
void FenloEqualiser::comeIn (BandState& band) noexcept
{
    band.current = neutralOf (band.target);
    clearMemory (band);
    redesign (band);
    startGlide (band, band.target, 1);
}

void FenloEqualiser::advanceGlide (BandState& band) noexcept
{
    if (band.stepsLeft <= 0)
        return;

    if (--band.stepsLeft > 0)
    {
        auto& c = band.current;
        c.freqHz = (float) std::exp (std::log ((double) c.freqHz) + band.logFrequencyStep);
        c.gainDb = (float) (c.gainDb + band.gainStep);
        c.q = (float) (c.q + band.qStep);
        c.thresholdDb = (float) (c.thresholdDb + band.thresholdStep);
        redesign (band);
        return;
    }

    band.current = band.pending;
    if (band.phase != 2)
    {
        band.phase = 0;
        redesign (band);
        return;
    }

    // At the neutral setting of the old kind: switch with cleared memory.
    if (band.target.type != BandType::Off)
    {
        comeIn (band);
        return;
    }

    clearMemory (band);
    band.current = band.target;
    band.phase = 0;
    redesign (band);
}

void FenloEqualiser::redesign (BandState& band) noexcept
{
    auto design = band.current;
    if (! isDynamicBell (design))
    {
        band.designedGain = design.gainDb;
        band.sections = designBand (design, sampleRate);
        return;
    }

    auto& cache = caches[(size_t) (&band - bands.data())];
    design.gainDb = (float) (design.gainDb * band.dynamicAmount);

    // The detector: a band-pass with 0 dB at the band's frequency.
    if (design.freqHz != cache.detectorFreqHz || design.q != cache.detectorQ)
    {
        const double f = design.freqHz;
        const auto fc = f < 10.0 ? 10.0 : std::min (f, 0.45 * sampleRate);
        const auto q = std::max ((double) design.q, 0.1);
        const auto k = std::tan (std::numbers::pi * fc / sampleRate);
        const auto d = 1.0 + k / q + k * k;
        band.detector.b0 = (k / q) / d;
        band.detector.b1 = 0.0;
        band.detector.b2 = -band.detector.b0;
        band.detector.a1 = 2.0 * (k * k - 1.0) / d;
        band.detector.a2 = (1.0 - k / q + k * k) / d;
        cache.detectorFreqHz = design.freqHz;
        cache.detectorQ = design.q;
    }

    // The bell's sections exactly as designBand makes them, its shape kept while only the gain moves.
    if (design.freqHz != cache.bellFreqHz || design.q != cache.bellQ)
    {
        const auto shape = detail::bellShape (design.freqHz, design.q, sampleRate);
        cache.cosW0 = shape.cosW0;
        cache.alpha = shape.alpha;
        cache.bellFreqHz = design.freqHz;
        cache.bellQ = design.q;
    }

    band.sections = {};
    band.sections.sections[0] = detail::bellSection ({ cache.cosW0, cache.alpha }, detail::amplitudeOf (design.gainDb));
    band.sections.count = 1;
    band.designedGain = design.gainDb;
}

bool FenloEqualiser::isIdle() const noexcept
{
    return std::all_of (bands.begin(), bands.end(), [] (const BandState& band) {
        return band.phase == 0 && (band.current.type == BandType::Off || restsAtUnity (band));
    });
}

void FenloEqualiser::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! prepared)
        return;

    const juce::ScopedNoDenormals noDenormals;
    const auto used = std::min (numChannels, channelCount);
    if (numSamples <= chunkLength || ! isAtRest())
    {
        processChunks (channels, used, numSamples);
        return;
    }

  #if MXO_WIDE_VECTORS
    if (used == 2 && detail::wideVectorsInUse())
    {
        processDiagonals (channels, numSamples);
        return;
    }
  #endif
    processStaggered (channels, used, numSamples);
}

bool FenloEqualiser::isAtRest() const noexcept
{
    return std::all_of (bands.begin(), bands.end(), [] (const BandState& band) { return band.stepsLeft <= 0; });
}

void FenloEqualiser::processChunks (float* const* channels, int used, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const auto length = std::min (chunkLength, numSamples - start);
        laneCount = 0;

        // Consecutive sections run together; only a dynamic bell's detector, which needs the
        // whole chunk as it leaves the bands before it, ends a run.
        for (auto& band : bands)
        {
            advanceGlide (band);
            if (isLeftOut (band))
                continue;

            if (isDynamicBell (band.current))
            {
                runSections (&band, channels, used, start, length);
                updateDynamicAmount (band);
            }

            addSections (band);
        }

        runSections (nullptr, channels, used, start, length);
    }
}

// With every band at rest the chunks meet the same runs: the sections up to a dynamic bell's
// detector, that bell's amount updated after. Run r of chunk c needs run r - 1 of chunk c (its
// samples, and the design of the bell that starts run r) and run r of chunk c - 1 (its memory),
// nothing else. So the runs go through the block on diagonals, run r of chunk c beside run r - 1
// of chunk c + 1, the later run first so that it still reads its bell's design for chunk c: each
// run then finds the work of the run before it in the processor's queue, a chunk away, instead
// of waiting for its last results. Every band meets its chunks, and every chunk its bands, in
// the order processChunks takes them.
void FenloEqualiser::processStaggered (float* const* channels, int used, int numSamples) noexcept
{
    struct Run
    {
        int from = 0, to = 0; // the bands whose sections it runs
        BandState* detecting = nullptr;
    };
    std::array<Run, numBands + 1> runs;
    auto runCount = 0;
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        if (isLeftOut (band) || ! isDynamicBell (band.current))
            continue;
        runs[(size_t) runCount].to = b;
        runs[(size_t) runCount].detecting = &band;
        runs[(size_t) ++runCount].from = b;
    }
    runs[(size_t) runCount++].to = numBands;

    const auto chunks = (numSamples + chunkLength - 1) / chunkLength;
    for (int diagonal = 0; diagonal < chunks + runCount - 1; ++diagonal)
    {
        for (int r = std::min (diagonal, runCount - 1); r >= 0 && diagonal - r < chunks; --r)
        {
            const auto start = (diagonal - r) * chunkLength;
            const auto length = std::min (chunkLength, numSamples - start);
            const auto& run = runs[(size_t) r];

            laneCount = 0;
            for (int b = run.from; b < run.to; ++b)
                if (! isLeftOut (bands[(size_t) b]))
                    addSections (bands[(size_t) b]);

            runSections (run.detecting, channels, used, start, length);
            if (run.detecting != nullptr)
                updateDynamicAmount (*run.detecting);
        }
    }
}

#if MXO_WIDE_VECTORS
// The diagonals of processStaggered taken further, for a stereo block in AVX2 code. Every section
// is a unit of its own, a dynamic bell's detector riding on the unit before the bell's section (or
// on a unit of its own that passes its samples), so that a diagonal holds every unit of the chain,
// each on its own chunk. They are independent of each other: all of them run in one loop, two to a
// register, their recursions side by side. The diagonal's amounts are updated after it, while its
// units read the designs the diagonal before left. A bell's section is the unit right after its
// detector's, so it takes chunk c on the diagonal after the detector did, with the amount of chunk
// c, as processChunks gives it; every unit meets its chunks in order.
void FenloEqualiser::processDiagonals (float* const* channels, int numSamples) noexcept
{
    static constexpr DetectorCoefficients detectsNothing {};
    const detail::PackedUnit spare { nullptr, &spareMemory[0], &detectsNothing, &spareMemory[1], &spareEnvelope };

    // The chain's units in order, and which dynamic bell each one's detector serves.
    std::array<detail::PackedUnit, maxSections + numBands> units;
    std::array<BandState*, maxSections + numBands> detecting;
    auto unitCount = 0;
    for (auto& band : bands)
    {
        if (isLeftOut (band))
            continue;
        if (isDynamicBell (band.current))
        {
            if (unitCount == 0 || detecting[(size_t) unitCount - 1] != nullptr)
            {
                units[(size_t) unitCount] = spare;
                ++unitCount;
            }
            auto& unit = units[(size_t) unitCount - 1];
            unit.detector = &band.detector;
            unit.detectorMemory = band.detectorMemory.data();
            unit.envelope = &band.envelope;
            detecting[(size_t) unitCount - 1] = &band;
        }
        for (int s = 0; s < band.sections.count; ++s)
        {
            units[(size_t) unitCount] = spare;
            units[(size_t) unitCount].section = &band.sections.sections[(size_t) s];
            units[(size_t) unitCount].sectionMemory = band.filterMemory.data() + s;
            detecting[(size_t) unitCount] = nullptr;
            ++unitCount;
        }
    }

    if (unitCount == 0)
        return;

    // Whole chunks only: a shorter last one is taken alone after them.
    const auto wholeChunks = numSamples / chunkLength;
    for (int firstChunk = 0; firstChunk < wholeChunks; firstChunk += stretchChunks)
    {
        const auto chunks = std::min (stretchChunks, wholeChunks - firstChunk);
        auto* const left = channels[0] + firstChunk * chunkLength;
        auto* const right = channels[1] + firstChunk * chunkLength;
        detail::interleaveChunks (left, right, chunks, interleaved.data());

        for (int diagonal = 0; diagonal < chunks + unitCount - 1; ++diagonal)
        {
            // Unit u takes chunk diagonal - u; the chunks of a register are 2k and 2k + 1.
            std::array<detail::PackedRegister, stretchChunks / 2> withDetectors, plain;
            auto withDetectorsCount = 0, plainCount = 0;
            const auto firstPair = std::max (0, diagonal - unitCount + 1) / 2;
            const auto lastPair = std::min (diagonal, chunks - 1) / 2;
            for (int k = firstPair; k <= lastPair; ++k)
            {
                const auto unitOf = [&] (int chunk) -> int {
                    const auto u = diagonal - chunk;
                    return chunk < chunks && u >= 0 && u < unitCount ? u : -1;
                };
                const auto lower = unitOf (2 * k), upper = unitOf (2 * k + 1);
                const detail::PackedRegister packed { lower >= 0 ? &units[(size_t) lower] : &spare,
                                                      upper >= 0 ? &units[(size_t) upper] : &spare,
                                                      interleaved.data() + 4 * chunkLength * k };
                if ((lower >= 0 && detecting[(size_t) lower] != nullptr) || (upper >= 0 && detecting[(size_t) upper] != nullptr))
                    withDetectors[(size_t) withDetectorsCount++] = packed;
                else
                    plain[(size_t) plainCount++] = packed;
            }
            detail::runPackedRegisters (withDetectors.data(), withDetectorsCount, plain.data(), plainCount, chunkLength, follower);

            std::array<BandState*, numBands> detected;
            auto detectedCount = 0;
            for (int u = std::max (0, diagonal - chunks + 1); u <= std::min (diagonal, unitCount - 1); ++u)
                if (auto* band = detecting[(size_t) u])
                    detected[(size_t) detectedCount++] = band;
            updateDynamicAmounts (detected.data(), detectedCount);
        }

        detail::deinterleaveChunks (interleaved.data(), chunks, left, right);
    }

    if (const auto done = wholeChunks * chunkLength; done < numSamples)
    {
        float* const rest[] = { channels[0] + done, channels[1] + done };
        processChunks (rest, 2, numSamples - done);
    }
}
#endif

void FenloEqualiser::addSections (BandState& band) noexcept
{
    for (int s = 0; s < band.sections.count; ++s)
    {
        const auto& c = band.sections.sections[(size_t) s];
        lanes[(size_t) laneCount] = { { c.b0, c.b0 }, { c.b1, c.b1 }, { c.b2, c.b2 }, { c.a1, c.a1 }, { c.a2, c.a2 } };
        laneMemory[(size_t) laneCount] = band.filterMemory.data() + s;
        ++laneCount;
    }
}

// Runs the collected sections over the chunk, then (when detecting) the dynamic bell's detector
// on what they leave, and empties the run.
void FenloEqualiser::runSections (BandState* detecting, float* const* channels, int numChannels, int start, int length) noexcept
{
    const auto count = laneCount;
    laneCount = 0;
    if (count == 0 && detecting == nullptr)
        return;

    const auto onePair = numChannels <= 2;
    const auto mode = detecting == nullptr ? Detecting::no : (onePair ? Detecting::envelope : Detecting::peaks);
    if (mode == Detecting::peaks)
        std::fill (peaks.begin(), peaks.begin() + length, 0.0);

    DetectorRun detector {};
    if (detecting != nullptr)
    {
        const auto& c = detecting->detector;
        detector = { broadcast (c.b0), broadcast (c.a1), broadcast (c.a2), nullptr };
    }
    auto envelope = detecting != nullptr ? detecting->envelope : 0.0;

    for (int first = 0; first < numChannels; first += 2)
    {
        const auto pair = first / 2;
        auto* left = channels[first] + start;
        auto* right = silentLane.data();
        if (detecting != nullptr)
            detector.memory = detecting->detectorMemory.data() + pair;

        // A lone last channel runs beside a silent lane, which stays exactly zero all through
        // (zero in, zero state) and so never counts in the detector's peak. When the equaliser was
        // prepared for the neighbour that shares the pair, its memory is set aside meanwhile.
        const auto keepsNeighbour = first + 1 >= numChannels && first + 1 < channelCount;
        if (first + 1 < numChannels)
        {
            right = channels[first + 1] + start;
        }
        else
        {
            std::fill (silentLane.begin(), silentLane.end(), 0.0f);
            if (keepsNeighbour)
            {
                const auto setAside = [this] (SectionMemory& m, size_t k) {
                    kept[k] = m;
                    m.s1[1] = m.s2[1] = 0.0;
                };
                for (int k = 0; k < count; ++k)
                    setAside (laneMemory[(size_t) k][pair * 2], (size_t) k);
                if (detecting != nullptr)
                    setAside (*detector.memory, (size_t) count);
            }
        }

        // Groups of nearly equal size; the last one carries the detector.
        const auto runGroups = [&] (auto wideTag) {
            constexpr auto wide = decltype (wideTag)::value;
            constexpr auto most = wide ? maxWideGroup : maxGroup;
            const auto groups = std::max (1, (count + most - 1) / most);
            for (int g = 0, done = 0; g < groups; ++g)
            {
                const auto size = (count - done) / (groups - g);
                const auto* groupLanes = lanes.data() + done;
                auto* const* groupMemory = laneMemory.data() + done;
                if (g + 1 < groups || mode == Detecting::no)
                    runGroupOf<Detecting::no, wide> (size, groupLanes, groupMemory, pair, left, right, length, &detector,
                                                     peaks.data(), envelope, follower);
                else if (mode == Detecting::peaks)
                    runGroupOf<Detecting::peaks, wide> (size, groupLanes, groupMemory, pair, left, right, length,
                                                        &detector, peaks.data(), envelope, follower);
                else
                    runGroupOf<Detecting::envelope, wide> (size, groupLanes, groupMemory, pair, left, right, length,
                                                           &detector, peaks.data(), envelope, follower);
                done += size;
            }
        };
        detail::runVectorised ([&] { runGroups (std::false_type {}); }, [&] { runGroups (std::true_type {}); });

        if (keepsNeighbour)
        {
            for (int k = 0; k < count; ++k)
            {
                laneMemory[(size_t) k][pair * 2].s1[1] = kept[(size_t) k].s1[1];
                laneMemory[(size_t) k][pair * 2].s2[1] = kept[(size_t) k].s2[1];
            }
            if (detecting != nullptr)
            {
                detector.memory->s1[1] = kept[(size_t) count].s1[1];
                detector.memory->s2[1] = kept[(size_t) count].s2[1];
            }
        }
    }

    if (mode == Detecting::peaks)
    {
        // The envelope follows the loudest channel, once every pair has been through.
        for (int i = 0; i < length; ++i)
            envelope = follower.next (broadcast (envelope), broadcast (peaks[(size_t) i]))[0];
    }

    if (detecting != nullptr)
        detecting->envelope = envelope;
}

void FenloEqualiser::updateDynamicAmount (BandState& band) noexcept
{
    BandState* const one[] = { &band };
    updateDynamicAmounts (one, 1);
}

void FenloEqualiser::updateDynamicAmounts (BandState* const* list, int count) noexcept
{
    // The levels in dB first, all together: each logarithm is a long chain of dependent steps,
    // and those of several bells then overlap in the processor instead of waiting for each other.
    std::array<double, numBands> levelsDb;
    for (int k = 0; k < count; ++k)
        levelsDb[(size_t) k] = detail::detectorDb (list[k]->envelope);

    for (int k = 0; k < count; ++k)
    {
        // Outside the 12 dB above the threshold the amount is 0 or 1 whatever the exact level; in
        // between it is the level's share of them, against the threshold turned into a level once.
        auto& band = *list[k];
        auto& cache = caches[(size_t) (&band - bands.data())];
        const auto threshold = band.current.thresholdDb;
        if (! cache.hasBounds || cache.boundsThresholdDb != threshold)
        {
            cache.silentUpTo = detail::decibelsToGain (threshold);
            cache.fullFrom = detail::decibelsToGain (threshold + dynamicRangeDb);
            cache.boundsThresholdDb = threshold;
            cache.hasBounds = true;
        }

        const auto envelope = band.envelope;
        if (envelope > detail::detectorFloor && envelope <= cache.silentUpTo)
            band.dynamicAmount = 0.0;
        else if (envelope > detail::detectorFloor && envelope >= cache.fullFrom)
            band.dynamicAmount = 1.0;
        else
            band.dynamicAmount = std::clamp ((levelsDb[(size_t) k] - threshold) / dynamicRangeDb, 0.0, 1.0);
        band.amountForDisplay.store ((float) band.dynamicAmount, std::memory_order_relaxed);

        if (std::abs (band.current.gainDb * band.dynamicAmount - band.designedGain) > redesignToleranceDb)
            redesign (band);
    }
}

} // namespace mxo

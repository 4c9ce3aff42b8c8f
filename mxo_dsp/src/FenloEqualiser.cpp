#include <mxo_dsp/FenloEqualiser.h>

#include "ModuleMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mxo
{
namespace
{
    using ChannelPair = FenloEqualiser::ChannelPair;
    using FloatPair = float __attribute__ ((vector_size (8)));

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
        band.freqHz = std::isfinite (band.freqHz) ? std::max (band.freqHz, 20.0f) : 1000.0f;
        band.gainDb = std::isfinite (band.gainDb) ? band.gainDb : 0.0f;
        band.q = std::isfinite (band.q) ? band.q : 0.70710677f;
        band.thresholdDb = std::isfinite (band.thresholdDb) ? band.thresholdDb : -30.0f;
        return band;
    }

    ChannelPair roundedToFloat (ChannelPair value) noexcept
    {
        return __builtin_convertvector (__builtin_convertvector (value, FloatPair), ChannelPair);
    }

    // One transposed direct form II step for both channels of a pair.
    template <typename Coefficients>
    ChannelPair filterStep (const Coefficients& c, FenloEqualiser::SectionMemory& m, ChannelPair x) noexcept
    {
        const auto y = c.b0 * x + m.s1;
        m.s1 = c.b1 * x - c.a1 * y + m.s2;
        m.s2 = c.b2 * x - c.a2 * y;
        return y;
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
    attack = detail::timeCoefficient (detectorAttackSeconds, sampleRate);
    release = detail::timeCoefficient (detectorReleaseSeconds, sampleRate);

    const auto pairs = (size_t) (channelCount + 1) / 2;
    for (auto& band : bands)
    {
        band.filterMemory.assign (pairs * 2, {});
        band.detectorMemory.assign (pairs, {});
    }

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

    if (isDynamicBell (design))
    {
        design.gainDb = (float) (design.gainDb * band.dynamicAmount);

        // The detector: a band-pass with 0 dB at the band's frequency.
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
    }

    band.designedGain = design.gainDb;
    band.sections = designBand (design, sampleRate);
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
    std::array<Stage, numBands * 2> stages;

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const auto length = std::min (chunkLength, numSamples - start);
        auto count = 0;

        // Consecutive sections run together sample by sample; only a dynamic bell's detector,
        // which needs the whole chunk as it leaves the bands before it, ends a run.
        for (auto& band : bands)
        {
            advanceGlide (band);
            if (isLeftOut (band))
                continue;

            if (isDynamicBell (band.current))
            {
                runStages (stages.data(), count, &band, channels, used, start, length);
                count = 0;
                updateDynamicAmount (band, length);
            }

            for (int s = 0; s < band.sections.count; ++s)
                stages[(size_t) count++] = { &band.sections.sections[(size_t) s], band.filterMemory.data() + s };
        }

        runStages (stages.data(), count, nullptr, channels, used, start, length);
    }
}

void FenloEqualiser::runStages (const Stage* stages, int count, BandState* detecting, float* const* channels,
                                int numChannels, int start, int length) noexcept
{
    if (count == 0 && detecting == nullptr)
        return;

    if (detecting != nullptr)
        std::fill (peaks.begin(), peaks.begin() + length, 0.0);

    for (int first = 0; first < numChannels; first += 2)
    {
        const auto pair = first / 2;
        auto* left = channels[first] + start;
        auto* right = silentLane.data();
        auto secondLane = 0.0; // the silent lane never counts in the detector's peak

        // A lone last channel runs beside silence. When the equaliser was prepared for its
        // neighbour, whose memory shares the pair, that memory is kept as it was.
        const auto keepsNeighbour = first + 1 >= numChannels && first + 1 < channelCount;
        if (first + 1 < numChannels)
        {
            right = channels[first + 1] + start;
            secondLane = 1.0;
        }
        else
        {
            std::fill (silentLane.begin(), silentLane.end(), 0.0f);
            if (keepsNeighbour)
            {
                for (int k = 0; k < count; ++k)
                    kept[(size_t) k] = stages[k].memory[pair * 2];
                if (detecting != nullptr)
                    kept[(size_t) count] = detecting->detectorMemory[(size_t) pair];
            }
        }

        for (int i = 0; i < length; ++i)
        {
            auto x = ChannelPair { (double) left[i], (double) right[i] };
            for (int k = 0; k < count; ++k)
                x = roundedToFloat (filterStep (*stages[k].coefficients, stages[k].memory[pair * 2], x));

            left[i] = (float) x[0];
            right[i] = (float) x[1];

            if (detecting != nullptr)
            {
                const auto d = filterStep (detecting->detector, detecting->detectorMemory[(size_t) pair], x);
                peaks[(size_t) i] = std::max ({ peaks[(size_t) i], std::abs (d[0]), std::abs (d[1]) * secondLane });
            }
        }

        if (keepsNeighbour)
        {
            for (int k = 0; k < count; ++k)
            {
                stages[k].memory[pair * 2].s1[1] = kept[(size_t) k].s1[1];
                stages[k].memory[pair * 2].s2[1] = kept[(size_t) k].s2[1];
            }
            if (detecting != nullptr)
            {
                detecting->detectorMemory[(size_t) pair].s1[1] = kept[(size_t) count].s1[1];
                detecting->detectorMemory[(size_t) pair].s2[1] = kept[(size_t) count].s2[1];
            }
        }
    }
}

void FenloEqualiser::updateDynamicAmount (BandState& band, int length) noexcept
{
    auto envelope = band.envelope;
    for (int i = 0; i < length; ++i)
    {
        const auto p = peaks[(size_t) i];
        envelope = p + (envelope < p ? attack : release) * (envelope - p);
    }
    band.envelope = envelope;

    const auto level = detail::detectorDb (envelope);
    band.dynamicAmount = std::clamp ((level - band.current.thresholdDb) / dynamicRangeDb, 0.0, 1.0);
    band.amountForDisplay.store ((float) band.dynamicAmount, std::memory_order_relaxed);

    if (std::abs (band.current.gainDb * band.dynamicAmount - band.designedGain) > redesignToleranceDb)
        redesign (band);
}

} // namespace mxo

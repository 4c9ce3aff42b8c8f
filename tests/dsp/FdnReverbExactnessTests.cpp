// The reverb runs its network in passes of up to 32 samples; these tests hold it to the plain
// per-sample network, bit for bit, over glides, fades, sleep, channel counts, rates and block sizes,
// on the baseline path and on the AVX2 one (where the processor has it).
#include "../../mxo_dsp/src/VectorDispatch.h"

#include <mxo_dsp/FdnReverb.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace mxo
{
namespace
{
    /** The reverb one sample at a time, each stage as a plain formula. */
    class PlainFdnReverb
    {
    public:
        // Must run before the other methods, as it gives the rings their storage and the smoothers
        // their ramp lengths. It ends in reset(), which jumps to the settings held at that moment.
        void prepare (double rate, int channels)
        {
            sampleRate = rate;
            channelCount = channels;
            for (size_t i = 0; i < 8; ++i)
            {
                // Room for the longest read: size factor 1.3, the full 0.6 ms modulation swing and
                // spare samples for the interpolation. At 48 kHz the last line needs 4761.12 +
                // 28.8, rounded up to 4790, plus 8, which the ring rounds up to 8192.
                lines[i].setSize ((int) std::ceil (lineSeconds[i] * 1.3 * rate + 0.0006 * rate) + 8);
                // Sine and cosine of one sample's phase advance; process() turns each modulator by
                // this angle instead of calling std::sin per sample.
                const auto step = juce::MathConstants<double>::twoPi * rateHz[i] / rate;
                stepSine[i] = std::sin (step);
                stepCosine[i] = std::cos (step);
            }
            for (size_t k = 0; k < 4; ++k)
            {
                for (size_t side = 0; side < 2; ++side)
                {
                    auto& d = diffusers[side * 4 + k];
                    // At least one sample, because a delay of 0 would read the slot about to be
                    // written, which holds the oldest sample.
                    d.delay = std::max (1, (int) std::round ((side == 0 ? leftSeconds[k] : rightSeconds[k]) * rate));
                    d.gain = k < 2 ? 0.75f : 0.625f;
                    d.ring.setSize (std::max (d.delay, 3) + 5);
                }
            }
            for (auto& ring : preDelays)
                ring.setSize ((int) std::ceil (0.25 * rate) + 8);

            for (auto* s : { &sizeFactor, &decay, &lowCut, &highCut })
                s->reset (rate, 0.3);
            predelay.reset (rate, 0.3);
            damping.reset (rate, 0.3);
            inputFade.reset (rate, 0.02);
            dryGain.reset (rate, 0.05);
            wetGain.reset (rate, 0.05);
            reset();
        }

        // The smoothers must jump before the two updates, which compute their coefficients from
        // the smoothers' current values.
        void reset()
        {
            clearState();
            moveTo (settings, true);
            asleep = ! settings.enabled;
            updateLoop();
            updateFilters();
        }

        // Waking and retargeting take different paths. A sleeping reverb starts from cleared
        // memory with every parameter already at its new value; a running one keeps its tail and
        // glides.
        void setTarget (const ReverbSettings& s)
        {
            if (asleep && s.enabled)
            {
                settings = s;
                clearState();
                moveTo (s, true);
                asleep = false;
                updateLoop();
                updateFilters();
                // While asleep the audio passed unchanged, so the dry gain restarts at 1 and the
                // input at 0. The moveTo() below then glides both to their targets. The wet gain
                // can stay where it jumped to, as the cleared network has nothing to play yet.
                inputFade.setCurrentAndTargetValue (0.0f);
                dryGain.setCurrentAndTargetValue (1.0f);
            }
            settings = s;
            moveTo (s, false);
            if (s.enabled)
                silenceCounter = 0;
        }

        void process (float* const* channels, int numChannels, int numSamples)
        {
            if (asleep || numChannels < 1)
                return;

            const juce::ScopedNoDenormals noDenormals;
            float* const left = channels[0];
            // The right channel is used only if both the prepared layout and the buffer have one;
            // otherwise the left one feeds both sides and receives their mean.
            float* const right = numChannels > 1 && channelCount > 1 ? channels[1] : nullptr;
            const auto rate = (float) sampleRate;
            auto largestWet = 0.0f;

            for (int n = 0; n < numSamples; ++n)
            {
                // The counter lives across calls, so parameter steps fall every 32 samples
                // whatever the block size. From 0 the first sample steps at once and sets 32; the
                // comparison then sees 32, 31 and so on down to 1, exactly 32 samples later.
                if (updateCounter-- <= 1)
                {
                    updateCounter = 32;
                    // Asked before skipping: the skip that reaches the target ends the smoothing,
                    // and asking afterwards would leave the coefficients one step short of their
                    // final values.
                    const auto loopMoving = sizeFactor.isSmoothing() || decay.isSmoothing() || damping.isSmoothing();
                    const auto filtersMoving = lowCut.isSmoothing() || highCut.isSmoothing();
                    for (auto* s : { &sizeFactor, &decay, &lowCut, &highCut })
                        s->skip (32);
                    damping.skip (32);
                    if (loopMoving)
                        updateLoop();
                    if (filtersMoving)
                        updateFilters();
                }

                const auto fade = inputFade.getNextValue();
                auto p = predelay.getNextValue() * rate;
                // Written as a comparison so that NaN as well as negative values give 0. The upper
                // limit keeps the read inside the ring.
                p = p > 0.0f ? std::min (p, (float) (0.25 * sampleRate)) : 0.0f;

                const auto dryL = left[n];
                const auto dryR = right != nullptr ? right[n] : dryL;
                std::array<float, 2> in { predelayed (preDelays[0], dryL * fade, p), predelayed (preDelays[1], dryR * fade, p) };
                for (size_t side = 0; side < 2; ++side)
                {
                    for (size_t k = 0; k < 4; ++k)
                    {
                        auto& d = diffusers[side * 4 + k];
                        // A Schroeder all-pass: it smears the input in time but leaves the level
                        // of each frequency alone. With gain 0.75 and an empty ring, an impulse of
                        // 1 gives -0.75 now and 1 - 0.75 x 0.75 = 0.4375 after the delay. The read
                        // comes before the push; the other way round the delay would be one sample
                        // short.
                        const auto back = d.ring.back (d.delay);
                        const auto w = in[side] + d.gain * back;
                        d.ring.push (w);
                        in[side] = back - d.gain * w;
                    }
                }

                const auto z = (double) sizeFactor.getCurrentValue();
                std::array<float, 8> taps {};
                std::array<double, 8> y {};
                for (size_t i = 0; i < 8; ++i)
                {
                    const auto d = std::max (lineSeconds[i] * z * sampleRate + (1.0 + sine[i]) * (0.0003 * sampleRate), 2.0);
                    const auto whole = (int) d;
                    const auto t = (float) (d - (double) whole);
                    const auto p0 = lines[i].back (whole - 1);
                    const auto p1 = lines[i].back (whole);
                    const auto p2 = lines[i].back (whole + 1);
                    const auto p3 = lines[i].back (whole + 2);
                    // Catmull-Rom interpolation: p1 at t = 0, approaching p2 as t nears 1.
                    // Regrouping the terms may change the rounding, and the test compares bits.
                    taps[i] = p1 + t * (p2 - p0) * 0.5f + t * t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)
                              + t * t * t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0));

                    // A one-pole low-pass scaled by the loop gain. A constant input settles at
                    // loopGains[i] times its value, so the absorption shortens the high
                    // frequencies and leaves the lowest ones to the loop gain.
                    memory[i] = (1.0 - absorption[i]) * loopGains[i] * (double) taps[i] + absorption[i] * memory[i];
                    y[i] = memory[i];

                    // Rotates the pair by one step for the next sample. The old sine is kept
                    // because the cosine's formula needs it after sine[i] has been overwritten.
                    const auto s = sine[i];
                    sine[i] = s * stepCosine[i] + cosine[i] * stepSine[i];
                    cosine[i] = cosine[i] * stepCosine[i] - s * stepSine[i];
                }

                // The Sylvester Hadamard matrix in natural order, as butterflies.
                for (size_t half = 1; half < 8; half *= 2)
                    for (size_t first = 0; first < 8; first += 2 * half)
                        for (size_t i = first; i < first + half; ++i)
                        {
                            const auto a = y[i];
                            const auto b = y[i + half];
                            y[i] = a + b;
                            y[i + half] = a - b;
                        }
                // 0.35355 is 1 / sqrt (8), which makes the butterflies' result orthogonal: mixing
                // neither adds nor removes energy, and the decay rests on the gains and
                // absorption. Even lines take the left input, odd ones the right. The pushes come
                // after all the taps are read, so a line never hears its own new sample in the
                // same step.
                for (size_t j = 0; j < 8; ++j)
                    lines[j].push ((float) (0.35355339059327373 * y[j] + (double) in[j & 1] * inputNormaliser));

                // The outputs use the raw taps, before loop gain and absorption. Even lines form
                // the left side and odd ones the right, as with the inputs.
                const auto sumL = ((double) taps[0] - (double) taps[2] + (double) taps[4] - (double) taps[6]) * 0.5;
                const auto sumR = ((double) taps[1] - (double) taps[3] + (double) taps[5] - (double) taps[7]) * 0.5;
                // The casts to float between the filters round the signal and so belong to the
                // result the bits are compared on.
                const auto wetL = (float) lowPass[0].process ((float) highPass[0].process (sumL));
                const auto wetR = (float) lowPass[1].process ((float) highPass[1].process (sumR));
                largestWet = std::max (largestWet, std::max (std::abs (wetL), std::abs (wetR)));

                const auto a = dryGain.getNextValue();
                const auto w = wetGain.getNextValue();
                if (right != nullptr)
                {
                    left[n] = dryL * a + wetL * w;
                    right[n] = dryR * a + wetR * w;
                }
                else
                {
                    left[n] = dryL * a + w * (wetL + wetR) * 0.5f;
                }
            }

            for (size_t i = 0; i < 8; ++i)
            {
                // Repeated rotation lets rounding move each pair off the unit circle, so it is
                // scaled back once per call. That ties the last bits to the block boundaries: two
                // reverbs match exactly only if they get the same blocks.
                const auto magnitude = std::sqrt (sine[i] * sine[i] + cosine[i] * cosine[i]);
                if (magnitude > 0.0)
                {
                    sine[i] /= magnitude;
                    cosine[i] /= magnitude;
                }
            }

            if (! settings.enabled && ! inputFade.isSmoothing() && ! dryGain.isSmoothing())
            {
                // Silence is counted in whole blocks, and one wet sample at or above 1e-5 (-100
                // dB) restarts the count. At 48 kHz sleep takes 9600 samples, or 150 blocks of 64.
                // The wet level is taken before the wet gain, so a low mix does not hasten sleep.
                silenceCounter = largestWet < 1.0e-5f ? silenceCounter + numSamples : 0;
                if (silenceCounter >= (int) (0.2 * sampleRate))
                {
                    asleep = true;
                    clearState();
                }
            }
        }

        bool asleep = true;

    private:
        struct Ring
        {
            std::vector<float> samples;
            int mask = 0;
            int write = 0;

            void setSize (int minimum)
            {
                // The power-of-two size lets a mask do the wrapping.
                samples.assign ((size_t) juce::nextPowerOfTwo (minimum), 0.0f);
                mask = (int) samples.size() - 1;
                write = 0;
            }
            void clear()
            {
                std::fill (samples.begin(), samples.end(), 0.0f);
                write = 0;
            }
            // Counts back from the next write position: 1 is the newest sample, and the size of
            // the ring is the furthest valid distance. Negative differences wrap through the mask:
            // with 8 slots, write 2 and k 5 give -3 & 7 = 5.
            float back (int k) const { return samples[(size_t) ((write - k) & mask)]; }
            void push (float x)
            {
                samples[(size_t) write] = x;
                write = (write + 1) & mask;
            }
        };

        struct Diffuser
        {
            Ring ring;
            int delay = 1;
            float gain = 0.0f;
        };

        struct Biquad
        {
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;

            // Transposed direct form II: s1 and s2 carry the history, and s1 must be updated first
            // because it needs the previous s2.
            double process (double x)
            {
                const auto y = b0 * x + s1;
                s1 = b1 * x - a1 * y + s2;
                s2 = b2 * x - a2 * y;
                return y;
            }
        };

        // Delays at size factor 1; process() multiplies them by the current factor, 0.825 at size
        // 50 %.
        static constexpr std::array<double, 8> lineSeconds { 0.0317, 0.0373, 0.0419, 0.0473, 0.0531, 0.0597, 0.0679, 0.0763 };
        static constexpr std::array<double, 8> rateHz { 0.31, 0.47, 0.61, 0.73, 0.89, 1.03, 1.17, 1.29 };
        static constexpr std::array<double, 4> leftSeconds { 0.00477, 0.00359, 0.01273, 0.0093 };
        static constexpr std::array<double, 4> rightSeconds { 0.00453, 0.00381, 0.01187, 0.00977 };

        // NaN fails the comparison and becomes 0.
        static float unit (float x) { return x > 0.0f ? std::min (x, 1.0f) : 0.0f; }

        // The push comes first, so distance 1 is the current input and a delay of 0 returns it
        // unchanged. A delay of 2.25 mixes 0.75 of the sample two back with 0.25 of the one three
        // back. The delay must not be negative.
        static float predelayed (Ring& ring, float x, float delay)
        {
            ring.push (x);
            const auto whole = (int) delay;
            const auto fraction = delay - (float) whole;
            const auto a = ring.back (whole + 1);
            const auto b = ring.back (whole + 2);
            return a + fraction * (b - a);
        }

        // Clears signal memory and counters but leaves smoothers, settings and filter coefficients
        // alone; callers set those themselves. The zeroed update counter makes the next processed
        // sample a parameter step.
        void clearState()
        {
            for (auto& ring : lines)
                ring.clear();
            for (auto& d : diffusers)
                d.ring.clear();
            for (auto& ring : preDelays)
                ring.clear();
            memory.fill (0.0);
            for (auto* filters : { &highPass, &lowPass })
                for (auto& f : *filters)
                    f.s1 = f.s2 = 0.0;
            for (size_t i = 0; i < 8; ++i)
            {
                // The modulators start an eighth of a turn apart, so the lines do not all lengthen
                // together.
                sine[i] = std::sin ((double) i * juce::MathConstants<double>::pi / 4.0);
                cosine[i] = std::cos ((double) i * juce::MathConstants<double>::pi / 4.0);
            }
            updateCounter = 0;
            silenceCounter = 0;
        }

        void moveTo (const ReverbSettings& s, bool jump)
        {
            // Equal-power mix: 40 % gives 0.628 rad, a dry gain of 0.809 and a wet gain of 0.588.
            const auto angle = s.mixPct / 100.0f * 1.5707964f;
            const auto move = [jump] (auto& smoother, float value)
            {
                if (jump)
                    smoother.setCurrentAndTargetValue (value);
                else
                    smoother.setTargetValue (value);
            };
            move (sizeFactor, 0.35f + 0.95f * unit (s.sizePct / 100.0f));
            // Zero, negative and NaN values are replaced because a multiplicative glide needs
            // targets above zero. Small positive ones pass here; updateLoop() holds them at 0.05
            // s.
            move (decay, s.decayS > 0.0f ? s.decayS : 0.05f);
            move (lowCut, s.lowCutHz > 0.0f ? s.lowCutHz : 10.0f);
            move (highCut, s.highCutHz > 0.0f ? s.highCutHz : 10.0f);
            move (predelay, s.predelayMs / 1000.0f);
            move (damping, s.dampingPct);
            // Disabling fades the input out and brings the dry signal back to 1, but the wet gain
            // keeps following the mix so that the tail can ring out.
            move (inputFade, s.enabled ? 1.0f : 0.0f);
            move (dryGain, s.enabled ? std::cos (angle) : 1.0f);
            move (wetGain, std::sin (angle));
        }

        void updateLoop()
        {
            const auto z = (double) sizeFactor.getCurrentValue();
            const auto t = std::max ((double) decay.getCurrentValue(), 0.05);
            const auto p = (double) damping.getCurrentValue();
            auto sum = 0.0;
            for (size_t i = 0; i < 8; ++i)
            {
                loopGains[i] = std::pow (10.0, -3.0 * lineSeconds[i] * z / t);
                sum += loopGains[i];
            }
            // Damping 0 to 100 % moves r from 0.95 down to 0.08. As r is below 1, k is negative,
            // and so is the logarithm of a loop gain; their product is a positive coefficient that
            // grows with the line's length. For a gain of 0.803 it is 0.006 at damping 0; at 100
            // it would be 8.5 and is held at 0.995, since at 1 the low-pass would ignore its
            // input.
            const auto r = 0.95 - 0.87 * (p / 100.0 > 0.0 ? std::min (p / 100.0, 1.0) : 0.0);
            const auto k = (1.0 - 1.0 / (r * r)) * 0.5756462732485115;
            for (size_t i = 0; i < 8; ++i)
                absorption[i] = std::clamp (std::log10 (loopGains[i]) * k, 0.0, 0.995);
            // Slower decays have gains nearer 1 and build up more energy, so the input is turned
            // down: a mean gain of 0.8 gives 0.6.
            const auto mean = sum / 8;
            inputNormaliser = std::sqrt (std::max (0.0, 1.0 - mean * mean));
        }

        Biquad butterworth (double cutoff, bool isHighPass) const
        {
            // The tangent runs to infinity at half the sample rate, so the cutoff stops at 0.45 of
            // the rate: at 1 kHz a 3000 Hz cutoff acts as 450 Hz.
            const auto fc = cutoff < 10.0 ? 10.0 : std::min (cutoff, 0.45 * sampleRate);
            const auto k = std::tan (juce::MathConstants<double>::pi * fc / sampleRate);
            const auto kk = k * k;
            const auto d = 1.0 + juce::MathConstants<double>::sqrt2 * k + kk;
            const auto numerator = isHighPass ? 1.0 : kk;
            Biquad b;
            b.b0 = numerator / d;
            b.b1 = (isHighPass ? -2.0 : 2.0) * numerator / d;
            b.b2 = numerator / d;
            b.a1 = 2.0 * (kk - 1.0) / d;
            b.a2 = (1.0 - juce::MathConstants<double>::sqrt2 * k + kk) / d;
            return b;
        }

        void updateFilters()
        {
            const auto h = butterworth (lowCut.getCurrentValue(), true);
            const auto l = butterworth (highCut.getCurrentValue(), false);
            // Copies the coefficients one by one. Assigning the whole Biquad would also overwrite
            // s1 and s2 with zeros and interrupt the running signal.
            for (auto& f : highPass)
                f.b0 = h.b0, f.b1 = h.b1, f.b2 = h.b2, f.a1 = h.a1, f.a2 = h.a2;
            for (auto& f : lowPass)
                f.b0 = l.b0, f.b1 = l.b1, f.b2 = l.b2, f.a1 = l.a1, f.a2 = l.a2;
        }

        double sampleRate = 44100.0;
        int channelCount = 0;
        ReverbSettings settings {};
        std::array<Ring, 8> lines {};
        std::array<double, 8> loopGains {}, absorption {}, memory {}, sine {}, cosine {}, stepSine {}, stepCosine {};
        std::array<Diffuser, 8> diffusers {};
        std::array<Ring, 2> preDelays {};
        std::array<Biquad, 2> highPass {}, lowPass {};
        // These advance in steps of 32 samples, as does damping below; the other linear ones
        // advance every sample.
        MultiplicativeSmoothedValue sizeFactor, decay, lowCut, highCut;
        LinearSmoothedValue predelay, damping, inputFade, dryGain, wetGain;
        double inputNormaliser = 1.0;
        // Both counters persist between calls: samples left until the next parameter step, and
        // silent samples seen since the last loud block.
        int updateCounter = 0;
        int silenceCounter = 0;
    };

    // Pre-delay, damping and the two cuts stay at the defaults of ReverbSettings.
    ReverbSettings enabledReverb (float decayS, float sizePct)
    {
        ReverbSettings s;
        s.enabled = true;
        s.decayS = decayS;
        s.sizePct = sizePct;
        s.mixPct = 40.0f;
        return s;
    }

    /** From a time on, the settings the chain hands over before every block. */
    struct Change
    {
        // Takes effect at the first block starting at or after this time. Lists must be in
        // ascending order, because the last entry already due wins.
        double atSeconds;
        ReverbSettings settings;
    };

    struct Case
    {
        const char* name;
        double sampleRate;
        // May exceed bufferChannels, which puts a stereo reverb on a single channel. The test's
        // pointer arrays allow at most two buffer channels.
        int reverbChannels;
        int bufferChannels;
        // Must hold at least one size, each above zero, or the test's block loop could not
        // advance.
        std::vector<int> blockSizes; // cycled
        std::vector<Change> changes;
        double inputSeconds;         // noise, then silence
        double totalSeconds;
        bool mustSleep;
    };

    void PrintTo (const Case& c, std::ostream* os)
    {
        *os << c.name;
    }

    ReverbSettings glidingEverything()
    {
        auto s = enabledReverb (3.0f, 90.0f);
        s.predelayMs = 140.0f;
        s.dampingPct = 85.0f;
        s.lowCutHz = 600.0f;
        s.highCutHz = 3000.0f;
        s.mixPct = 75.0f;
        return s;
    }

    // Each value meets a limit: decay is held at 0.05 s, size at 100 %, pre-delay at 250 ms and
    // damping at 0, while the low cut becomes 10 Hz and the high cut 0.45 of the sample rate.
    ReverbSettings outOfRange()
    {
        auto s = enabledReverb (0.01f, 150.0f);
        s.predelayMs = 400.0f;
        s.dampingPct = -20.0f;
        s.lowCutHz = 0.0f;
        s.highCutHz = 1.0e6f;
        return s;
    }

    ReverbSettings disabled (ReverbSettings s)
    {
        s.enabled = false;
        return s;
    }

    std::vector<Change> glides()
    {
        // Parameter glides last 0.3 s, so the changes at 0.2 and 0.45 s interrupt ones still under
        // way.
        return { { 0.0, enabledReverb (1.2f, 40.0f) }, { 0.05, glidingEverything() }, { 0.2, enabledReverb (0.4f, 0.0f) },
                 { 0.45, outOfRange() } };
    }

    std::vector<Change> sleepAndWake()
    {
        const auto on = enabledReverb (0.3f, 30.0f);
        // The first pause is long enough for sleep, so the change at 1.3 s wakes cleared reverbs.
        // The second lasts 0.05 s, less than the 0.2 s of silence sleep needs, so enabling again
        // at 1.45 s has to glide from the running state.
        return { { 0.0, on }, { 0.15, disabled (on) }, { 1.3, glidingEverything() }, { 1.4, disabled (on) }, { 1.45, on } };
    }

    // Sizes below, at and above 32. One cycle is 826 samples, 26 more than a multiple of 32, so
    // block starts keep shifting against the parameter steps.
    const std::vector<int> oddSizes { 1, 7, 13, 31, 32, 33, 100, 511, 3, 64, 29, 2 };

    std::vector<Case> cases()
    {
        // Noise ends before the total time in every case, leaving a stretch for the tail check.
        // The 16352 Hz case needs noise beyond 0.75 s, when the pre-delay glide begun at 0.45 s
        // has finished.
        return {
            { "StereoGlidesIn512", 48000.0, 2, 2, { 512 }, glides(), 0.4, 0.7, false },
            { "StereoGlidesSampleBySample", 44100.0, 2, 2, { 1 }, glides(), 0.4, 0.6, false },
            { "StereoGlidesIn7", 48000.0, 2, 2, { 7 }, glides(), 0.4, 0.6, false },
            { "MonoGlidesIn64", 48000.0, 1, 1, { 64 }, glides(), 0.4, 0.6, false },
            { "StereoReverbOnOneChannel", 44100.0, 2, 1, oddSizes, glides(), 0.4, 0.6, false },
            { "StereoOddSizesAt96k", 96000.0, 2, 2, oddSizes, glides(), 0.4, 0.6, false },
            { "StereoOddSizesAt8k", 8000.0, 2, 2, oddSizes, glides(), 0.4, 0.7, false },
            { "StereoOddSizesAt1k", 1000.0, 2, 2, oddSizes, glides(), 0.4, 0.7, false },
            // 250 ms fills this pre-delay ring but for 8 samples.
            { "LongestPredelayFillingItsRing", 16352.0, 2, 2, { 64 }, glides(), 0.9, 1.0, false },
            { "StereoSleepAndWakeIn64", 48000.0, 2, 2, { 64 }, sleepAndWake(), 0.15, 1.7, true },
            { "MonoSleepAndWakeOddSizes", 44100.0, 1, 1, oddSizes, sleepAndWake(), 0.15, 1.7, true },
            { "StereoSleepAndWakeAt8k", 8000.0, 2, 2, oddSizes, sleepAndWake(), 0.15, 1.7, true },
        };
    }

    /** A case and whether the AVX2 passes may run (without AVX2 both runs take the baseline). */
    class FdnReverbExactness : public ::testing::TestWithParam<std::tuple<Case, bool>>
    {
    protected:
        void SetUp() override { detail::allowWideVectors (std::get<1> (GetParam())); }
        // Restores the permission so that a baseline run does not affect tests that follow.
        void TearDown() override { detail::allowWideVectors (true); }
    };

    TEST_P (FdnReverbExactness, EqualsThePerSampleNetworkBitForBit)
    {
        const auto& c = std::get<0> (GetParam());
        const auto total = (int) (c.totalSeconds * c.sampleRate);
        const auto inputEnd = (int) (c.inputSeconds * c.sampleRate);

        juce::AudioBuffer<float> input (c.bufferChannels, total);
        input.clear();
        // A fixed seed repeats the same noise on each run.
        juce::Random random (11);
        for (int ch = 0; ch < c.bufferChannels; ++ch)
            for (int i = 0; i < inputEnd; ++i)
                input.setSample (ch, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));
        input.setSample (0, 0, 1.0f);

        // Prepared asleep on the default settings: the first block wakes both.
        FdnReverb reverb;
        PlainFdnReverb plain;
        reverb.prepare (c.sampleRate, c.reverbChannels);
        plain.prepare (c.sampleRate, c.reverbChannels);

        auto actual = input;
        auto expected = input;
        auto slept = false;
        size_t block = 0;
        for (int offset = 0; offset < total; ++block)
        {
            const auto n = std::min (c.blockSizes[block % c.blockSizes.size()], total - offset);
            const auto seconds = offset / c.sampleRate;
            // The first entry is the fallback; later ones replace it once their time has come.
            auto change = c.changes.front();
            for (const auto& candidate : c.changes)
                if (candidate.atSeconds <= seconds)
                    change = candidate;
            reverb.setTarget (change.settings);
            plain.setTarget (change.settings);

            float* actualChannels[2] {};
            float* expectedChannels[2] {};
            for (int ch = 0; ch < c.bufferChannels; ++ch)
            {
                actualChannels[ch] = actual.getWritePointer (ch, offset);
                expectedChannels[ch] = expected.getWritePointer (ch, offset);
            }
            // Both are called only while awake, so buffers stay untouched during sleep and must
            // still match.
            if (! reverb.isAsleep())
                reverb.process (actualChannels, c.bufferChannels, n);
            if (! plain.asleep)
                plain.process (expectedChannels, c.bufferChannels, n);

            // Compared after each block, so falling asleep even one block apart fails here.
            ASSERT_EQ (reverb.isAsleep(), plain.asleep) << "after the block at sample " << offset;
            slept = slept || reverb.isAsleep();
            for (int ch = 0; ch < c.bufferChannels; ++ch)
            {
                // Compares representations, so 0 and -0 count as different. The assertion ends the
                // test at the first mismatch, as feedback would carry it into later blocks.
                ASSERT_EQ (std::memcmp (actualChannels[ch], expectedChannels[ch], sizeof (float) * (size_t) n), 0)
                    << "channel " << ch << ", block at sample " << offset;
            }
            offset += n;
        }

        // Checks both directions: sleep cases must have slept, and glide cases must not.
        EXPECT_EQ (slept, c.mustSleep);
        // Two silent outputs would also be equal, so the part after the noise must contain signal.
        EXPECT_GT (actual.getMagnitude (0, inputEnd, total - inputEnd), 0.0f) << "the tail must ring";
    }

    // Every case runs with wide vectors forbidden and allowed, 24 tests in all. The suffix keeps
    // the names unique, as GoogleTest requires.
    INSTANTIATE_TEST_SUITE_P (FdnReverb, FdnReverbExactness, ::testing::Combine (::testing::ValuesIn (cases()), ::testing::Bool()),
                              [] (const ::testing::TestParamInfo<FdnReverbExactness::ParamType>& param)
                              { return std::string (std::get<0> (param.param).name) + (std::get<1> (param.param) ? "Wide" : "Baseline"); });
} // namespace
} // namespace mxo

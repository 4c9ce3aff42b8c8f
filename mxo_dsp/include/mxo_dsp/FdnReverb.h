#pragma once

#include <mxo_dsp/Biquad.h>
#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/SmoothedValue.h>

#include <array>
#include <vector>

namespace mxo
{

/** The chain's last module: a feedback-delay-network reverb. Each input channel passes a fading
    input gain, a pre-delay and four all-pass diffusers into eight modulated delay lines mixed by an
    8 x 8 Hadamard matrix, with a loop gain per line from the decay time and an absorption low-pass
    from the damping; the wet signal is taken from alternating lines, band-limited and mixed with
    the dry signal at equal power.

    A disabled reverb sleeps once its tail has died away (the chain then skips it) and wakes with
    cleared memory when enabled again.

    Audio thread only: setTarget and process on the audio thread, prepare and reset while the
    host does not process. Nothing here allocates after prepare. */
class FdnReverb
{
public:
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;
    static constexpr int maxPass = 32;

    /** Sizes every ring for the rate, sets the ramps, then resets (see reset). Allocates. */
    void prepare (double sampleRate, int channels);

    /** Clears all memory and puts every smoother on the value of the stored settings; asleep when
        they are not enabled. The chain's reset. */
    void reset() noexcept;

    /** Zeroes every ring, the absorption and wet-filter memory and the counters, and puts the
        modulators back on their start phases. */
    void clearState() noexcept;

    /** Loop gains, absorption coefficients and the input normaliser from the present size factor,
        decay and damping. */
    void updateLoop() noexcept;

    /** Both wet filters from the present low cut and high cut. */
    void updateWetFilters() noexcept;

    /** Takes the reverb section of the chain settings, once per block before process. */
    void setTarget (const ReverbSettings& settings) noexcept;

    /** Processes one sub-block in place: channel 0 is left, channel 1 right; one channel is a mono
        track. Does nothing when unprepared, asleep or given no channel. Flushes denormals while it
        runs, so a long tail costs the same whether or not the caller does. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** True while the chain need not run the reverb. */
    bool isAsleep() const noexcept { return asleep; }
    bool isPrepared() const noexcept { return prepared; }

    /** How long the reverb of these settings rings on after its input stops, in seconds:
        1.5 decay times plus the pre-delay plus 0.1 s, or 0 when the reverb is disabled. */
    static double tailSeconds (const ReverbSettings& settings) noexcept;

private:
    /** A ring of floats whose size is a power of two. back (1) is the newest sample. A ring may
        keep copies of its first samples past its end (the guard), so that a run of neighbours
        reads without wrapping. */
    struct Ring
    {
        std::vector<float> samples;
        int mask = 0;
        int writeIndex = 0;

        void setSize (int minimumSize, int guard = 0);
        void clear() noexcept;
        float back (int samplesBack) const noexcept { return samples[(size_t) ((writeIndex - samplesBack) & mask)]; }
        void push (float value) noexcept
        {
            samples[(size_t) writeIndex] = value;
            writeIndex = (writeIndex + 1) & mask;
        }
    };

    /** Schroeder all-pass of a fixed delay. */
    struct Diffuser
    {
        Ring ring;
        int delay = 1;
        float gain = 0.0f;
    };

    /** The value each smoother aims at for one reverb section. */
    struct Targets
    {
        float sizeFactor, decay, lowCut, highCut, predelay, damping, inputFade, dryGain, wetGain;
    };

    static Targets targetsFor (const ReverbSettings& settings) noexcept;
    /** Every smoother onto its target: at once (jump) or along its ramp. */
    void moveSmoothersTo (const Targets& targets, bool jump) noexcept;
    void stepParameters() noexcept;
    /** The per-line terms that change only with the 32-sample updates. */
    void refreshLoopTerms() noexcept;
    /** The longest run of samples whose line and diffuser reads all precede the run's own writes. */
    int longestPass() const noexcept;
    /** The block's passes, inlined into the baseline path (wide false) and into runPassesWide,
        its AVX2 twin, whose network runs four lines to a register. */
    template <bool wide>
    void runPasses (float* left, float* right, int numSamples, float& largestWet) noexcept;
    void runPassesWide (float* left, float* right, int numSamples, float& largestWet) noexcept;
    /** One run of samples between two updates, at most maxPass long and no longer than longestPass. */
    template <bool wide>
    void processPass (float* left, float* right, int numSamples, float& largestWet) noexcept;
    /** The AVX2 stages of a pass: the oscillators with each line's delay, the interpolation,
        and the absorption, matrix, line inputs, wet sums and wet filters. */
    static void interpolateWide (const float* const* lineSamples, const int (*bases)[numLines], const float (*fractions)[numLines],
                                 float (*taps)[numLines], size_t length) noexcept;
    void oscillateWide (float (*fractions)[numLines], int (*bases)[numLines], const int* lineStarts, const int* lineMasks,
                        double modulationDepth, size_t length) noexcept;
    void mixLinesWide (const float (*taps)[numLines], const float* inL, const float* inR, float (*lineInputs)[numLines],
                       float (*wet)[2], size_t length) noexcept;
    static float predelayed (Ring& ring, float input, float delaySamples) noexcept;

    double sampleRate = 44100.0;
    int channelCount = 0;
    ReverbSettings settings {};
    bool asleep = true;

    std::array<Ring, numLines> lines {};
    std::array<double, numLines> baseLengths {};
    std::array<double, numLines> loopGains {};
    std::array<double, numLines> absorption {};
    std::array<double, numLines> absorptionMemory {};
    std::array<double, numLines> modulatorSine {}, modulatorCosine {};
    std::array<double, numLines> modulatorStepSine {}, modulatorStepCosine {};
    std::array<double, numLines> unmodulatedDelay {}; // in samples, from the present size factor
    std::array<double, numLines> tapGain {};          // (1 - absorption) x loop gain

    std::array<Diffuser, 2 * numDiffusers> diffusers {}; // four left, then four right
    int shortestDiffuserDelay = 1;
    std::array<Ring, 2> preDelays {};
    std::array<Biquad, 2> wetHighPass {}, wetLowPass {};

    MultiplicativeSmoothedValue sizeFactor, decay, lowCut, highCut;
    LinearSmoothedValue predelay, damping, inputFade, dryGain, wetGain;

    double inputNormaliser = 1.0;
    int updateCounter = 0;
    int silenceCounter = 0;
    bool prepared = false;
};

} // namespace mxo

#pragma once

#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/EnableFade.h>
#include <mxo_dsp/EnvelopeFollower.h>
#include <mxo_dsp/SmoothedValue.h>

#include <atomic>

namespace mxo
{

/** Feed-forward compressor of the chain: one detector for all channels, soft knee, makeup and a
    dry/wet mix, computed in dB with a two-stage peak detector (instant-rise release stage, then
    attack smoothing). Every channel gets the same gain.

    prepare and reset run while the host does not process; setTarget and process on the audio
    thread, which they never make allocate, lock or wait. gainReductionPeak is the one member
    another thread touches. */
class Compressor
{
public:
    static constexpr double parameterRampSeconds = 0.05;

    /** Level below which the detector reads -120 dB. */
    static constexpr double silenceLevel = 1.0e-6;

    void prepare (double newSampleRate, int numChannels) noexcept;

    /** Puts every value on its target and clears the detector. */
    void reset() noexcept;

    void setTarget (const CompressorSettings& newSettings) noexcept;

    /** Compresses numSamples samples of the first min(numChannels, prepared channels) channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool isPrepared() const noexcept { return prepared; }

    /** The enable fade rests at exactly 0: the module has no effect and need not run. */
    bool isFadedOut() const noexcept { return fade.isOff(); }

    /** Any thread: the peak since the last take, leaving 0 behind. */
    float takeGainReductionPeak() noexcept { return gainReductionPeak.exchange (0.0f); }

    /** Largest smoothed gain reduction in dB (0 or more) since a reader last took it: raised by the
        audio thread with a compare-and-swap loop, taken by the editor's meter with an exchange. */
    std::atomic<float> gainReductionPeak { 0.0f };

private:
    void setMakeupTarget (float gain) noexcept;
    void updateTimeCoefficients() noexcept;
    void raiseGainReductionPeak (float reductionDb) noexcept;
    /** The processing, inlined into the baseline path and into runWide, its AVX2 twin. */
    void run (float* const* channels, int numChannels, int numSamples) noexcept;
    void runWide (float* const* channels, int numChannels, int numSamples) noexcept;

    double sampleRate = 44100.0;
    int channelCount = 0;
    CompressorSettings settings;
    LinearSmoothedValue threshold;
    LinearSmoothedValue ratio;
    LinearSmoothedValue knee;
    MultiplicativeSmoothedValue makeup;
    LinearSmoothedValue mix;
    EnableFade fade;
    PeakDetector detector; // its attack and release poles, then its two stages
    bool prepared = false;
};

} // namespace mxo

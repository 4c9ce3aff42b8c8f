#pragma once

#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/EnableFade.h>
#include <mxo_dsp/EnvelopeFollower.h>
#include <mxo_dsp/SmoothedValue.h>

namespace mxo
{

/** Transient shaper of the chain: compares a fast, a slow and a hold envelope of the signal's
    peak level and boosts or cuts attacks (fast over slow) and sustains (hold over fast) by up
    to 12 dB, with one gain for all channels. Below -60 dB on the hold envelope it does nothing.

    prepare and reset run while the host does not process; setTarget and process on the audio
    thread, which they never make allocate, lock or wait. */
class TransientShaper
{
public:
    static constexpr double parameterRampSeconds = 0.05;
    static constexpr double maxGainDb = 12.0;

    void prepare (double newSampleRate, int numChannels) noexcept;

    /** Puts every value on its target and clears the envelopes. */
    void reset() noexcept;

    void setTarget (const TransientSettings& newSettings) noexcept;

    /** Shapes numSamples samples of the first min(numChannels, prepared channels) channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool isPrepared() const noexcept { return prepared; }

    /** The enable fade rests at exactly 0: the module has no effect and need not run. */
    bool isFadedOut() const noexcept { return fade.isOff(); }

private:
    void clearDetector() noexcept;
    /** The processing, inlined into the baseline path and into runWide, its AVX2 twin. */
    void run (float* const* channels, int numChannels, int numSamples) noexcept;
    void runWide (float* const* channels, int numChannels, int numSamples) noexcept;

    double sampleRate = 44100.0;
    int channelCount = 0;
    TransientSettings settings;
    EnvelopeFollower fastCoefficients;
    double fastEnvelope = 0.0;
    EnvelopeFollower slowCoefficients;
    double slowEnvelope = 0.0;
    EnvelopeFollower holdCoefficients;
    double holdEnvelope = 0.0;
    double gainCoefficient = 0.0;
    double gainDb = 0.0;
    double powerCoefficient = 0.0;
    double power = 0.0;
    LinearSmoothedValue attackAmount;
    LinearSmoothedValue sustainAmount;
    EnableFade fade;
    bool prepared = false;
};

} // namespace mxo

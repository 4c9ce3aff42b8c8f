#pragma once

#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/EnableFade.h>
#include <mxo_dsp/SmoothedValue.h>

#include <array>
#include <vector>

namespace mxo
{

/** Saturator of the chain: drives the signal into a tape, tube or clip curve, keeps only the
    distortion the curve adds, DC-blocks and tilts it and adds it back to the dry signal. The curve
    runs with first-order antiderivative anti-aliasing instead of oversampling. A change of curve
    while on fades the effect out, switches with cleared memory and fades back in.

    prepare and reset run while the host does not process (prepare allocates the channel states);
    setTarget and process on the audio thread, which they never make allocate, lock or wait. */
class Saturator
{
public:
    static constexpr double parameterRampSeconds = 0.05;
    static constexpr double toneCrossoverHz = 2500.0;
    static constexpr double dcBlockerHz = 10.0;

    /** tanh 0.35 and 1 - tanh^2 0.35: the tube curve's bias and the scale that gives it unit slope at 0. */
    static const double tubeTanhBias;
    static const double tubeSlope;

    /** Memory of one channel. The previous driven input and its antiderivative feed the
        anti-aliasing; the others belong to the DC blocker and the tone filter. */
    struct ChannelState
    {
        double previousInput = 0.0;
        double previousAntiderivative = 0.0;
        double toneLowPass = 0.0;
        double previousDistortion = 0.0;
        double blockedDistortion = 0.0;
    };

    /** The curve f(u) of a character; any unknown character is the identity (no distortion). */
    static double curve (SaturationCharacter character, double u) noexcept;

    /** An antiderivative of the distortion f(u) - u that the anti-aliasing differentiates. */
    static double curveAntiderivative (SaturationCharacter character, double u) noexcept;

    /** Sizes the channel states (allocates): not on the audio thread. */
    void prepare (double newSampleRate, int numChannels);

    /** Puts every value on its target, runs the stored character at once and clears all memory. */
    void reset() noexcept;

    void setTarget (const SaturationSettings& newSettings) noexcept;

    /** Saturates numSamples samples of the first channels in place, including the switch to a
        newly chosen character once the old one has faded out. Call it every sub-block. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool isPrepared() const noexcept { return prepared; }

    /** The fade rests at exactly 0 and no change of character waits to fade in: no effect, and
        nothing for process to do until new settings come. */
    bool isFadedOut() const noexcept { return fade.isOff() && ! settings.enabled; }

    SaturationCharacter getCharacterInUse() const noexcept { return characterInUse; }

private:
    template <typename Curve>
    void run (float* const* channels, int numChannels, int numSamples) noexcept;
    /** The character in use, inlined into the baseline path and into runWide, its AVX2 twin. */
    void runCharacter (float* const* channels, int numChannels, int numSamples) noexcept;
    void runWide (float* const* channels, int numChannels, int numSamples) noexcept;

    using PassValues = std::array<double, 32>;
    using PassWithPrevious = std::array<double, 33>;
    /** One channel's pass: the driven input and antiderivative (the previous pass's last values
        in front) and the anti-aliased distortion. */
    template <typename Curve>
    void distortionOf (ChannelState& state, const float* samples, const PassValues& drives, PassWithPrevious& driven,
                       PassWithPrevious& antiderivatives, PassValues& distortion, int n) noexcept;
    /** The DC blocker and tone tilt onto the dry signal: one channel, or two side by side. */
    void shapeOne (ChannelState& state, float* samples, const PassValues& distortion, const PassValues& tones,
                   const PassValues& wetPerDrive, int n) noexcept;
    void shapePair (ChannelState& leftState, ChannelState& rightState, float* left, float* right, const PassValues& leftDistortion,
                    const PassValues& rightDistortion, const PassValues& tones, const PassValues& wetPerDrive, int n) noexcept;

    void startCharacterChange() noexcept;
    void clearChannelStates() noexcept;

    double sampleRate = 44100.0;
    int channelCount = 0;
    SaturationSettings settings;
    SaturationCharacter characterInUse = SaturationCharacter::Tape;
    MultiplicativeSmoothedValue drive;
    LinearSmoothedValue mix;
    LinearSmoothedValue tone;
    EnableFade fade;
    double toneCoefficient = 0.0;
    double dcCoefficient = 0.0;
    std::vector<ChannelState> channelStates;
    bool prepared = false;
};

} // namespace mxo

#pragma once

#include <mxo_dsp/Biquad.h>
#include <mxo_dsp/ChainSettings.h>
#include <mxo_dsp/EnableFade.h>
#include <mxo_dsp/SmoothedValue.h>

#include <array>

namespace mxo
{

/** Stereo width of the chain: scales the side signal of channels 0 and 1 (0 % mono, 100 %
    unchanged, 200 % double side) and can make it mono below a crossover with a 24 dB/oct
    high-pass (two Butterworth sections, 6 dB down at the crossover) on the side signal.
    Further channels are left alone; a one-channel track is never touched.

    prepare and reset run while the host does not process; setTarget and process on the audio
    thread, which they never make allocate, lock or wait. */
class StereoWidth
{
public:
    static constexpr double parameterRampSeconds = 0.05;

    /** The crossover glides in steps of this many samples, redesigning the filter at each. */
    static constexpr int crossoverStepSamples = 32;

    /** Crossover used while the mono-below filter is off. */
    static constexpr float defaultCrossoverHz = 100.0f;

    void prepare (double newSampleRate, int numChannels) noexcept;

    /** Puts every value on its target and clears the filter memory. */
    void reset() noexcept;

    void setTarget (const WidthSettings& newSettings) noexcept;

    /** Widens or narrows channels 0 and 1 in place; does nothing unless both the call and the
        module have at least two channels. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool isPrepared() const noexcept { return prepared; }

    /** The enable fade rests at exactly 0: the module has no effect and need not run. */
    bool isFadedOut() const noexcept { return fade.isOff(); }

private:
    void designSections (double crossoverHz) noexcept;
    void clearFilter() noexcept;

    double sampleRate = 44100.0;
    int channelCount = 0;
    WidthSettings settings;
    LinearSmoothedValue width;
    LinearSmoothedValue monoAmount;
    EnableFade fade;
    MultiplicativeSmoothedValue crossover;
    std::array<Biquad, 2> sections {};
    int stepCounter = 0;
    bool prepared = false;
};

} // namespace mxo

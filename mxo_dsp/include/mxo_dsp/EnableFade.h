#pragma once

#include <mxo_dsp/SmoothedValue.h>

namespace mxo
{

/** The on/off fade of a chain module: a linear ramp of 20 ms towards 1 while the module is enabled
    and towards 0 otherwise. A module whose fade rests at exactly 0 has no effect, and the chain
    does not run it. Audio thread only. */
class EnableFade
{
public:
    static constexpr double rampSeconds = 0.02;

    /** Sets the ramp length for the sample rate and puts the fade at rest on 1 or 0. */
    void prepare (double sampleRate, bool enabled) noexcept
    {
        value.reset (sampleRate, rampSeconds);
        jumpTo (enabled ? 1.0f : 0.0f);
    }

    void aimAt (bool enabled) noexcept { value.setTargetValue (enabled ? 1.0f : 0.0f); }
    void jumpTo (float newValue) noexcept { value.setCurrentAndTargetValue (newValue); }
    void snapToTarget() noexcept { value.setCurrentAndTargetValue (value.getTargetValue()); }

    float getNextValue() noexcept { return value.getNextValue(); }
    float getCurrentValue() const noexcept { return value.getCurrentValue(); }
    float getTargetValue() const noexcept { return value.getTargetValue(); }

    bool isMoving() const noexcept { return value.isSmoothing(); }

    /** At rest at exactly 0: the module is out and need not run. */
    bool isOff() const noexcept { return ! value.isSmoothing() && value.getCurrentValue() == 0.0f; }

private:
    LinearSmoothedValue value;
};

} // namespace mxo

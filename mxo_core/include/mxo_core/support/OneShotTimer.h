#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace mxo
{

/** Calls its function once, a set time after `start`, unless stopped first; a start while it
    waits keeps the first due time. Its owner holds it, so nothing of the owner's is left to run
    once the owner is gone (a juce::Timer::callAfterDelay call outlives its caller, and in a
    plug-in could run after the bundle's code is unloaded). Message thread. */
class OneShotTimer : private juce::Timer
{
public:
    explicit OneShotTimer (std::function<void()> callback) : due (std::move (callback)) {}
    ~OneShotTimer() override { stopTimer(); }

    void start (int milliseconds)
    {
        if (! isTimerRunning())
            startTimer (milliseconds);
    }

    void stop() { stopTimer(); }
    bool isPending() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override
    {
        stopTimer();
        if (due)
            due();
    }

    std::function<void()> due;

    JUCE_DECLARE_NON_COPYABLE (OneShotTimer)
};

} // namespace mxo

#pragma once

#include <juce_events/juce_events.h>

namespace mxo
{

/** One juce::Timer of the given period that every instance of the bundle in this process shares
    through juce::SharedResourcePointer: each joined timer's timerCallback runs on every beat, in
    the order they joined. Instances with a timer each would wake the message thread each at its
    own moment; on one beat they wake it once. Running while any timer is joined. Message thread. */
template <int periodMs>
class SharedBeat : private juce::Timer
{
public:
    static constexpr int period = periodMs;

    ~SharedBeat() override { stopTimer(); }

    /** Its callbacks start with the next beat; joining twice is joining once. */
    void join (juce::Timer& timer)
    {
        timers.addIfNotAlreadyThere (&timer);
        if (! isTimerRunning())
            startTimer (periodMs);
    }

    /** No callback after this, also when called from a callback of the same beat. */
    void leave (juce::Timer& timer)
    {
        timers.removeFirstMatchingValue (&timer);
        if (timers.isEmpty())
            stopTimer();
    }

    bool isJoined (juce::Timer& timer) const { return timers.contains (&timer); }

private:
    void timerCallback() override
    {
        const auto due = timers; // a callback may make others leave, or join
        for (auto* timer : due)
            if (timers.contains (timer))
                timer->timerCallback();
    }

    juce::Array<juce::Timer*> timers;
};

} // namespace mxo

#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace mxo
{

namespace test
{
    struct BeatClockSteps;
}

/** The one juce::Timer behind every SharedBeat of the bundle in this process. It steps at the
    greatest common divisor of its beats' periods and calls each beat on its own marks, so that
    beats whose periods are multiples of one another (the Fenlos' 50 ms, the connectors' 100 ms)
    wake the message thread once for all of them, where timers of their own would each wake it at
    their own moment. A change of that step (the only beat of the shortest period comes or goes)
    starts the timer again, which moves the beats' later marks once by less than the old step.
    Message thread. */
class BeatClock : private juce::Timer
{
public:
    class Beat
    {
    public:
        virtual ~Beat() = default;
        virtual void beat() = 0;
    };

    ~BeatClock() override { stopTimer(); }

    /** Called every periodMs from one period after the clock's last step on; adding twice is
        adding once. */
    void add (Beat& beat, int periodMs)
    {
        if (find (beat) == entries.end())
            entries.push_back ({ &beat, juce::jmax (1, periodMs), elapsedMs + juce::jmax (1, periodMs) });
        retune();
    }

    /** No call after this, also when called from a beat of the same step. */
    void remove (Beat& beat)
    {
        if (const auto it = find (beat); it != entries.end())
            entries.erase (it);
        retune();
    }

    /** The timer's period: 0 while no beat runs. */
    int getStepMs() const noexcept { return stepMs; }

private:
    // Tests step the clock themselves.
    friend struct test::BeatClockSteps;

    struct Entry
    {
        Beat* beat;
        int periodMs;
        juce::int64 dueMs; // on the clock's own count of stepped milliseconds
    };

    std::vector<Entry>::iterator find (const Beat& beat)
    {
        return std::find_if (entries.begin(), entries.end(), [&beat] (const Entry& e) { return e.beat == &beat; });
    }

    void retune()
    {
        int step = 0;
        for (const auto& e : entries)
            step = std::gcd (step, e.periodMs);
        if (step == stepMs)
            return;
        stepMs = step;
        if (step == 0)
            stopTimer();
        else
            startTimer (step);
    }

    void timerCallback() override
    {
        elapsedMs += stepMs;
        const auto due = entries; // a beat may make others go, or come
        for (const auto& e : due)
            if (const auto it = find (*e.beat); it != entries.end() && it->dueMs <= elapsedMs)
            {
                it->dueMs = elapsedMs + it->periodMs;
                e.beat->beat();
            }
    }

    std::vector<Entry> entries;
    juce::int64 elapsedMs = 0;
    int stepMs = 0;
};

/** One beat of the given period that every instance of the bundle in this process shares
    through juce::SharedResourcePointer: each joined timer's timerCallback runs on every beat, in
    the order they joined. Instances with a timer each would wake the message thread each at its
    own moment; on one beat they wake it once, and the beats of every period run on the bundle's
    one BeatClock. Running while any timer is joined. Message thread. */
template <int periodMs>
class SharedBeat : private BeatClock::Beat
{
public:
    static constexpr int period = periodMs;

    ~SharedBeat() override { clock->remove (*this); }

    /** Its callbacks start with the next beat; joining twice is joining once. */
    void join (juce::Timer& timer)
    {
        timers.addIfNotAlreadyThere (&timer);
        clock->add (*this, periodMs);
    }

    /** No callback after this, also when called from a callback of the same beat. */
    void leave (juce::Timer& timer)
    {
        timers.removeFirstMatchingValue (&timer);
        if (timers.isEmpty())
            clock->remove (*this);
    }

    bool isJoined (juce::Timer& timer) const { return timers.contains (&timer); }

private:
    void beat() override
    {
        const auto due = timers; // a callback may make others leave, or join
        for (auto* timer : due)
            if (timers.contains (timer))
                timer->timerCallback();
    }

    juce::SharedResourcePointer<BeatClock> clock;
    juce::Array<juce::Timer*> timers;
};

} // namespace mxo

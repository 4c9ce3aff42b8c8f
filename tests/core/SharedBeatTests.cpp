#include <mxo_core/support/SharedBeat.h>

#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace mxo
{
namespace test
{
    struct BeatClockSteps
    {
        static void step (BeatClock& clock) { clock.timerCallback(); }
    };
} // namespace test

namespace
{
    using Beat = SharedBeat<10>;

    // A timer that counts its calls and may act from inside one; it never starts itself.
    struct Counting : juce::Timer
    {
        void timerCallback() override
        {
            ++calls;
            if (onCall)
                onCall();
        }

        int calls = 0;
        std::function<void()> onCall;
    };

    // A beat of a clock that notes the clock's steps it was called on and may act from inside.
    struct Noting : BeatClock::Beat
    {
        explicit Noting (const int& stepNumber) : step (stepNumber) {}

        void beat() override
        {
            steps.push_back (step);
            if (onBeat)
                onBeat();
        }

        const int& step;
        std::vector<int> steps;
        std::function<void()> onBeat;
    };
} // namespace

TEST (SharedBeat, EveryJoinedTimerRunsOnTheSameBeatUntilItLeaves)
{
    const juce::SharedResourcePointer<Beat> beat;
    Counting a, b, c;
    beat->join (a);
    beat->join (b);
    beat->join (b); // once, still
    beat->join (c);

    // b leaving from a's callback is not called on that beat; c leaving itself is not called again.
    a.onCall = [&] { if (a.calls == 3) beat->leave (b); };
    c.onCall = [&] { if (c.calls == 2) beat->leave (c); };
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return a.calls == 6; }));
    EXPECT_EQ (b.calls, 2);
    EXPECT_EQ (c.calls, 2);
    EXPECT_FALSE (beat->isJoined (b));
    EXPECT_TRUE (beat->isJoined (a));

    // Joining again takes the timer back from the next beat on, in step with the others.
    beat->join (b);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return a.calls == 9; }));
    EXPECT_EQ (b.calls, 5);
    beat->leave (a);
    beat->leave (b);
}

TEST (SharedBeat, InstancesOfABundleShareOneBeatAndAnotherPeriodIsAnotherBeat)
{
    const juce::SharedResourcePointer<Beat> first, second;
    const juce::SharedResourcePointer<SharedBeat<20>> slower;
    EXPECT_EQ (&*first, &*second);
    EXPECT_NE (static_cast<const void*> (&*first), static_cast<const void*> (&*slower));

    Counting fast, slow;
    first->join (fast);
    slower->join (slow);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return slow.calls >= 2 && fast.calls >= 2; }));
    first->leave (fast);
    slower->leave (slow);
    const auto callsAfterLeaving = fast.calls + slow.calls;
    test::drainMessageQueue();
    EXPECT_EQ (fast.calls + slow.calls, callsAfterLeaving);
}

TEST (BeatClock, StepsAtTheCommonDivisorOfItsPeriodsAndCallsEachBeatOnItsOwnMarks)
{
    BeatClock clock;
    int step = 0;
    const auto run = [&] (int steps) {
        for (int i = 0; i < steps; ++i)
        {
            ++step;
            test::BeatClockSteps::step (clock);
        }
    };
    Noting slow (step), fast (step), third (step);

    clock.add (slow, 20);
    EXPECT_EQ (clock.getStepMs(), 20);
    run (2);
    EXPECT_EQ (slow.steps, (std::vector<int> { 1, 2 }));

    // A shorter period makes the clock step finer; the slower beat keeps every 20 ms, now on
    // the same steps as every second one of the faster beat.
    clock.add (fast, 10);
    clock.add (fast, 10); // once, still
    EXPECT_EQ (clock.getStepMs(), 10);
    run (4);
    EXPECT_EQ (fast.steps, (std::vector<int> { 3, 4, 5, 6 }));
    EXPECT_EQ (slow.steps, (std::vector<int> { 1, 2, 4, 6 }));

    // A beat that goes from inside another's call is not called on that step; one that comes is
    // first called one period on.
    slow.onBeat = [&] {
        clock.remove (fast);
        clock.add (third, 30);
    };
    run (2);
    slow.onBeat = nullptr;
    EXPECT_EQ (slow.steps.back(), 8);
    EXPECT_EQ (fast.steps, (std::vector<int> { 3, 4, 5, 6, 7 }));
    run (3);
    EXPECT_EQ (slow.steps.back(), 10);
    EXPECT_EQ (third.steps, (std::vector<int> { 11 }));

    // Without its shortest period the clock steps coarser again, and stops with its last beat.
    clock.remove (slow);
    EXPECT_EQ (clock.getStepMs(), 30);
    run (2);
    EXPECT_EQ (third.steps, (std::vector<int> { 11, 12, 13 }));
    clock.remove (third);
    EXPECT_EQ (clock.getStepMs(), 0);
}

TEST (SharedBeat, BeatsOfPeriodsThatAreMultiplesOfEachOtherWakeTheMessageThreadTogether)
{
    const juce::SharedResourcePointer<BeatClock> clock;
    const juce::SharedResourcePointer<Beat> fastBeat;
    const juce::SharedResourcePointer<SharedBeat<20>> slowBeat;

    // A wake of the message thread is one message: the first call in it posts the message that
    // ends it, so every call until then is in the same wake.
    int wakes = 0;
    bool inWake = false;
    std::vector<int> fastWakes, slowWakes;
    const auto noteWake = [&] (std::vector<int>& into) {
        if (! inWake)
        {
            inWake = true;
            ++wakes;
            juce::MessageManager::callAsync ([&inWake] { inWake = false; });
        }
        into.push_back (wakes);
    };

    Counting fast, slow;
    fast.onCall = [&] { noteWake (fastWakes); };
    slow.onCall = [&] { noteWake (slowWakes); };
    slowBeat->join (slow);
    EXPECT_EQ (clock->getStepMs(), 20);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return slow.calls == 1; }));
    fastBeat->join (fast);
    EXPECT_EQ (clock->getStepMs(), 10);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return slow.calls == 5; }));

    // Every slow call after the fast beat came shared a wake with a fast one.
    for (size_t i = 1; i < slowWakes.size(); ++i)
        EXPECT_NE (std::find (fastWakes.begin(), fastWakes.end(), slowWakes[i]), fastWakes.end()) << "slow call " << i;

    fastBeat->leave (fast);
    EXPECT_EQ (clock->getStepMs(), 20);
    slowBeat->leave (slow);
    EXPECT_EQ (clock->getStepMs(), 0);
    test::drainMessageQueue();
}

} // namespace mxo

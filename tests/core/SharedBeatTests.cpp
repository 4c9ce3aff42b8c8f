#include <mxo_core/support/SharedBeat.h>

#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>

namespace mxo
{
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

} // namespace mxo

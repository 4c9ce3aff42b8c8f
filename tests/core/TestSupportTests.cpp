/*
 * Exercises the test helpers themselves, so that failures elsewhere can be blamed on the code
 * under test. Two kinds of waiting are kept apart: runMessageLoopUntil and drainMessageQueue
 * deliver posted callbacks, while waitUntil only watches its condition. The folder helper must
 * remove its folder at scope end, and the allocation counter must ignore other threads.
 */
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

namespace mxo::test
{

TEST (TestSupport, TheTestThreadIsTheMessageThreadAndTheLoopDelivers)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());

    int calls = 0;
    juce::MessageManager::callAsync ([&calls] { ++calls; });
    EXPECT_EQ (calls, 0);
    // The callback runs on this same thread while the loop is pumped, so a plain int is enough for
    // the count.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return calls == 1; }, 2000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    runMessageLoopFor (50);
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 50.0);
    EXPECT_FALSE (runMessageLoopUntil ([] { return false; }, 20));
}

TEST (TestSupport, DrainingRunsWhatWasPostedBeforeAndWaitingDispatchesNothing)
{
    int calls = 0;
    for (int i = 0; i < 3; ++i)
        juce::MessageManager::callAsync ([&calls] { ++calls; });
    EXPECT_TRUE (drainMessageQueue());
    EXPECT_EQ (calls, 3);

    // Another thread makes the condition true; the message posted meanwhile waits.
    std::atomic<bool> set { false };
    juce::MessageManager::callAsync ([&calls] { ++calls; });
    std::thread setter ([&set] { set = true; });
    EXPECT_TRUE (waitUntil ([&set] { return set.load(); }, 5000));
    setter.join();
    EXPECT_EQ (calls, 3);
    EXPECT_FALSE (waitUntil ([] { return false; }, 20));
    EXPECT_TRUE (drainMessageQueue());
    EXPECT_EQ (calls, 4);
}

TEST (TestSupport, AppSupportFolderIsPrivateToTheTestAndRemovedAfterwards)
{
    juce::File folder;
    {
        const ScopedAppSupportDir scoped;
        folder = scoped.folder();
        EXPECT_TRUE (folder.isDirectory());
        EXPECT_EQ (juce::String (std::getenv ("MXO_APP_SUPPORT_DIR")), folder.getFullPathName());
        EXPECT_TRUE (folder.getChildFile ("config.json").replaceWithText ("{}"));

        const ScopedAppSupportDir inner;
        // Two helpers alive at once must not share a folder. The inner one is destroyed first.
        EXPECT_NE (inner.folder(), folder);
    }
    EXPECT_FALSE (folder.exists());
}

} // namespace mxo::test

#include "AllocationCounter.h"

#include <thread>
#include <vector>

namespace mxo::test
{

TEST (TestSupport, AllocationCounterSeesThisThreadsAllocationsOnly)
{
    {
        const ScopedAllocationCounter allocations;
        int onStack[16] = {};
        // Writing and streaming an element keeps the array in use.
        onStack[3] = 1;
        EXPECT_EQ (allocations.count(), 0) << onStack[3];
    }
    {
        const ScopedAllocationCounter allocations;
        std::vector<int> v (100);
        EXPECT_GE (allocations.count(), 1);
    }
   #if defined(__SANITIZE_ADDRESS__)
    {
        // JUCE's buffers allocate through malloc, which only the sanitizer build can see.
        const ScopedAllocationCounter allocations;
        juce::HeapBlock<float> block (64);
        EXPECT_GE (allocations.count(), 1);
    }
   #endif
    {
        const ScopedAllocationCounter allocations;
        std::thread other ([] { std::vector<int> v (1000); });
        // Starting a thread may itself allocate on this thread, so the baseline is taken after
        // construction. The other thread's vector of 1000 ints must then leave the count
        // unchanged.
        const auto afterStart = allocations.count();
        other.join();
        EXPECT_EQ (allocations.count(), afterStart);
    }
}

} // namespace mxo::test

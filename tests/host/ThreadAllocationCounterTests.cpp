// The host's allocation counter: what it sees on the counting thread, and what the session runner
// reports per track with it.
#include "ThreadAllocationCounter.h"
#include "SessionRunner.h"
#include "StubProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace mxo::host
{
namespace
{
    // Allocates and frees a fixed number of times in every processBlock call, as a plug-in that
    // copies something onto the heap on the audio thread would.
    class AllocatingProcessor final : public test::StubProcessor
    {
    public:
        explicit AllocatingProcessor (int perBlock) : StubProcessor ("Allocating"), allocationsPerBlock (perBlock) {}

        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
        {
            for (int i = 0; i < allocationsPerBlock; ++i)
            {
                void* volatile block = std::malloc (8);
                std::free (block);
            }
        }

    private:
        const int allocationsPerBlock;
    };
} // namespace

TEST (ThreadAllocationCounter, SeesEveryKindOfAllocationOnTheCountingThreadOnly)
{
    ASSERT_TRUE (ThreadAllocationCounter::prepare());
    EXPECT_TRUE (ThreadAllocationCounter::seesThisThread());

    // Each row allocates once through one entry of the allocator; the volatile pointers keep the
    // optimiser from removing an allocation whose block is never used.
    const struct { const char* what; void (*allocate)(); } cases[] = {
        { "malloc", [] { void* volatile p = std::malloc (24); std::free (p); } },
        { "calloc", [] { void* volatile p = std::calloc (3, 8); std::free (p); } },
        { "realloc of nothing", [] { void* volatile p = std::realloc (nullptr, 24); std::free (p); } },
        { "aligned_alloc", [] { void* volatile p = std::aligned_alloc (64, 64); std::free (p); } },
        { "operator new", [] { int* volatile p = new int (3); delete p; } },
        { "operator new[]", [] { char* volatile p = new char[100]; delete[] p; } },
        { "a juce::HeapBlock", [] { juce::HeapBlock<float> block (256); float* volatile p = block.get(); p[0] = 1.0f; } },
    };
    for (const auto& c : cases)
    {
        ThreadAllocationCounter::start();
        c.allocate();
        EXPECT_EQ (ThreadAllocationCounter::stop(), 1) << c.what;
    }

    // Each start counts from zero.
    ThreadAllocationCounter::start();
    EXPECT_EQ (ThreadAllocationCounter::stop(), 0);

    // Another thread's allocations while this one counts are not this thread's. The thread waits
    // on atomics, so neither side allocates while waiting.
    std::atomic<bool> go { false }, done { false };
    std::thread other ([&] {
        while (! go.load())
            std::this_thread::yield();
        for (int i = 0; i < 10; ++i)
            cases[0].allocate();
        done.store (true);
    });
    ThreadAllocationCounter::start();
    go.store (true);
    while (! done.load())
        std::this_thread::yield();
    EXPECT_EQ (ThreadAllocationCounter::stop(), 0);
    other.join();
}

// The runner brackets each track's processBlock calls on its audio thread, every call after the
// first, and reports the sum per track.
TEST (ThreadAllocationCounter, TheRunnerCountsEachTracksAllocationsInsideProcessBlockAfterTheFirstBlock)
{
    RunOptions options;
    options.sampleRate = 44100.0;
    options.blockSize = 441;
    options.seconds = 1.0; // 100 blocks, 99 of them counted
    options.realTime = false;
    options.countAllocations = true;

    const struct { int perBlock; long long expected; } cases[] = { { 0, 0 }, { 1, 99 }, { 3, 297 } };
    std::vector<std::unique_ptr<AllocatingProcessor>> processors;
    std::vector<TrackSetup> tracks;
    for (const auto& c : cases)
    {
        processors.push_back (std::make_unique<AllocatingProcessor> (c.perBlock));
        TrackSetup track;
        track.name = juce::String (c.perBlock) + " per block";
        track.processor = processors.back().get();
        track.source.kind = SignalSpec::Kind::Noise;
        tracks.push_back (track);
    }

    std::vector<TrackResult> results;
    ASSERT_EQ (SessionRunner::run (tracks, options, results), juce::String());
    ASSERT_EQ (results.size(), std::size (cases));
    for (size_t i = 0; i < results.size(); ++i)
    {
        ASSERT_TRUE (results[i].audioThreadAllocations.has_value()) << tracks[i].name;
        EXPECT_EQ (*results[i].audioThreadAllocations, cases[i].expected) << tracks[i].name;
    }

    // Without the option nothing is counted or reported.
    options.countAllocations = false;
    ASSERT_EQ (SessionRunner::run (tracks, options, results), juce::String());
    for (const auto& r : results)
        EXPECT_FALSE (r.audioThreadAllocations.has_value());
}

} // namespace mxo::host

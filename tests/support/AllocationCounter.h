#pragma once

namespace mxo::test
{

/** Counts heap allocations made by the calling thread while the object lives. Used to prove
    that warmed-up audio paths allocate nothing:

        ScopedAllocationCounter allocations;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (allocations.count(), 0);

    Under AddressSanitizer every allocation is seen (malloc, new, JUCE's HeapBlock); in other
    builds only operator new is. Only the constructing thread's allocations count. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    long long count() const noexcept;

private:
    long long startCount;
};

} // namespace mxo::test

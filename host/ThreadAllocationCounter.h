#pragma once

namespace mxo::host
{

/** Counts the heap allocations the calling thread makes between start and stop, those made
    inside plug-in bundles loaded with dlopen included. Under a sanitizer the runtime's allocator
    hooks see every malloc in the process; in other builds this library replaces malloc and its
    relatives, and a program linking it exports them, so the bundles bind to ours.
    start and stop neither allocate nor lock: the audio thread brackets processBlock with them. */
class ThreadAllocationCounter
{
public:
    /** Message thread, before any counting. False when this build cannot count. */
    static bool prepare() noexcept;

    /** Starts counting the calling thread's allocations from zero. */
    static void start() noexcept;

    /** Stops counting and returns the calling thread's allocations since its start. */
    static long long stop() noexcept;

    /** Whether the counter sees the calling thread allocate through malloc and operator new:
        it allocates on purpose, so call it before the thread's real-time work. */
    static bool seesThisThread();
};

} // namespace mxo::host

/*
 * Settings cross between the threads through one locked struct and an atomic flag: a start fills
 * the struct before it raises the flag, and each block tests the flag before it tries the lock.
 */
#include "AuditionHandoff.h"

namespace mxo
{

void AuditionHandoff::start (const ChainSettings& settings) noexcept
{
    {
        const juce::SpinLock::ScopedLockType guard (lock);
        shared = settings;
    }
    active.store (true, std::memory_order_release);
}

ChainSettings AuditionHandoff::pending() const noexcept
{
    const juce::SpinLock::ScopedLockType guard (lock);
    return shared;
}

const ChainSettings& AuditionHandoff::forBlock (const ChainSettings& parameters) noexcept
{
    if (! active.load (std::memory_order_acquire))
    {
        audioHasCopy = false; // the next audition must not start from this one's settings
        return parameters;
    }

    if (lock.tryEnter())
    {
        // Copied in every block that gets the lock, which is how a start during a running audition
        // is picked up.
        audioCopy = shared;
        audioHasCopy = true;
        lock.exit();
    }
    return audioHasCopy ? audioCopy : parameters;
}

} // namespace mxo

#pragma once

#include <juce_core/juce_core.h>
#include <mxo_dsp/ChainSettings.h>

#include <atomic>

namespace mxo
{

/** Hands the settings of an audition from the message thread to the audio thread, which plays
    them instead of the parameters' while the audition lasts. The audio thread never blocks: when
    a start holds the lock, the copy it took in an earlier block stands in. */
class AuditionHandoff
{
public:
    /** Message thread: from the next block on, the audio plays these settings. A running
        audition takes them in place of its own. */
    void start (const ChainSettings& settings) noexcept;

    /** Message thread: the audio goes back to the parameters. */
    void stop() noexcept { active.store (false, std::memory_order_release); }

    bool isActive() const noexcept { return active.load (std::memory_order_acquire); }

    /** Message thread: a copy of the settings the audition plays, taken under the lock. */
    ChainSettings pending() const noexcept;

    /** Audio thread: the settings to play this block, given the parameters'. No allocation, no
        blocking; the parameters' until the audition's first copy was taken. */
    const ChainSettings& forBlock (const ChainSettings& parameters) noexcept;

    /** Holds the lock a start writes under for as long as the result lives, as a start on the
        message thread does while the audio thread runs a block. */
    [[nodiscard]] juce::SpinLock::ScopedLockType holdLock() noexcept { return juce::SpinLock::ScopedLockType (lock); }

private:
    mutable juce::SpinLock lock;
    ChainSettings shared;               // guarded by lock
    std::atomic<bool> active { false }; // set once shared is complete

    // Audio thread only.
    ChainSettings audioCopy;
    bool audioHasCopy = false;
};

} // namespace mxo

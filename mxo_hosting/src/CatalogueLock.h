#pragma once

#include <juce_core/juce_core.h>

namespace mxo
{

/** The lock every writer of the plug-in cache holds, across processes and across the plug-in
    bundles of one process: an exclusive flock(2) on a lock file beside the cache, waited for
    without a time limit. juce::InterProcessLock takes a fcntl lock, which two threads of one
    process (a Fenlo and a Fenlo Instrument in one host) both get at once, and it reports a lock
    it could not take as taken. */
class CatalogueLock
{
public:
    /** Waits for the lock named by the file; creates the file (0600) and its folder when needed. */
    explicit CatalogueLock (const juce::File& lockFile);
    ~CatalogueLock();

    /** False when the lock file could not be opened or locked: the holder goes on unlocked, as a
        lost cache entry only costs a scan again. */
    bool isLocked() const noexcept { return locked; }

private:
    int descriptor = -1;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (CatalogueLock)
};

} // namespace mxo

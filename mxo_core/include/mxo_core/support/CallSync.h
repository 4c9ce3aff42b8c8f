#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace mxo
{

/** Whether the calling thread may touch what belongs to the message thread now: it is the
    message thread, or it holds the message manager's lock (the message thread is parked until it
    lets go, as JUCE's VST3 wrapper on Linux does while it destroys a plug-in). */
inline bool mayUseMessageThreadState() noexcept
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->currentThreadHasLockedMessageManager();
}

/** Runs fn on the message thread and waits for it, like JUCE 8's MessageManager::callSync:
    directly when already there (or when this thread holds the message manager's lock, so the
    message thread could not take the call anyway), else posted and waited for. Unlike it, the
    wait is bounded: when the message thread does not take the call within the time-out (a host
    that holds it while it waits for this thread), the call is withdrawn and false is returned, so
    nothing deadlocks and fn never runs late. Returns whether fn ran. */
template <typename Fn>
bool callSync (Fn&& fn, int timeoutMilliseconds)
{
    if (mayUseMessageThreadState())
    {
        fn();
        return true;
    }

    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        bool started = false, finished = false, withdrawn = false;
    };
    auto shared = std::make_shared<Shared>();

    const auto posted = juce::MessageManager::callAsync ([shared, &fn] {
        {
            const std::lock_guard guard (shared->mutex);
            if (shared->withdrawn)
                return;
            shared->started = true;
            shared->done.notify_all();
        }
        fn();
        const std::lock_guard guard (shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    });
    if (! posted)
        return false;

    std::unique_lock lock (shared->mutex);
    if (! shared->done.wait_for (lock, std::chrono::milliseconds (timeoutMilliseconds), [&] { return shared->started; }))
    {
        shared->withdrawn = true; // it never ran and never will
        return false;
    }
    shared->done.wait (lock, [&] { return shared->finished; }); // it runs now: wait for its end
    return true;
}

} // namespace mxo

#include <mxo_core/support/WorkerThread.h>

namespace mxo
{

WorkerThread::WorkerThread (const juce::String& name) : juce::Thread (name)
{
    startThread();
}

WorkerThread::~WorkerThread()
{
    waitForJobs (shutdownTimeoutMilliseconds);
    {
        // Raised under the lock: else the worker could test the flag just before it is set, then
        // start waiting after the notification and sleep through it.
        const std::lock_guard guard (mutex);
        jobs.clear();
        signalThreadShouldExit();
    }
    changed.notify_all();
    stopThread (-1);
}

void WorkerThread::addJob (std::function<void()> job)
{
    {
        const std::lock_guard guard (mutex);
        jobs.push_back (std::move (job));
    }
    changed.notify_all();
}

bool WorkerThread::waitForJobs (int timeoutMilliseconds)
{
    std::unique_lock lock (mutex);
    return changed.wait_for (lock, std::chrono::milliseconds (timeoutMilliseconds), [this] { return jobs.empty() && ! busy; });
}

void WorkerThread::run()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [this] { return threadShouldExit() || ! jobs.empty(); });
            if (threadShouldExit())
                return;
            job = std::move (jobs.front());
            jobs.pop_front();
            busy = true;
        }

        job();

        {
            const std::lock_guard guard (mutex);
            busy = false;
        }
        changed.notify_all();
    }
}

} // namespace mxo

#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace mxo
{

/** A pool of exactly one named thread that runs queued jobs in order, for blocking work such as
    HTTP requests. (JUCE 7's thread pool cannot name its threads.) */
class WorkerThread : private juce::Thread
{
public:
    explicit WorkerThread (const juce::String& name);

    /** Waits up to the time-out for the running and queued jobs, then stops the thread. */
    ~WorkerThread() override;

    void addJob (std::function<void()> job);

    /** Waits until every queued job has run; false when the time-out passed first. */
    bool waitForJobs (int timeoutMilliseconds);

    /** How long the destructor waits for outstanding jobs. */
    int shutdownTimeoutMilliseconds = 5000;

private:
    void run() override;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
};

} // namespace mxo

#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

namespace mxo
{

/** One thread that serves any number of sockets: it sleeps in poll() on the sockets that want
    something and on a wake-up pipe, so that adding a socket, resuming a paused one or stopping
    never waits for a time-out. Sources run on this thread only and must never block. */
class SocketLoop : private juce::Thread
{
public:
    /** Something the loop watches. */
    class Source
    {
    public:
        virtual ~Source() = default;

        /** The socket to poll. */
        virtual int getHandle() const = 0;

        /** True once the source is done: the loop lets go of it. Any thread. */
        virtual bool isFinished() const = 0;

        /** The poll events wanted now (POLLIN, POLLOUT); 0 leaves the socket out. Loop thread. */
        virtual short getWantedEvents() = 0;

        /** What poll reported (POLLHUP and POLLERR included). Reads and writes what it can
            without blocking. Loop thread. */
        virtual void handleEvents (short events) = 0;

        /** For a source that wants nothing now: how soon to ask it again, in milliseconds;
            -1 waits until the loop is woken. */
        virtual int getRetryMs() const { return -1; }
    };

    /** Wakes the loop from any thread. Sources keep it, so that one outliving its loop writes
        into a pipe that nobody reads, rather than into a closed handle. */
    class Waker
    {
    public:
        Waker();
        ~Waker();

        bool isValid() const noexcept { return fds[0] >= 0; }
        void wake() const noexcept;
        void drain() const noexcept;
        int getHandle() const noexcept { return fds[0]; }

    private:
        int fds[2] { -1, -1 };

        JUCE_DECLARE_NON_COPYABLE (Waker)
    };

    explicit SocketLoop (const juce::String& nameOfThread);

    /** Stops the thread. */
    ~SocketLoop() override;

    /** Starts the thread; false when it or its pipe could not be made. */
    bool start();

    /** Ends the thread and lets go of every source. It never waits on a socket: the thread is
        woken, and its sources do not block. */
    void stop();

    /** Watches a source from the next turn on. Any thread; ignored once stopped. */
    void add (std::shared_ptr<Source> source);

    const std::shared_ptr<Waker>& getWaker() const noexcept { return waker; }

private:
    void run() override;

    const std::shared_ptr<Waker> waker;
    std::mutex mutex; // guards the two fields below
    std::vector<std::shared_ptr<Source>> added;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE (SocketLoop)
};

} // namespace mxo

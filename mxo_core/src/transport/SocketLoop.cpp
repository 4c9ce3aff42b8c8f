/*
 * Runs one thread that waits in poll for a set of sources and calls handleEvents() on those that
 * are ready. The working list belongs to that thread: add() puts a source in a queue under the
 * mutex and writes to the waker's pipe, and run() takes the queue over at its next turn. stop() is
 * final, because start() and add() refuse once the stopped flag is set.
 */
#include <mxo_core/transport/SocketLoop.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace mxo
{

SocketLoop::Waker::Waker()
{
    if (::pipe (fds) != 0)
    {
        fds[0] = fds[1] = -1;
        return;
    }

    // Both ends must not block: drain() reads until the pipe is empty, and wake() may meet a full
    // one.
    for (auto fd : fds)
    {
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    }
}

SocketLoop::Waker::~Waker()
{
    for (auto fd : fds)
        if (fd >= 0)
            ::close (fd);
}

void SocketLoop::Waker::wake() const noexcept
{
    // A full pipe is as good as a written byte: the loop wakes either way.
    const char byte = 0;
    if (fds[1] >= 0)
        while (::write (fds[1], &byte, 1) < 0 && errno == EINTR) {}
}

void SocketLoop::Waker::drain() const noexcept
{
    char bytes[64];
    while (::read (fds[0], bytes, sizeof (bytes)) > 0) {}
}

//==============================================================================
SocketLoop::SocketLoop (const juce::String& nameOfThread) : juce::Thread (nameOfThread), waker (std::make_shared<Waker>())
{
}

SocketLoop::~SocketLoop()
{
    stop();
}

bool SocketLoop::start()
{
    {
        const std::lock_guard guard (mutex);
        // Without a pipe nothing could interrupt a poll that has no timeout, so the loop does not
        // start.
        if (stopped || ! waker->isValid())
            return false;
    }
    return isThreadRunning() || startThread();
}

void SocketLoop::stop()
{
    // Outlives the lock below, so sources still queued are released without the mutex held.
    std::vector<std::shared_ptr<Source>> dropped;
    {
        const std::lock_guard guard (mutex);
        stopped = true;
        dropped.swap (added);
    }

    // The exit flag goes up before the byte is written, so the woken thread finds it set. The wait
    // has no limit, so the loop thread itself must not call this.
    signalThreadShouldExit();
    waker->wake();
    waitForThreadToExit (-1);
}

void SocketLoop::add (std::shared_ptr<Source> source)
{
    {
        const std::lock_guard guard (mutex);
        if (stopped)
            return;
        added.push_back (std::move (source));
    }
    waker->wake();
}

void SocketLoop::run()
{
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<pollfd> polled;
    std::vector<Source*> polledSources;

    while (! threadShouldExit())
    {
        // Drained before the queue is read: a source added after that leaves its byte in the pipe
        // and ends the coming poll at once. In the other order its byte could be swallowed while
        // the source stays queued.
        waker->drain();
        {
            const std::lock_guard guard (mutex);
            for (auto& s : added)
                sources.push_back (std::move (s));
            added.clear();
        }
        sources.erase (std::remove_if (sources.begin(), sources.end(), [] (const auto& s) { return s->isFinished(); }),
                       sources.end());

        // Slot 0 is the waker, with a null source beside it, so both vectors share their indexes.
        polled.assign (1, { waker->getHandle(), POLLIN, 0 });
        polledSources.assign (1, nullptr);
        int timeout = -1;
        for (auto& s : sources)
        {
            if (const auto events = s->getWantedEvents(); events != 0)
            {
                polled.push_back ({ s->getHandle(), events, 0 });
                polledSources.push_back (s.get());
            }
            else if (const auto retry = s->getRetryMs(); retry >= 0)
            {
                // The shortest retry wins: 80 and 30 give a timeout of 30. With no retry it stays
                // -1 and poll waits for an event.
                timeout = timeout < 0 ? retry : juce::jmin (timeout, retry);
            }
        }

        // drain() may have swallowed the byte that stop() wrote, so the flag is looked at again
        // before the wait.
        if (threadShouldExit())
            break;

        if (::poll (polled.data(), (nfds_t) polled.size(), timeout) < 0)
        {
            if (errno != EINTR)
                juce::Thread::sleep (10); // out of memory, say: try again rather than spin
            continue;
        }

        for (size_t i = 1; i < polled.size(); ++i)
            if (polled[i].revents != 0)
                polledSources[i]->handleEvents (polled[i].revents);
    }

    // The sources go with the thread; their sockets close when their other owners let go too.
    sources.clear();
}

} // namespace mxo

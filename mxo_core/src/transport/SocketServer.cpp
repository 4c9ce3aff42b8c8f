/*
 * Accepts loopback connections on a port the system picks and turns each into a SocketEndpoint for
 * the owner's onConnection. The Listener works on the loop thread: it stores the endpoint in the
 * shared state under the mutex, then posts a call to the message thread, which starts the reading
 * and announces it. release() moves an endpoint to the retired list, reap() deletes it a second or
 * more later, and stop() deletes whatever is left in both lists. The posted calls hold the shared
 * state weakly and do nothing once the server is gone.
 */
#include <mxo_core/transport/SocketServer.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mxo
{
namespace
{
    // A non-blocking listening socket on 127.0.0.1 with a port the system picks, or -1.
    int listenOnLoopback (int& port)
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;

        const int on = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        auto address = SocketConnection::loopbackAddress (0);
        socklen_t size = sizeof (address);
        // Binding to port 0 lets the system choose; getsockname then overwrites the address with
        // the real port, in network byte order.
        if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0 && ::listen (fd, 128) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &size) == 0 && ntohs (address.sin_port) > 0)
        {
            port = ntohs (address.sin_port);
            return fd;
        }

        ::close (fd);
        return -1;
    }

    constexpr int acceptsPerTurn = 64;   // then the loop serves the open connections again
    constexpr juce::uint32 outOfHandlesPauseMs = 100;
} // namespace

/** Accepts connections on the loop thread and hands each new endpoint to the message thread
    before it reads; keeps the strangers within their number. */
class SocketServer::Listener : public SocketLoop::Source
{
public:
    Listener (int listeningHandle, std::weak_ptr<Shared> state, std::weak_ptr<SocketLoop> servingLoop,
              std::shared_ptr<log::RepeatLimiter> limiter)
        : handle (listeningHandle), weakShared (std::move (state)), weakLoop (std::move (servingLoop)), strangerWarnings (std::move (limiter))
    {
    }

    // The listener owns the handle, so the socket closes when both the loop and the server have
    // dropped their references.
    ~Listener() override { ::close (handle); }

    int getHandle() const override { return handle; }
    bool isFinished() const override { return false; }
    // During a pause the listener asks for no events, which keeps it out of poll. A waiting
    // backlog would otherwise make poll return at once, turn after turn.
    short getWantedEvents() override { return getRetryMs() < 0 ? POLLIN : 0; }

    int getRetryMs() const override
    {
        // For a pause of 100 ms, a look after 30 ms gives 70; after 100 ms nothing is left, so -1
        // says that there is no pause.
        const auto left = (int) (resumeAt - juce::Time::getMillisecondCounter());
        return pausing && left > 0 ? left : -1;
    }

    void handleEvents (short) override
    {
        pausing = false;
        for (int i = 0; i < acceptsPerTurn; ++i)
        {
            const auto fd = ::accept4 (handle, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
            {
                admit (fd);
                continue;
            }

            // These errors concern one call or one connection, not the listening socket, so the
            // next accept may still succeed. Each counts towards the turn's limit.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            {
                // Out of handles: the next connections wait in the backlog rather than spin here.
                pausing = true;
                resumeAt = juce::Time::getMillisecondCounter() + outOfHandlesPauseMs;
            }
            // Also the usual way out, when the backlog is empty and accept4 reports that it would
            // block.
            return;
        }
    }

private:
    void admit (int fd)
    {
        const auto state = weakShared.lock();
        const auto socketLoop = weakLoop.lock();
        // No endpoint owns the handle yet, so it has to be closed here.
        if (state == nullptr || socketLoop == nullptr)
        {
            ::close (fd);
            return;
        }

        SocketConnection::configure (fd);
        auto endpoint = std::make_unique<SocketEndpoint> (fd, socketLoop, strangerWarnings);
        // Called before the new connection joins the list, so the newcomer cannot be picked as the
        // one to go.
        makeRoomForOneMore();
        strangers.push_back (endpoint->getConnection());

        auto* raw = endpoint.get();
        {
            const std::lock_guard guard (state->mutex);
            state->incoming.push_back (std::move (endpoint));
        }

        // Posted before the endpoint starts reading, so the owner has it before any message.
        juce::MessageManager::callAsync ([w = weakShared, raw] {
            const auto s = w.lock();
            if (s == nullptr)
                return;

            SocketServer* owner = nullptr;
            {
                const std::lock_guard guard (s->mutex);
                // The raw pointer is just compared here, as stop() or release() may have taken the
                // endpoint out of the list since the call was posted. It is used further down
                // without the lock, which relies on those two being called on the message thread
                // as well.
                const auto found = std::any_of (s->incoming.begin(), s->incoming.end(), [raw] (const auto& e) { return e.get() == raw; });
                if (! found)
                    return; // deleted by stop meanwhile
                owner = s->owner;
            }

            raw->start();
            if (owner != nullptr && owner->onConnection)
                owner->onConnection (*raw);
        });
    }

    void makeRoomForOneMore()
    {
        // Connections that have become trusted leave this list and no longer count against the
        // limit, as do those that have ended.
        strangers.erase (std::remove_if (strangers.begin(), strangers.end(),
                                         [] (const auto& w) {
                                             const auto c = w.lock();
                                             return c == nullptr || c->isFinished() || c->isTrusted();
                                         }),
                         strangers.end());

        while ((int) strangers.size() >= maxStrangers)
        {
            // The oldest stranger that has sent nothing goes first. With A having sent something
            // and B and C silent, B is dropped; if all three had sent something, it would be A.
            auto victim = std::find_if (strangers.begin(), strangers.end(), [] (const auto& w) {
                const auto c = w.lock();
                return c != nullptr && ! c->hasSentAnything();
            });
            if (victim == strangers.end())
                victim = strangers.begin();

            // Its owner hears of it as a lost connection and releases it.
            if (const auto c = victim->lock())
                c->fail();
            strangers.erase (victim);
        }
    }

    const int handle;
    const std::weak_ptr<Shared> weakShared;
    const std::weak_ptr<SocketLoop> weakLoop;
    const std::shared_ptr<log::RepeatLimiter> strangerWarnings;
    // Touched from handleEvents() alone, on the loop thread, so it needs no lock.
    std::vector<std::weak_ptr<SocketConnection>> strangers; // in order of arrival
    bool pausing = false;
    juce::uint32 resumeAt = 0;
};

SocketServer::SocketServer()
    : shared (std::make_shared<Shared>()), strangerWarnings (std::make_shared<log::RepeatLimiter> (5, 10000))
{
    shared->owner = this;
}

SocketServer::~SocketServer()
{
    stop();
    {
        const std::lock_guard guard (shared->mutex);
        shared->owner = nullptr;
    }
    shared.reset();
}

bool SocketServer::start()
{
    // A loop in place marks the server as running, which is why the failure path below must clear
    // it.
    if (loop != nullptr)
        return true;

    const auto fd = listenOnLoopback (port);
    if (fd < 0)
    {
        port = 0;
        return false;
    }

    loop = std::make_shared<SocketLoop> ("Brevant sockets"); // Linux keeps 15 characters of a thread name
    // From here on the listener closes the handle, so the failure path resets it instead of
    // calling close.
    listener = std::make_shared<Listener> (fd, shared, loop, strangerWarnings);
    if (! loop->start())
    {
        listener.reset();
        loop.reset();
        port = 0;
        return false;
    }

    loop->add (listener);
    startTimer (1000);
    return true;
}

void SocketServer::stop()
{
    if (loop != nullptr)
    {
        // Joining the thread comes first: after it no admit() can add an endpoint behind the
        // clearing below.
        loop->stop(); // at once: the loop thread waits in nothing but poll, which this wakes
        loop.reset();
    }
    listener.reset(); // closes the listening socket
    port = 0;
    stopTimer();

    // Filled under the lock but emptied after it, so no endpoint is destroyed while the mutex is
    // held.
    std::vector<std::unique_ptr<SocketEndpoint>> doomed;
    {
        const std::lock_guard guard (shared->mutex);
        for (auto& e : shared->incoming)
            doomed.push_back (std::move (e));
        for (auto& r : shared->retired)
            doomed.push_back (std::move (r.endpoint));
        shared->incoming.clear();
        shared->retired.clear();
    }
    doomed.clear(); // each closes its connection without telling anyone
}

// The caller may still be inside a callback of this endpoint, so it is moved aside with the time,
// not deleted. An endpoint that is not in the list, such as one released twice, is ignored.
void SocketServer::release (SocketEndpoint& endpoint)
{
    const std::lock_guard guard (shared->mutex);
    auto& incoming = shared->incoming;
    const auto it = std::find_if (incoming.begin(), incoming.end(), [&endpoint] (const auto& e) { return e.get() == &endpoint; });
    if (it == incoming.end())
        return;

    shared->retired.push_back ({ clock(), std::move (*it) });
    incoming.erase (it);
}

void SocketServer::reap()
{
    const auto now = clock();
    // Declared outside the locked block, so the endpoints are destroyed after the mutex is free.
    std::vector<std::unique_ptr<SocketEndpoint>> doomed;
    {
        const std::lock_guard guard (shared->mutex);
        auto& retired = shared->retired;
        for (auto it = retired.begin(); it != retired.end();)
        {
            // The unsigned difference holds across a wrap of the clock. An endpoint released at
            // 5000 stays at 5999 and goes from 6000 on.
            if ((juce::uint32) (now - it->releasedAt) >= 1000u)
            {
                doomed.push_back (std::move (it->endpoint));
                it = retired.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
}

} // namespace mxo

/*
 * Listens on the loopback address and owns the endpoints of the connections it accepts. The accept
 * thread puts each new endpoint into the shared incoming list, then posts a call that starts it
 * and passes it to onConnection on the message thread. release() moves an endpoint to the retired
 * list, and reap() deletes it later. The shared mutex guards both lists, and posted calls hold the
 * shared state weakly, so they may outlive the server.
 */
#include <mxo_core/SocketServer.h>

namespace mxo
{

/** Accepts connections and hands each new endpoint to the message thread before it reads. */
class SocketServer::AcceptThread : public juce::Thread
{
public:
    AcceptThread (juce::StreamingSocket& listeningSocket, std::weak_ptr<Shared> state)
        : juce::Thread ("Brevant socket server"), listener (listeningSocket), weakShared (std::move (state))
    {
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            // The short wait lets the loop notice a stop request when nobody connects.
            if (listener.waitUntilReady (true, 50) <= 0)
                continue;

            std::unique_ptr<juce::StreamingSocket> accepted (listener.waitForNextConnection());
            if (accepted == nullptr || threadShouldExit())
                continue;

            auto endpoint = std::make_unique<SocketEndpoint> (std::move (accepted));
            auto* raw = endpoint.get();
            const auto state = weakShared.lock();
            if (state == nullptr)
                return;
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
                    // Until it is found in the list, raw is only compared, never dereferenced,
                    // since its endpoint may be gone.
                    const auto found = std::any_of (s->incoming.begin(), s->incoming.end(),
                                                    [raw] (const auto& e) { return e.get() == raw; });
                    if (! found)
                        return; // deleted by stop meanwhile
                    owner = s->owner;
                }

                // Messages read from here on queue behind this call, so onConnection can still set
                // the endpoint's callbacks in time. The mutex is free by now because the handler
                // may call release(), which takes it.
                raw->start();
                if (owner != nullptr && owner->onConnection)
                    owner->onConnection (*raw);
            });
        }
    }

private:
    juce::StreamingSocket& listener;
    const std::weak_ptr<Shared> weakShared;
};

SocketServer::SocketServer() : shared (std::make_shared<Shared>())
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
    if (acceptThread != nullptr)
        return true;

    // Port 0 lets the system pick a free port, which getBoundPort() then tells.
    if (! listener.createListener (0, "127.0.0.1"))
    {
        port = 0;
        return false;
    }

    port = listener.getBoundPort();
    acceptThread = std::make_unique<AcceptThread> (listener, shared);
    acceptThread->startThread();
    startTimer (1000);
    return true;
}

void SocketServer::stop()
{
    // The thread goes first: it uses the listener by reference and could still add to the incoming
    // list.
    if (acceptThread != nullptr)
    {
        acceptThread->signalThreadShouldExit();
        acceptThread->waitForThreadToExit (-1);
        acceptThread.reset();
    }
    listener.close();
    port = 0;
    stopTimer();

    // Filled under the mutex but destroyed after it is released, as each endpoint's destructor
    // waits for its reader thread.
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

// Retires the endpoint instead of deleting it, so one of its own callbacks may release it. An
// endpoint not in the incoming list is ignored, which makes a second call harmless.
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
    std::vector<std::unique_ptr<SocketEndpoint>> doomed;
    {
        const std::lock_guard guard (shared->mutex);
        auto& retired = shared->retired;
        for (auto it = retired.begin(); it != retired.end();)
        {
            // The unsigned difference survives a wrap of the clock: released at 0xFFFFFF00 and
            // seen at 0x300, the age is 0x400, 1024, and the endpoint goes.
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

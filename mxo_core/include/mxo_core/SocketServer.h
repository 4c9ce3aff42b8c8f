#pragma once

#include <mxo_core/SocketEndpoint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mxo
{

/** The Vorta's listener on 127.0.0.1 with an ephemeral port. It owns every endpoint it accepts:
    from acceptance (incoming) through release (retired) until its reaper deletes it at least
    1000 ms later, so that an endpoint given up inside its own callback is never deleted there. */
class SocketServer : private juce::Timer
{
public:
    /** State shared with the accept thread and with hand-over calls still in the message queue. */
    struct Shared
    {
        struct Retired
        {
            juce::uint32 releasedAt;
            std::unique_ptr<SocketEndpoint> endpoint;
        };

        std::mutex mutex; // guards the three fields below; never held while deleting or calling out
        SocketServer* owner = nullptr;
        std::vector<std::unique_ptr<SocketEndpoint>> incoming;
        std::vector<Retired> retired;
    };

    SocketServer();
    ~SocketServer() override;

    /** Starts listening on 127.0.0.1 with a port the system picks, and the reaper. */
    bool start();

    /** The bound port, or 0 when not listening. */
    int getPort() const noexcept { return port; }

    /** Stops accepting and deletes every endpoint at once (without onDisconnected). */
    void stop();

    /** Moves an accepted endpoint to the retired list; the reaper deletes it later. The caller
        closes it first. Message thread. */
    void release (SocketEndpoint& endpoint);

    /** Deletes retired endpoints released at least 1000 ms ago by the clock. */
    void reap();

    /** Receives each accepted endpoint on the message thread; the server keeps owning it. */
    std::function<void (SocketEndpoint&)> onConnection;

    /** Millisecond counter of the reaper; tests replace it. */
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

    std::shared_ptr<Shared> shared;

private:
    class AcceptThread;

    void timerCallback() override { reap(); }

    juce::StreamingSocket listener;
    std::unique_ptr<AcceptThread> acceptThread;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (SocketServer)
};

} // namespace mxo

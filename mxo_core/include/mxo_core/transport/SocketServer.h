#pragma once

#include <mxo_core/transport/SocketEndpoint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mxo
{

/** The Vorta's listener on 127.0.0.1 with an ephemeral port. One loop thread accepts and serves
    every connection. The server owns every endpoint it accepts: from acceptance (incoming)
    through release (retired) until its reaper deletes it at least 1000 ms later, so that an
    endpoint given up inside its own callback is never deleted there.

    Any local process can connect, so a peer counts as a stranger until its owner trusts it
    (the registry does once it has accepted its hello), and strangers are kept cheap: each may
    send only a few small frames, and at most maxStrangers of them are open at once. */
class SocketServer : private juce::Timer
{
public:
    /** State shared with the loop thread and with hand-over calls still in the message queue. */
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

    /** Most strangers open at once. A newcomer beyond it closes the one that has waited longest
        without sending a byte, or, when every one has sent something, the one that has waited
        longest: a flood of silent connections can neither keep a Fenlo out nor close it while
        its hello is on the way. */
    static constexpr int maxStrangers = 32;

    SocketServer();
    ~SocketServer() override;

    /** Starts listening on 127.0.0.1 with a port the system picks, the loop and the reaper. */
    bool start();

    /** The bound port, or 0 when not listening. */
    int getPort() const noexcept { return port; }

    /** Stops accepting, ends the loop thread and deletes every endpoint at once (without
        onDisconnected). */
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
    class Listener;

    void timerCallback() override { reap(); }

    std::shared_ptr<SocketLoop> loop;
    std::shared_ptr<Listener> listener;
    const std::shared_ptr<log::RepeatLimiter> strangerWarnings;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (SocketServer)
};

} // namespace mxo

#include <mxo_core/transport/SocketEndpoint.h>

#include <mxo_core/protocol/Protocol.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mxo
{
namespace
{
    // Fixes the byte order whatever the machine's own: 0x01020304 is stored as 04 03 02 01.
    void putLittleEndian32 (juce::uint8* p, juce::uint32 value) noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = (juce::uint8) (value >> (8 * i));
    }

    // A connected non-blocking socket to 127.0.0.1:port, or -1 when it did not connect in time.
    int connectToLoopback (int port, int timeoutMilliseconds)
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;

        SocketConnection::configure (fd);
        const auto address = SocketConnection::loopbackAddress (port);
        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
            return fd;

        if (errno == EINPROGRESS)
        {
            pollfd p { fd, POLLOUT, 0 };
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);
            for (;;)
            {
                // The unsigned difference read as int survives the wrap of the counter: a deadline
                // of 5 seen at 0xFFFFFFFB leaves 10 ms. A deadline already passed gives a negative
                // number, clamped to 0 so that poll looks once without waiting.
                const auto left = (int) (deadline - juce::Time::getMillisecondCounter());
                const auto ready = ::poll (&p, 1, juce::jmax (0, left));
                if (ready < 0 && errno == EINTR && left > 0)
                    continue;

                int error = 0;
                socklen_t size = sizeof (error);
                // A refused connection wakes poll as well, so readiness alone does not mean
                // success; SO_ERROR tells the two apart.
                if (ready > 0 && ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                    return fd;
                break;
            }
        }

        ::close (fd);
        return -1;
    }
} // namespace

SocketEndpoint::SocketEndpoint() : ownsLoop (true)
{
}

SocketEndpoint::SocketEndpoint (int acceptedHandle, std::shared_ptr<SocketLoop> serverLoop, std::shared_ptr<log::RepeatLimiter> limiter)
    : ownsLoop (false), loop (std::move (serverLoop)), strangerWarnings (std::move (limiter))
{
    // Without a handle or a loop the endpoint stays unconnected: start() does nothing and send()
    // returns false.
    if (acceptedHandle < 0 || loop == nullptr)
        return;

    connection = std::make_shared<SocketConnection> (acceptedHandle, false, loop->getWaker(), receiver());
    connected = true;
}

SocketEndpoint::~SocketEndpoint()
{
    close();
}

bool SocketEndpoint::connect (int port, int timeoutMilliseconds)
{
    // An endpoint connects once: it refuses while it has a connection, and for good after close(),
    // as closing is not lowered again.
    if (connection != nullptr || closing.load() || port < 1 || port > 65535)
        return false;

    const auto fd = connectToLoopback (port, timeoutMilliseconds);
    if (fd < 0)
        return false;

    // The Fenlo chose this Vorta from its own private announcement: trusted from the start.
    loop = std::make_shared<SocketLoop> ("Brevant socket");
    connection = std::make_shared<SocketConnection> (fd, true, loop->getWaker(), receiver());
    // When the thread cannot start, both members are cleared again, so connect() may be tried once
    // more.
    if (! loop->start())
    {
        connection.reset();
        loop.reset();
        return false;
    }

    connected = true;
    started = true;
    loop->add (connection);
    return true;
}

void SocketEndpoint::start()
{
    // The flag keeps the connection from being added to the loop twice.
    if (started || connection == nullptr || closing.load())
        return;

    started = true;
    loop->add (connection);
}

bool SocketEndpoint::isConnected() const
{
    return connected.load() && ! closing.load();
}

bool SocketEndpoint::send (const juce::var& message)
{
    if (! isConnected() || connection == nullptr)
        return false;

    const auto payload = protocol::encode (message);
    return payload.has_value() && sendEncoded (*payload);
}

bool SocketEndpoint::sendEncoded (const juce::MemoryBlock& payload)
{
    if (! isConnected() || connection == nullptr)
        return false;

    const auto length = payload.getSize();
    // Header and payload share one buffer and go out in a single write(). A payload of 300 bytes
    // makes a frame of 308, with 2C 01 00 00 as its length field.
    juce::MemoryBlock frame (8 + length);
    auto* bytes = static_cast<juce::uint8*> (frame.getData());
    putLittleEndian32 (bytes, frameMagic);
    putLittleEndian32 (bytes + 4, (juce::uint32) length);
    memcpy (bytes + 8, payload.getData(), length);
    return connection->write (bytes, frame.getSize());
}

void SocketEndpoint::trustPeer()
{
    if (connection != nullptr)
        connection->trust();
}

void SocketEndpoint::close()
{
    // The exchange lets the first call alone do the work, so the destructor may call this again
    // after an explicit close().
    if (closing.exchange (true))
        return;

    connected = false;
    if (connection != nullptr)
    {
        connection->detach(); // deliveries still queued find no endpoint
        connection->end();
        connection.reset();   // the socket closes as soon as the loop has let go of it too
    }

    // An accepted endpoint leaves the loop running, because the server's other connections are
    // served by it.
    if (ownsLoop && loop != nullptr)
        loop->stop();
    loop.reset();
}

void SocketEndpoint::frameReceived (const juce::MemoryBlock& payload)
{
    if (closing.load())
        return;

    if (auto message = protocol::decode (payload.getData(), payload.getSize()))
    {
        if (onMessage)
            onMessage (*message);
    }
    else
    {
        warnMalformed();
    }
}

void SocketEndpoint::oversizedFrameDropped()
{
    if (! closing.load())
        warnMalformed();
}

void SocketEndpoint::warnMalformed()
{
    // Untrusted peers write through the limiter handed in by the server, which they share, so many
    // of them together still count as one source of warnings. Other connections use the endpoint's
    // own limiter.
    const auto stranger = strangerWarnings != nullptr && connection != nullptr && ! connection->isTrusted();
    (stranger ? *strangerWarnings : warnings).write ("WARN ", "Dropped a malformed message on the socket transport");
}

void SocketEndpoint::connectionLost()
{
    if (closing.load())
        return;

    // Cleared before the callback, so isConnected() is already false inside onDisconnected.
    connected = false;
    if (onDisconnected)
        onDisconnected();
}

} // namespace mxo

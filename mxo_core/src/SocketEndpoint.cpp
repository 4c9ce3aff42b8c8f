/*
 * Carries messages over a local TCP socket, each as a frame of magic number, payload length and
 * encoded payload. A reader thread cuts the incoming bytes into frames and queues each payload for
 * the message thread, where it is decoded and handed to onMessage; send() writes its frame on the
 * caller's thread. Queued calls reach the endpoint through a shared Link, whose owner close()
 * clears, so late calls do nothing. An endpoint serves one connection and stays closed after
 * close().
 */
#include <mxo_core/SocketEndpoint.h>

#include <mxo_core/Log.h>
#include <mxo_core/Protocol.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace mxo
{

// Queued calls hold this weakly: they are dropped when the endpoint has cleared owner or has been
// destroyed.
struct SocketEndpoint::Link
{
    SocketEndpoint* owner = nullptr; // message thread only
};

namespace
{
    // The bytes 01 02 00 00 give 0x0201, 513, whatever the machine's own byte order.
    juce::uint32 littleEndian32 (const juce::uint8* p) noexcept
    {
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
    }

    void putLittleEndian32 (juce::uint8* p, juce::uint32 value) noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = (juce::uint8) (value >> (8 * i));
    }

} // namespace

/** Reads frames on its own thread and posts what it read to the message thread. It polls with a
    short time-out so that stopping never waits on a silent peer. */
class SocketEndpoint::Reader : public juce::Thread
{
public:
    Reader (int socketHandle, std::weak_ptr<Link> endpointLink)
        : juce::Thread ("Brevant socket"), fd (socketHandle), weakLink (std::move (endpointLink))
    {
    }

    void run() override
    {
        juce::uint8 header[8];
        while (readExactly (header, sizeof (header)))
        {
            if (littleEndian32 (header) != frameMagic)
                break; // not our framing: nothing after this can be trusted

            const auto length = littleEndian32 (header + 4);
            // Checked before the payload is allocated, so a peer cannot make this side reserve
            // more than maxPayloadBytes.
            if (length > (juce::uint32) maxPayloadBytes)
            {
                // The oversized payload is still read to its end, since the next header starts
                // right behind it.
                if (! discard (length))
                    break;
                postToOwner ([] (SocketEndpoint& e) { e.malformed(); });
                continue;
            }

            juce::MemoryBlock payload ((size_t) length);
            if (! readExactly (payload.getData(), length))
                break;
            postToOwner ([p = std::move (payload)] (SocketEndpoint& e) { e.deliver (p); });
        }

        // Reached when reading ended. A stop that was asked for stays silent; only a loss from the
        // peer's side or a framing error is reported.
        if (! threadShouldExit())
            postToOwner ([] (SocketEndpoint& e) { e.lost(); });
    }

private:
    template <typename Call>
    void postToOwner (Call&& call)
    {
        // The link is locked and owner read when the call runs, not when it is queued, so a
        // close() in between is noticed.
        juce::MessageManager::callAsync ([w = weakLink, c = std::forward<Call> (call)]() mutable {
            if (const auto link = w.lock(); link != nullptr && link->owner != nullptr)
                c (*link->owner);
        });
    }

    // Waits for data in short steps; false on end of stream, error or a stop request.
    bool waitReadable()
    {
        for (;;)
        {
            if (threadShouldExit())
                return false;

            pollfd p { fd, POLLIN, 0 };
            // After at most 50 ms the loop looks at the stop request again. A hang-up also counts
            // as ready, and recv then reports it.
            const auto ready = ::poll (&p, 1, 50);
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    // TCP may deliver a frame in pieces, so this loops until count bytes are in. A count of 0
    // succeeds at once, which lets an empty payload through to decoding.
    bool readExactly (void* destination, juce::uint32 count)
    {
        auto* out = static_cast<char*> (destination);
        juce::uint32 done = 0;
        while (done < count)
        {
            if (! waitReadable())
                return false;

            const auto got = ::recv (fd, out + done, count - done, 0);
            if (got == 0)
                return false;
            if (got < 0)
            {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                return false;
            }
            done += (juce::uint32) got;
        }
        return true;
    }

    // Reads in pieces of the scratch size: 10000 bytes go as 4096, 4096 and 1808.
    bool discard (juce::uint32 count)
    {
        char scratch[4096];
        while (count > 0)
        {
            const auto piece = juce::jmin<juce::uint32> (count, sizeof (scratch));
            if (! readExactly (scratch, piece))
                return false;
            count -= piece;
        }
        return true;
    }

    const int fd;
    const std::weak_ptr<Link> weakLink;
};

SocketEndpoint::SocketEndpoint() : link (std::make_shared<Link>())
{
    link->owner = this;
}

SocketEndpoint::SocketEndpoint (std::unique_ptr<juce::StreamingSocket> accepted)
    : socket (std::move (accepted)), link (std::make_shared<Link>())
{
    link->owner = this;
    // An accepted socket is already connected, but nothing is read until start() is called.
    connected = socket != nullptr && socket->isConnected();
}

SocketEndpoint::~SocketEndpoint()
{
    close();
}

bool SocketEndpoint::connect (int port, int timeoutMilliseconds)
{
    // Refused once a socket is held, even if its connection has been lost. A failed attempt drops
    // the socket, so connect() can be tried again.
    if (socket != nullptr || closing.load())
        return false;

    socket = std::make_unique<juce::StreamingSocket>();
    if (port < 1 || port > 65535 || ! socket->connect ("127.0.0.1", port, timeoutMilliseconds))
    {
        socket.reset();
        return false;
    }

    connected = true;
    start();
    return true;
}

void SocketEndpoint::start()
{
    if (reader != nullptr || ! connected.load() || closing.load())
        return;

    // The reader borrows the raw handle; the socket must stay open until the reader has ended.
    reader = std::make_unique<Reader> (socket->getRawSocketHandle(), link);
    reader->startThread();
}

bool SocketEndpoint::isConnected() const
{
    return connected.load() && ! closing.load();
}

// True means that the whole frame went to the system, not that the peer has read it.
bool SocketEndpoint::send (const juce::var& message)
{
    if (! isConnected())
        return false;

    const auto payload = protocol::encode (message);
    if (! payload.has_value())
        return false;

    const auto length = payload->getSize();
    // Header and payload share one buffer: a payload of 5 bytes makes a frame of 13.
    juce::MemoryBlock frame (8 + length);
    auto* bytes = static_cast<juce::uint8*> (frame.getData());
    putLittleEndian32 (bytes, frameMagic);
    putLittleEndian32 (bytes + 4, (juce::uint32) length);
    memcpy (bytes + 8, payload->getData(), length);

    // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE in the host process.
    const auto fd = socket->getRawSocketHandle();
    size_t done = 0;
    // The system may take only part of the frame, so the rest is sent from where it stopped.
    while (done < frame.getSize())
    {
        const auto sent = ::send (fd, bytes + done, frame.getSize() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += (size_t) sent;
    }
    return true;
}

void SocketEndpoint::stopReading()
{
    if (reader == nullptr)
        return;

    reader->signalThreadShouldExit();
    reader->waitForThreadToExit (-1);
    reader.reset();
}

void SocketEndpoint::close()
{
    // Only the first call does the work; the destructor's call after an explicit close() returns
    // here.
    if (closing.exchange (true))
        return;

    link->owner = nullptr; // deliveries still queued find no endpoint
    // The reader is joined before the socket closes, as it would otherwise poll a handle that the
    // system may already have given to something else.
    stopReading();
    if (socket != nullptr)
        socket->close();
    connected = false;
}

void SocketEndpoint::deliver (const juce::MemoryBlock& payload)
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
        // An undecodable payload costs only that message; the framing is intact and the connection
        // stays up.
        malformed();
    }
}

void SocketEndpoint::malformed()
{
    log::write ("WARN ", "Dropped a malformed message on the socket transport");
}

void SocketEndpoint::lost()
{
    if (closing.load())
        return;

    // Cleared before the callback, so isConnected() is already false inside onDisconnected.
    connected = false;
    if (onDisconnected)
        onDisconnected();
}

} // namespace mxo

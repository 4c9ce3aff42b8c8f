#include <mxo_core/transport/SocketConnection.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mxo
{
namespace
{
    juce::uint32 littleEndian32 (const juce::uint8* p) noexcept
    {
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
    }

    // Reads per wake-up, so that one busy peer cannot keep the loop from the others.
    constexpr int readsPerTurn = 32;

    constexpr int sendFlags = MSG_NOSIGNAL | MSG_DONTWAIT; // a peer gone must not raise SIGPIPE in the host

    bool wouldBlock() noexcept { return errno == EAGAIN || errno == EWOULDBLOCK; }

    // Strangers' frames reach the message thread at most one per interval, whoever sends them.
    // JUCE's Linux message loop runs every queued message in one turn: strangers that reconnect
    // and send without a pause would otherwise keep the host's message thread in that turn (and
    // its window events waiting) for as long as they go on. A Fenlo's hello is one frame.
    constexpr juce::uint32 strangerFrameIntervalMs = 2;
    std::atomic<juce::uint32> nextStrangerFrameMs { 0 };

    /** Milliseconds until a stranger's next frame may be handed over; 0 when it may now. */
    juce::uint32 strangerGateWait() noexcept
    {
        const auto wait = (std::int32_t) (nextStrangerFrameMs.load() - juce::Time::getMillisecondCounter());
        return wait > 0 ? (juce::uint32) wait : 0;
    }
} // namespace

void SocketConnection::configure (int socketHandle)
{
    const int on = 1, bufferBytes = 65536;
    ::setsockopt (socketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    ::setsockopt (socketHandle, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof (bufferBytes));
    ::setsockopt (socketHandle, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof (bufferBytes));
}

sockaddr_in SocketConnection::loopbackAddress (int port) noexcept
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}

SocketConnection::SocketConnection (int socketHandle, bool isTrusted, std::shared_ptr<SocketLoop::Waker> w, Receiver* r)
    : handle (socketHandle), waker (std::move (w)), receiver (r), trusted (isTrusted)
{
}

SocketConnection::~SocketConnection()
{
    if (handle >= 0)
        ::close (handle);
}

void SocketConnection::trust()
{
    trusted = true;
    if (paused.exchange (false))
        waker->wake();
}

bool SocketConnection::canRead() const noexcept
{
    // A stranger has one frame at a time handed over, so that what it sends after its hello is
    // read under the rules the hello earned it.
    const auto waiting = queued.load();
    return trusted.load() ? waiting < maxQueuedBytes : waiting == 0 && strangerGateWait() == 0;
}

int SocketConnection::getRetryMs() const
{
    // Only a stranger held by the gate waits for a time; anything else is woken.
    if (finished.load() || trusted.load() || queued.load() != 0)
        return -1;
    const auto wait = strangerGateWait();
    return wait > 0 ? (int) wait : -1;
}

short SocketConnection::getWantedEvents()
{
    if (finished.load())
        return 0;

    const short writing = hasUnsent.load() ? POLLOUT : 0;
    if (canRead())
        return writing | POLLIN;

    // Pausing: say so before looking once more, so that a take in between either is seen
    // here or sees the flag and wakes the loop.
    paused = true;
    if (canRead())
    {
        paused = false;
        return writing | POLLIN;
    }
    return writing;
}

void SocketConnection::handleEvents (short events)
{
    if ((events & POLLOUT) != 0)
        flush();
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0)
        readSome();
}

void SocketConnection::readSome()
{
    char scratch[16384];
    for (int i = 0; i < readsPerTurn && ! finished.load() && canRead(); ++i)
    {
        size_t got = 0;
        if (discardLeft > 0)
        {
            if (! receive (scratch, juce::jmin<size_t> (discardLeft, sizeof (scratch)), got))
                return;
            discardLeft -= (juce::uint32) got;
            if (discardLeft == 0)
                handOver (costPerFrame, [] (Receiver& r) { r.oversizedFrameDropped(); });
        }
        else if (! inPayload)
        {
            if (! receive (header + headerGot, sizeof (header) - headerGot, got))
                return;
            headerGot += got;
            if (headerGot == sizeof (header) && ! beginFrame())
                return;
        }
        else
        {
            if (! receive (static_cast<char*> (payload.getData()) + payloadGot, payload.getSize() - payloadGot, got))
                return;
            payloadGot += got;
            if (payloadGot == payload.getSize())
            {
                inPayload = false;
                const auto cost = (juce::int64) payload.getSize() + costPerFrame;
                handOver (cost, [p = std::move (payload)] (Receiver& r) { r.frameReceived (p); });
                payload = {};
            }
        }
    }
}

bool SocketConnection::receive (void* destination, size_t count, size_t& got)
{
    for (;;)
    {
        const auto n = ::recv (handle, destination, count, MSG_DONTWAIT);
        if (n > 0)
        {
            got = (size_t) n;
            bytesRead += n;
            if (! trusted.load() && (strangerBytes += n) > strangerByteBudget)
            {
                fail();
                return false;
            }
            return true;
        }

        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || ! wouldBlock())
            fail(); // the peer has gone
        return false;
    }
}

bool SocketConnection::beginFrame()
{
    headerGot = 0;
    if (littleEndian32 (header) != frameMagic)
    {
        fail(); // not our framing: nothing after this can be trusted
        return false;
    }

    const auto length = littleEndian32 (header + 4);
    if (! trusted.load() && (++strangerFrames > strangerFrameBudget || strangerBytes + (juce::int64) length > strangerByteBudget))
    {
        fail();
        return false;
    }

    if (length > maxPayloadBytes)
        discardLeft = length;
    else if (length == 0)
        handOver (costPerFrame, [] (Receiver& r) { r.frameReceived ({}); });
    else
    {
        payload.setSize (length, false);
        payloadGot = 0;
        inPayload = true;
    }
    return true;
}

template <typename Call>
void SocketConnection::handOver (juce::int64 cost, Call&& call)
{
    queued += cost;
    if (! trusted.load())
        nextStrangerFrameMs = juce::Time::getMillisecondCounter() + strangerFrameIntervalMs;
    juce::MessageManager::callAsync ([weak = weak_from_this(), cost, c = std::forward<Call> (call)]() mutable {
        const auto self = weak.lock();
        if (self == nullptr)
            return;
        if (self->receiver != nullptr)
            c (*self->receiver);
        self->taken (cost); // after the call, which may have trusted the peer
    });
}

void SocketConnection::taken (juce::int64 cost)
{
    queued -= cost;
    // A stranger held only by the gate is woken too: the loop then waits out the gate's time.
    const auto mayReadSoon = canRead() || (! trusted.load() && queued.load() == 0);
    if (mayReadSoon && paused.exchange (false))
        waker->wake();
}

void SocketConnection::fail()
{
    end();

    // Cut it off, so that a peer still writing finds out now rather than filling the kernel's
    // buffer: a TCP socket "connected" to no address is reset, and its handle stays valid for
    // whoever still holds it.
    sockaddr nowhere {};
    nowhere.sa_family = AF_UNSPEC;
    ::connect (handle, &nowhere, sizeof (nowhere));

    if (lossReported.exchange (true))
        return;

    juce::MessageManager::callAsync ([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self != nullptr && self->receiver != nullptr)
            self->receiver->connectionLost();
    });
}

void SocketConnection::end()
{
    if (finished.exchange (true))
        return;

    flush();
    ::shutdown (handle, SHUT_RDWR);
    waker->wake(); // so that the loop lets go of it
}

bool SocketConnection::hasSentAnything() const
{
    int waiting = 0;
    return bytesRead > 0 || (::ioctl (handle, FIONREAD, &waiting) == 0 && waiting > 0);
}

bool SocketConnection::sendWhatFits (const char* bytes, size_t size, size_t& done)
{
    done = 0;
    while (done < size)
    {
        const auto n = ::send (handle, bytes + done, size - done, sendFlags);
        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 && wouldBlock();
    }
    return true;
}

bool SocketConnection::write (const void* frame, size_t size)
{
    if (finished.load() || writeFailed.load())
        return false;

    const auto* bytes = static_cast<const char*> (frame);
    const std::lock_guard guard (outMutex);
    size_t done = 0;
    if (unsentFrom == unsent.size())
    {
        if (! sendWhatFits (bytes, size, done))
        {
            writeFailed = true; // reading finds out that the peer has gone
            return false;
        }
        if (done == size)
            return true;
    }
    else if ((juce::int64) (unsent.size() - unsentFrom + size) > maxUnsentBytes)
    {
        return false;
    }

    if (unsentFrom > 0 && unsentFrom >= unsent.size() / 2)
    {
        unsent.erase (unsent.begin(), unsent.begin() + (std::ptrdiff_t) unsentFrom);
        unsentFrom = 0;
    }
    unsent.insert (unsent.end(), bytes + done, bytes + size);
    if (! hasUnsent.exchange (true))
        waker->wake();
    return true;
}

void SocketConnection::flush()
{
    const std::lock_guard guard (outMutex);
    size_t sent = 0;
    const auto ok = sendWhatFits (unsent.data() + unsentFrom, unsent.size() - unsentFrom, sent);
    unsentFrom += sent;
    if (! ok)
        writeFailed = true;
    else if (unsentFrom < unsent.size())
        return; // the rest when the socket can take it

    unsentFrom = 0;
    if (unsent.capacity() > (size_t) maxQueuedBytes)
        std::vector<char>().swap (unsent);
    else
        unsent.clear();
    hasUnsent = false;
}

} // namespace mxo

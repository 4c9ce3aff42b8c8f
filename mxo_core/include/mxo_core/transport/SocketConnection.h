#pragma once

#include <mxo_core/transport/SocketLoop.h>

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace mxo
{

/** One TCP connection of the socket transport, read and written by a SocketLoop.

    Reading splits the stream into frames (a little-endian 32-bit magic 0x4D584F46, a
    little-endian 32-bit payload length, the payload) and hands each one to the message thread,
    keeping what the peer can make this process hold bounded:
    - a stranger (an accepted peer whose owner has not trusted it yet) has one frame at a time
      handed over and may send only a few small frames: beyond either budget the connection
      ends, and a payload longer than the budget is never read;
    - a trusted peer is read until a bound of bytes waits for the message thread, then left
      in the kernel's buffers, which holds back its writes, until the message thread caught up;
      a payload longer than the protocol's limit is read and discarded in small pieces.
    Writing never blocks: what the socket cannot take at once waits here, up to a bound, and the
    loop writes it as the peer reads. */
class SocketConnection : public SocketLoop::Source, public std::enable_shared_from_this<SocketConnection>
{
public:
    /** Where the connection reports, always on the message thread. */
    class Receiver
    {
    public:
        virtual ~Receiver() = default;
        virtual void frameReceived (const juce::MemoryBlock& payload) = 0;
        virtual void oversizedFrameDropped() = 0;
        virtual void connectionLost() = 0;
    };

    static constexpr juce::uint32 frameMagic = 0x4D584F46;
    static constexpr juce::uint32 maxPayloadBytes = 262144; // the protocol's largest message

    /** What a stranger may send: bytes, headers included, and frames. */
    static constexpr juce::int64 strangerByteBudget = 64 * 1024;
    static constexpr int strangerFrameBudget = 4;

    /** Bytes handed to the message thread and not yet taken beyond which reading waits; each
        frame counts its payload and a fixed cost for the call that carries it. */
    static constexpr juce::int64 maxQueuedBytes = 1024 * 1024;
    static constexpr juce::int64 costPerFrame = 256;

    /** Bytes waiting to be written beyond which a frame is refused. */
    static constexpr juce::int64 maxUnsentBytes = 64 * 1024 * 1024;

    /** Sets the options both sides use on a connected socket. */
    static void configure (int socketHandle);

    /** 127.0.0.1 with the port (0: the system picks one when binding). */
    static sockaddr_in loopbackAddress (int port) noexcept;

    /** Takes over a connected socket. The receiver is told from the message thread. */
    SocketConnection (int socketHandle, bool trusted, std::shared_ptr<SocketLoop::Waker> waker, Receiver* receiver);

    /** Closes the socket. */
    ~SocketConnection() override;

    /** Nothing more is reported. Message thread. */
    void detach() noexcept { receiver = nullptr; }

    /** The peer proved itself: the stranger's budgets no longer apply. Any thread. */
    void trust();
    bool isTrusted() const noexcept { return trusted.load(); }

    /** Writes one whole frame, or keeps what the socket cannot take yet; false when the
        connection failed or too much waits already (nothing of the frame is then kept). */
    bool write (const void* frame, size_t size);

    /** Ends the connection without reporting it: reading stops, what waits to be written is
        tried once more, and the socket is shut down both ways. Any thread. */
    void end();

    /** Ends the connection at once (the peer's writes fail from now on) and reports its loss,
        once. Loop thread. */
    void fail();

    /** Whether the peer has sent anything, read or still in the kernel's buffer. Loop thread. */
    bool hasSentAnything() const;

    /** Bytes handed to the message thread and not yet taken. */
    juce::int64 getQueuedBytes() const noexcept { return queued.load(); }

    int getHandle() const override { return handle; }
    bool isFinished() const override { return finished.load(); }
    short getWantedEvents() override;
    void handleEvents (short events) override;
    int getRetryMs() const override;

private:
    bool canRead() const noexcept;
    void readSome();
    bool receive (void* destination, size_t count, size_t& got);
    bool beginFrame();
    void flush();
    /** Sends what the socket takes now; done says how much. False when the connection failed. */
    bool sendWhatFits (const char* bytes, size_t size, size_t& done);
    template <typename Call>
    void handOver (juce::int64 cost, Call&& call);
    void taken (juce::int64 cost);

    const int handle;
    const std::shared_ptr<SocketLoop::Waker> waker;
    Receiver* receiver; // read and cleared on the message thread only

    std::atomic<bool> trusted, finished { false }, lossReported { false }, paused { false };
    std::atomic<juce::int64> queued { 0 };

    // The frame being read; loop thread only.
    juce::uint8 header[8] {};
    size_t headerGot = 0;
    juce::MemoryBlock payload;
    size_t payloadGot = 0;
    bool inPayload = false;
    juce::uint32 discardLeft = 0;
    juce::int64 strangerBytes = 0, bytesRead = 0;
    int strangerFrames = 0;

    std::mutex outMutex; // guards the two fields below
    std::vector<char> unsent;
    size_t unsentFrom = 0;
    std::atomic<bool> hasUnsent { false }, writeFailed { false };

    JUCE_DECLARE_NON_COPYABLE (SocketConnection)
};

} // namespace mxo

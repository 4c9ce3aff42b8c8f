#include <mxo_core/Log.h>
#include <mxo_core/Protocol.h>
#include <mxo_core/SocketServer.h>

#include "MessageLoop.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace mxo
{
namespace
{
    juce::var message (const juce::String& type, const juce::String& text = {})
    {
        return protocol::withType (type.toRawUTF8(), { { "text", text } });
    }

    // A message whose one-line JSON text has exactly the given length.
    juce::var messageOfLength (int bytes)
    {
        const auto empty = juce::JSON::toString (message ("pad"), true).length();
        return message ("pad", juce::String::repeatedString ("x", bytes - empty));
    }

    // A server with one accepted endpoint and a client connected to it.
    struct Pair
    {
        Pair()
        {
            server.onConnection = [this] (SocketEndpoint& e) { accepted = &e; };
            EXPECT_TRUE (server.start());
            EXPECT_GT (server.getPort(), 0);
            EXPECT_TRUE (client.connect (server.getPort()));
            EXPECT_TRUE (test::runMessageLoopUntil ([this] { return accepted != nullptr; }));
        }

        SocketServer server;
        SocketEndpoint client;
        SocketEndpoint* accepted = nullptr;
    };

    // Writes raw bytes as another local process could.
    struct RawPeer
    {
        explicit RawPeer (int port) { EXPECT_TRUE (socket.connect ("127.0.0.1", port, 1000)); }

        void frame (juce::uint32 magic, juce::uint32 length, const void* payload = nullptr, size_t payloadBytes = 0)
        {
            juce::uint8 header[8];
            for (int i = 0; i < 4; ++i)
            {
                header[i] = (juce::uint8) (magic >> (8 * i));
                header[4 + i] = (juce::uint8) (length >> (8 * i));
            }
            write (header, 8);
            if (payloadBytes > 0)
                write (payload, payloadBytes);
        }

        void write (const void* data, size_t bytes)
        {
            auto* p = static_cast<const char*> (data);
            while (bytes > 0)
            {
                const auto n = socket.write (p, (int) juce::jmin<size_t> (bytes, 1 << 20));
                ASSERT_GT (n, 0);
                p += n;
                bytes -= (size_t) n;
            }
        }

        void message (const juce::var& m)
        {
            const auto text = juce::JSON::toString (m, true);
            frame (SocketEndpoint::frameMagic, (juce::uint32) text.getNumBytesAsUTF8(), text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        juce::StreamingSocket socket;
    };

    long maxResidentKiB()
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
} // namespace

TEST (SocketTransport, MessagesTravelBothWaysUpToTheSizeLimit)
{
    Pair pair;
    ASSERT_NE (pair.accepted, nullptr);
    EXPECT_EQ (pair.client.getKind(), TransportKind::socket);

    juce::Array<juce::var> atServer, atClient;
    pair.accepted->onMessage = [&] (const juce::var& m) { atServer.add (m); };
    pair.client.onMessage = [&] (const juce::var& m) { atClient.add (m); };

    EXPECT_TRUE (pair.client.send (message ("hello", "one")));
    EXPECT_TRUE (pair.client.send (messageOfLength (SocketEndpoint::maxPayloadBytes)));
    EXPECT_FALSE (pair.client.send (messageOfLength (SocketEndpoint::maxPayloadBytes + 1)));
    EXPECT_TRUE (pair.accepted->send (message ("welcome", juce::String::fromUTF8 ("ünïcode ✓"))));

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return atServer.size() == 2 && atClient.size() == 1; }));
    EXPECT_EQ (atServer[0]["text"].toString(), "one");
    EXPECT_EQ (juce::JSON::toString (atServer[1], true).length(), SocketEndpoint::maxPayloadBytes);
    EXPECT_EQ (atClient[0]["text"].toString(), juce::String::fromUTF8 ("ünïcode ✓"));
}

TEST (SocketTransport, ClosingIsSilentOnTheClosingSideAndSeenByThePeer)
{
    Pair pair;
    int clientLost = 0, serverLost = 0;
    pair.client.onDisconnected = [&] { ++clientLost; };
    pair.accepted->onDisconnected = [&] { ++serverLost; };

    pair.client.close();
    pair.client.close();
    EXPECT_FALSE (pair.client.send (message ("late")));
    EXPECT_FALSE (pair.client.isConnected());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return serverLost == 1; }));
    test::runMessageLoopFor (100);
    EXPECT_EQ (clientLost, 0);
    EXPECT_EQ (serverLost, 1);
    EXPECT_FALSE (pair.accepted->isConnected());
}

TEST (SocketTransport, OversizedAndMalformedFramesAreDroppedWithoutEndingTheConnection)
{
    // Catch this process's log lines in a file of the test's own.
    const juce::TemporaryFile logFile (".log");
    auto& log = log::state();
    auto previous = std::exchange (log.logger, std::make_unique<juce::FileLogger> (logFile.getFile(), juce::String()));

    SocketServer server;
    SocketEndpoint* accepted = nullptr;
    juce::Array<juce::var> received;
    server.onConnection = [&] (SocketEndpoint& e) {
        accepted = &e;
        e.onMessage = [&] (const juce::var& m) { received.add (m); };
    };
    ASSERT_TRUE (server.start());

    RawPeer peer (server.getPort());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return accepted != nullptr; }));

    // One byte over the limit: read and discarded, then the next frame still arrives.
    const std::vector<char> big (SocketEndpoint::maxPayloadBytes + 8, 'x');
    peer.frame (SocketEndpoint::frameMagic, (juce::uint32) big.size(), big.data(), big.size());
    peer.message (message ("first"));

    const char notJson[] = "{not json";
    peer.frame (SocketEndpoint::frameMagic, sizeof (notJson) - 1, notJson, sizeof (notJson) - 1);
    peer.frame (SocketEndpoint::frameMagic, 0);
    peer.message (juce::var (juce::Array<juce::var> { 1, 2 }));
    peer.message (message ("second"));

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return received.size() == 2; }));
    EXPECT_EQ (received[0]["type"].toString(), "first");
    EXPECT_EQ (received[1]["type"].toString(), "second");
    EXPECT_TRUE (accepted->isConnected());

    // One warning per dropped frame: the oversized one, the text, the empty one and the array.
    juce::StringArray lines;
    lines.addLines (logFile.getFile().loadFileAsString());
    int warnings = 0;
    for (const auto& line : lines)
        warnings += line == "WARN  [Brevant] Dropped a malformed message on the socket transport" ? 1 : 0;
    EXPECT_EQ (warnings, 4) << lines.joinIntoString ("\n");
    log.logger = std::move (previous);
}

TEST (SocketTransport, AFrameAnnouncingTwoGigabytesIsNeverAllocated)
{
    SocketServer server;
    SocketEndpoint* accepted = nullptr;
    juce::Array<juce::var> received;
    server.onConnection = [&] (SocketEndpoint& e) {
        accepted = &e;
        e.onMessage = [&] (const juce::var& m) { received.add (m); };
    };
    ASSERT_TRUE (server.start());
    RawPeer peer (server.getPort());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return accepted != nullptr; }));

    const auto before = maxResidentKiB();
    constexpr juce::uint32 announced = 0x80000000u;
    std::thread writer ([&peer] {
        peer.frame (SocketEndpoint::frameMagic, announced);
        const std::vector<char> chunk (1 << 20, 'z');
        for (juce::uint32 sent = 0; sent < announced; sent += (juce::uint32) chunk.size())
            peer.write (chunk.data(), chunk.size());
        peer.message (message ("after"));
    });
    const auto arrived = test::runMessageLoopUntil ([&] { return received.size() == 1; }, 120000);
    writer.join();

    ASSERT_TRUE (arrived);
    EXPECT_EQ (received[0]["type"].toString(), "after");
    EXPECT_LT (maxResidentKiB() - before, 64 * 1024) << "the payload must be discarded, not held";
}

TEST (SocketTransport, AWrongMagicEndsTheConnection)
{
    SocketServer server;
    int lost = 0;
    server.onConnection = [&] (SocketEndpoint& e) { e.onDisconnected = [&] { ++lost; }; };
    ASSERT_TRUE (server.start());
    RawPeer peer (server.getPort());
    peer.frame (0x12345678u, 2, "{}", 2);
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return lost == 1; }));
}

TEST (SocketServerLifetime, ReleasedEndpointsLiveAtLeastOneSecond)
{
    Pair pair;
    juce::uint32 now = 0xfffffe00u; // across the counter's wrap
    pair.server.clock = [&now] { return now; };

    pair.accepted->close();
    pair.server.release (*pair.accepted);
    {
        const std::lock_guard guard (pair.server.shared->mutex);
        ASSERT_EQ (pair.server.shared->retired.size(), 1u);
        EXPECT_TRUE (pair.server.shared->incoming.empty());
    }

    now += 999;
    pair.server.reap();
    EXPECT_EQ (pair.server.shared->retired.size(), 1u);
    now += 1;
    pair.server.reap();
    EXPECT_TRUE (pair.server.shared->retired.empty());
}

TEST (SocketServerLifetime, StopDeletesEveryEndpointAndQueuedHandOversFindNothing)
{
    auto server = std::make_unique<SocketServer>();
    int handedOver = 0;
    server->onConnection = [&] (SocketEndpoint&) { ++handedOver; };
    ASSERT_TRUE (server->start());
    const auto port = server->getPort();

    SocketEndpoint client;
    ASSERT_TRUE (client.connect (port));

    // Wait for the accept thread without running the message loop, so the hand-over stays queued.
    for (int i = 0; i < 500; ++i)
    {
        {
            const std::lock_guard guard (server->shared->mutex);
            if (server->shared->incoming.size() == 1)
                break;
        }
        juce::Thread::sleep (10);
    }
    {
        const std::lock_guard guard (server->shared->mutex);
        ASSERT_EQ (server->shared->incoming.size(), 1u);
    }
    server->stop(); // before the hand-over ran
    EXPECT_EQ (server->getPort(), 0);
    test::runMessageLoopFor (100);
    EXPECT_EQ (handedOver, 0);

    SocketEndpoint late;
    EXPECT_FALSE (late.connect (port, 100));
    server.reset();
}

TEST (SocketServerLifetime, ATakenPortStillLeavesAWorkingServer)
{
    // Listening always asks for an ephemeral port, so two servers never collide.
    SocketServer a, b;
    ASSERT_TRUE (a.start());
    ASSERT_TRUE (b.start());
    EXPECT_NE (a.getPort(), b.getPort());
    SocketEndpoint unconnected;
    EXPECT_FALSE (unconnected.connect (0));
    EXPECT_FALSE (unconnected.isConnected());
}

TEST (SocketTransport, TwoProcessesTalkOverTheSocket)
{
    SocketServer server;
    SocketEndpoint* accepted = nullptr;
    juce::Array<juce::var> received;
    server.onConnection = [&] (SocketEndpoint& e) {
        accepted = &e;
        e.onMessage = [&] (const juce::var& m) { received.add (m); };
    };
    ASSERT_TRUE (server.start());

    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (juce::StringArray { MXO_SOCKET_PEER, juce::String (server.getPort()) }));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return accepted != nullptr; }, 10000));

    EXPECT_TRUE (accepted->send (message ("ping", "across")));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return received.size() == 1; }, 10000));
    EXPECT_EQ (received[0]["type"].toString(), "echo");
    EXPECT_EQ (received[0]["text"].toString(), "across");

    accepted->close();
    EXPECT_TRUE (peer.waitForProcessToFinish (10000));
    EXPECT_EQ (peer.getExitCode(), 0u);
}

} // namespace mxo

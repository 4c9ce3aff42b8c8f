/*
 * Runs socket servers and endpoints against real local connections and checks framing, size
 * limits, closing, retirement of released endpoints and memory use under floods. New connections
 * and messages are handed over on the message thread, which is the thread the tests run on, so a
 * result only appears while a test pumps the loop with runMessageLoopUntil or drainMessageQueue.
 * Tests rely on this, sleeping or waiting without pumping to keep work queued. Well-formed traffic
 * comes from SocketEndpoint clients, while raw sockets send what an endpoint would not. Handlers
 * are installed in onConnection, before the first message of that connection is delivered.
 */
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/SocketServer.h>

#include "CapturedLog.h"
#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "SocketFlood.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sys/resource.h>
#include <thread>

namespace mxo
{
namespace
{
    using test::message;
    using test::messageOfLength;

    // A server with one accepted endpoint and a client connected to it.
    struct Pair
    {
        // The fatal ASSERT macros return from the enclosing function and cannot be used in a
        // constructor, so failures here are only recorded. A test that dereferences accepted
        // should check it first, since it stays null when the hand-over never came.
        Pair()
        {
            // Set before start() so that no connection can be handed over without a handler. The
            // lambda keeps this, so a Pair must stay at the address where it was built.
            server.onConnection = [this] (SocketEndpoint& e) {
                accepted = &e;
                e.trustPeer(); // these tests send more than a stranger may
            };
            EXPECT_TRUE (server.start());
            EXPECT_GT (server.getPort(), 0);
            EXPECT_TRUE (client.connect (server.getPort()));
            EXPECT_TRUE (test::runMessageLoopUntil ([this] { return accepted != nullptr; }));
        }

        SocketServer server;
        SocketEndpoint client;
        // Not owned: the server deletes its endpoints when it stops, or some time after they are
        // released, and the pointer dangles from then on.
        SocketEndpoint* accepted = nullptr;
    };

    // Writes raw bytes as another local process could.
    struct RawPeer
    {
        explicit RawPeer (int port) { EXPECT_TRUE (socket.connect ("127.0.0.1", port, 1000)); }

        // Sends an eight-byte header, magic then length, each with its lowest byte first:
        // 0x12345678 goes out as 78 56 34 12. The announced length and the bytes written are
        // separate arguments, so a test can announce a payload and send it later, in pieces or not
        // at all.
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

        // Loops because a socket may take fewer bytes than offered. A failed write ends this
        // function only; the caller carries on with the failure recorded.
        void write (const void* data, size_t bytes)
        {
            auto* p = static_cast<const char*> (data);
            while (bytes > 0)
            {
                // The socket takes an int count, so each call is capped at 1 MiB before the cast.
                const auto n = socket.write (p, (int) juce::jmin<size_t> (bytes, 1 << 20));
                // Must stop here on 0 or -1: a zero would loop for ever, and a negative count
                // would move the pointer back and increase bytes.
                ASSERT_GT (n, 0);
                p += n;
                bytes -= (size_t) n;
            }
        }

        void message (const juce::var& m)
        {
            const auto text = juce::JSON::toString (m, true);
            // The length counts UTF-8 bytes, not characters, and leaves out the terminator. With a
            // character count, non-ASCII text would be cut short and its remaining bytes read as
            // the next header.
            frame (SocketEndpoint::frameMagic, (juce::uint32) text.getNumBytesAsUTF8(), text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        juce::StreamingSocket socket;
    };

    // The peak of the whole process, in KiB on Linux. It never falls, so a large buffer that
    // raised the peak still shows in a later reading even after it was freed.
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
    // The limit is inclusive: a payload of exactly maxPayloadBytes goes out and one byte more is
    // refused by the sender. The refusal leaves the connection usable, and the server must end up
    // with two messages, not three.
    EXPECT_FALSE (pair.client.send (messageOfLength (SocketEndpoint::maxPayloadBytes + 1)));
    EXPECT_TRUE (pair.accepted->send (message ("welcome", juce::String::fromUTF8 ("ünïcode ✓"))));

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return atServer.size() == 2 && atClient.size() == 1; }));
    EXPECT_EQ (atServer[0]["text"].toString(), "one");
    // length() counts characters while the limit counts bytes; the two agree only while the test
    // message is plain ASCII.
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
    // The second call checks that closing an already closed endpoint is harmless and does not
    // produce another notification at the peer.
    pair.client.close();
    EXPECT_FALSE (pair.client.send (message ("late")));
    EXPECT_FALSE (pair.client.isConnected());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return serverLost == 1; }));
    ASSERT_TRUE (test::drainMessageQueue()); // what the closed side's reader posted before it stopped
    // Only meaningful after the drain above: before it, a notification could still be waiting in
    // the queue and the count would be zero anyway.
    EXPECT_EQ (clientLost, 0);
    EXPECT_EQ (serverLost, 1);
    EXPECT_FALSE (pair.accepted->isConnected());
}

TEST (SocketTransport, OversizedAndMalformedFramesAreDroppedWithoutEndingTheConnection)
{
    test::CapturedLog log;
    SocketServer server;
    SocketEndpoint* accepted = nullptr;
    juce::Array<juce::var> received;
    server.onConnection = [&] (SocketEndpoint& e) {
        accepted = &e;
        e.trustPeer();
        e.onMessage = [&] (const juce::var& m) { received.add (m); };
    };
    ASSERT_TRUE (server.start());

    RawPeer peer (server.getPort());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return accepted != nullptr; }));

    // One byte over the limit: read and discarded, then the next frame still arrives.
    const std::vector<char> big (SocketEndpoint::maxPayloadBytes + 8, 'x');
    // The payload is sent in full, so the reader has to skip exactly the announced number of bytes
    // to find the next header.
    peer.frame (SocketEndpoint::frameMagic, (juce::uint32) big.size(), big.data(), big.size());
    peer.message (message ("first"));

    const char notJson[] = "{not json";
    // The minus one leaves out the string's terminating zero, so that the text itself is what
    // fails to parse.
    peer.frame (SocketEndpoint::frameMagic, sizeof (notJson) - 1, notJson, sizeof (notJson) - 1);
    peer.frame (SocketEndpoint::frameMagic, 0);
    // Valid JSON, but an array: a message has to be an object, so this is dropped like the others.
    peer.message (juce::var (juce::Array<juce::var> { 1, 2 }));
    peer.message (message ("second"));

    // Frames are handled in order, so once "second" is here all four bad frames before it have
    // been dealt with and their warnings can be counted.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return received.size() == 2; }));
    EXPECT_EQ (received[0]["type"].toString(), "first");
    EXPECT_EQ (received[1]["type"].toString(), "second");
    EXPECT_TRUE (accepted->isConnected());

    // One warning per dropped frame: the oversized one, the text, the empty one and the array.
    const auto lines = log.lines();
    int warnings = 0;
    for (const auto& line : lines)
        warnings += line == "WARN  [Brevant] Dropped a malformed message on the socket transport" ? 1 : 0;
    EXPECT_EQ (warnings, 4) << lines.joinIntoString ("\n");
}

TEST (SocketTransport, AFrameAnnouncingTwoGigabytesIsNeverAllocated)
{
    SocketServer server;
    SocketEndpoint* accepted = nullptr;
    juce::Array<juce::var> received;
    server.onConnection = [&] (SocketEndpoint& e) {
        accepted = &e;
        e.trustPeer();
        e.onMessage = [&] (const juce::var& m) { received.add (m); };
    };
    ASSERT_TRUE (server.start());
    RawPeer peer (server.getPort());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return accepted != nullptr; }));

    const auto before = maxResidentKiB();
    // 2^31 bytes, one more than a signed 32-bit integer can hold, so a length handled as a signed
    // int would turn negative.
    constexpr juce::uint32 announced = 0x80000000u;
    // Writing happens on its own thread so that the message loop can run during the transfer.
    std::thread writer ([&peer] {
        peer.frame (SocketEndpoint::frameMagic, announced);
        const std::vector<char> chunk (1 << 20, 'z');
        // 2048 chunks of 1 MiB add up to exactly 2^31, which still fits the unsigned counter. The
        // next byte sent is the header of "after", so its arrival shows that the discarded bytes
        // were counted exactly.
        for (juce::uint32 sent = 0; sent < announced; sent += (juce::uint32) chunk.size())
            peer.write (chunk.data(), chunk.size());
        peer.message (message ("after"));
    });
    // The result is kept instead of asserted at once: returning before join() would destroy a
    // running std::thread, which terminates the process.
    const auto arrived = test::runMessageLoopUntil ([&] { return received.size() == 1; }, 120000);
    writer.join();

    ASSERT_TRUE (arrived);
    EXPECT_EQ (received[0]["type"].toString(), "after");
    // Both readings are in KiB, so the allowance is 64 MiB against 2 GiB announced.
    EXPECT_LT (maxResidentKiB() - before, 64 * 1024) << "the payload must be discarded, not held";
}

TEST (SocketTransport, AWrongMagicEndsTheConnection)
{
    SocketServer server;
    int lost = 0;
    server.onConnection = [&] (SocketEndpoint& e) { e.onDisconnected = [&] { ++lost; }; };
    ASSERT_TRUE (server.start());
    RawPeer peer (server.getPort());
    // The length and payload are valid, so the magic alone is at fault. Nothing has pumped the
    // loop yet, so the loss has to be reported after the hand-over that installs onDisconnected.
    peer.frame (0x12345678u, 2, "{}", 2);
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return lost == 1; }));
}

TEST (SocketServerLifetime, ReleasedEndpointsLiveAtLeastOneSecond)
{
    Pair pair;
    // The start lies 512 ms before the wrap. Adding 999 gives 487, yet unsigned subtraction of the
    // start still yields 999; comparing the two values directly would go wrong here.
    juce::uint32 now = 0xfffffe00u; // across the counter's wrap
    pair.server.clock = [&now] { return now; };

    pair.accepted->close();
    pair.server.release (*pair.accepted);
    {
        // The accept thread uses these lists too, hence the lock. The inner scope drops it before
        // reap() works on the same lists.
        const std::lock_guard guard (pair.server.shared->mutex);
        ASSERT_EQ (pair.server.shared->retired.size(), 1u);
        EXPECT_TRUE (pair.server.shared->incoming.empty());
    }

    // At 999 ms the endpoint must still exist and at 1000 ms it must go, which pins the limit to
    // the millisecond.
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
    ASSERT_TRUE (test::waitUntil ([&] {
        const std::lock_guard guard (server->shared->mutex);
        return server->shared->incoming.size() == 1;
    }, 10000));
    server->stop(); // before the hand-over ran
    EXPECT_EQ (server->getPort(), 0);
    // Without this the next check would pass merely because the hand-over had not run yet. Once it
    // has run, it must have found the endpoint gone.
    ASSERT_TRUE (test::drainMessageQueue()); // the queued hand-over has run
    EXPECT_EQ (handedOver, 0);

    SocketEndpoint late;
    EXPECT_FALSE (late.connect (port, 100));
    // Destroying a server that was already stopped must work as well.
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
    // Port 0 is what getPort() returns for a stopped server, so connecting to it has to fail and
    // leave the endpoint unconnected.
    EXPECT_FALSE (unconnected.connect (0));
    EXPECT_FALSE (unconnected.isConnected());
}

TEST (SocketTransport, TwoProcessesTalkOverTheSocket)
{
    SocketServer server;
    SocketEndpoint* accepted = nullptr;
    juce::Array<juce::var> received;
    // The peer is not trusted here: a single short echo is within what a stranger may send.
    server.onConnection = [&] (SocketEndpoint& e) {
        accepted = &e;
        e.onMessage = [&] (const juce::var& m) { received.add (m); };
    };
    ASSERT_TRUE (server.start());

    juce::ChildProcess peer;
    // The first entry is the program to run; the port becomes its argv[1].
    ASSERT_TRUE (peer.start (juce::StringArray { MXO_SOCKET_PEER, juce::String (server.getPort()) }));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return accepted != nullptr; }, 10000));

    EXPECT_TRUE (accepted->send (message ("ping", "across")));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return received.size() == 1; }, 10000));
    EXPECT_EQ (received[0]["type"].toString(), "echo");
    EXPECT_EQ (received[0]["text"].toString(), "across");

    accepted->close();
    EXPECT_TRUE (peer.waitForProcessToFinish (10000));
    // Code 0 shows that the child saw the close. It would return 1 if it could not connect and 3
    // if its own 30 seconds ran out.
    EXPECT_EQ (peer.getExitCode(), 0u);
}

//==============================================================================
namespace
{
    namespace flood = test::flood;

    // One accepted endpoint as a flood test watches it.
    struct Watched
    {
        SocketEndpoint* endpoint = nullptr;
        juce::Array<juce::var> received;
        std::vector<int> numbers; // of messages carrying "n", which are not kept themselves
        bool lost = false;
    };

    // A server that keeps every accepted endpoint's messages and loss; `trust` makes it trust
    // each peer at once, as the registry does after a hello.
    struct WatchingServer
    {
        explicit WatchingServer (bool trust)
        {
            server.onConnection = [this, trust] (SocketEndpoint& e) {
                // Each Watched lives on the heap because the handlers below keep a reference to
                // it; stored directly in the vector, it would move when the vector grows.
                auto& w = *peers.emplace_back (std::make_unique<Watched>());
                w.endpoint = &e;
                if (trust)
                    e.trustPeer();
                e.onMessage = [&w] (const juce::var& m) {
                    // Only the number is kept, so that large numbered messages do not pile up in
                    // the test and distort the heap figures.
                    if (m.hasProperty ("n"))
                        w.numbers.push_back ((int) m["n"]);
                    else
                        w.received.add (m);
                };
                e.onDisconnected = [&w] { w.lost = true; };
            };
            EXPECT_TRUE (server.start());
        }

        // Counts the peers whose loss flag equals the argument: count (true) gives those that were
        // lost, count (false) those still open.
        int count (bool lost) const
        {
            return (int) std::count_if (peers.begin(), peers.end(), [lost] (const auto& w) { return w->lost == lost; });
        }

        SocketServer server;
        std::vector<std::unique_ptr<Watched>> peers;
    };

    juce::String textOf (const juce::var& m) { return juce::JSON::toString (m, true); }

    constexpr std::int64_t mebibyte = 1024 * 1024;
} // namespace

TEST (SocketFloods, APeerFloodingBeforeItIsTrustedIsClosedAfterItsBudget)
{
    // What each case sends is capped, so that a server that keeps reading is not driven out of
    // memory by the test (nor its message queue, slow to drain, out of time).
    const struct
    {
        const char* name;
        std::vector<char> frame; // sent again and again
        std::int64_t cap;
    } cases[] = {
        { "small messages", flood::frame (textOf (message ("track", "early"))), 4 * mebibyte },
        { "large frames", flood::frame (std::string (200000, 'x').c_str(), 200000), 256 * mebibyte },
        { "an oversized frame", flood::header (0x80000000u), 512 * mebibyte }, // the header, then filler
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::CapturedLog log;
        WatchingServer watching (false);
        const auto port = watching.server.getPort();
        flood::Peaks peaks;
        flood::Flooder flooder ([&c, port] (flood::Flooder& f) {
            const auto fd = f.open (port);
            const std::vector<char> filler (1 << 16, 'z');
            // A frame of exactly eight bytes is a bare header. It is sent once, and 64 KiB blocks
            // of filler then serve as its payload; the 512 MiB cap is below the 2 GiB announced,
            // so that frame never completes.
            const auto& frame = c.frame.size() > 8 ? c.frame : filler;
            if (c.frame.size() == 8 && ! flood::sendAll (fd, c.frame.data(), 8))
                return;
            // A failed send means the server has closed the connection, the expected way out; the
            // cap ends the loop otherwise.
            for (std::int64_t sent = 0; sent < c.cap && ! f.shouldStop(); sent += (std::int64_t) frame.size())
                if (! flood::sendAll (fd, frame.data(), frame.size()))
                    return;
        });

        // The message thread is busy elsewhere for a second: what has it been given meanwhile?
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return watching.peers.size() == 1; }));
        // Sleeping on the message thread stops all delivery, so whatever the reader queues in this
        // second stays on the heap and shows in whileBusy.
        juce::Thread::sleep (1000);
        const auto whileBusy = peaks.heapGrowth();

        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return watching.count (true) == 1; }, 10000)) << "still open";
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return flooder.hasFinished(); }, 10000)) << "the peer can still write";
        flooder.stop();
        peaks.stop();
        std::cout << "[ figures  ] stranger flooding " << c.name << ": " << peaks.describe() << std::endl;

        EXPECT_LE (watching.peers[0]->received.size(), 4);
        EXPECT_LT (whileBusy, 8 * mebibyte);
        // Covers the whole run, including the delivery after the pause, whereas whileBusy was read
        // before the loop ran again.
        EXPECT_LT (peaks.heapGrowth(), 8 * mebibyte);
    }
}

TEST (SocketFloods, ATrustedPeerFloodingIsPushedBackAndLosesNothing)
{
    WatchingServer watching (true);
    const auto port = watching.server.getPort();
    constexpr int frames = 400;
    // 400 frames of 128 KiB are 51200 KiB, the 50 MiB named below.
    constexpr int padding = 128 * 1024;

    flood::Peaks peaks;
    flood::Flooder flooder ([port] (flood::Flooder& f) {
        const auto fd = f.open (port);
        const auto pad = juce::String::repeatedString ("p", padding);
        for (int i = 0; i < frames && ! f.shouldStop(); ++i)
        {
            const auto frame = flood::frame (textOf (protocol::withType ("seq", { { "n", i }, { "pad", pad } })));
            if (! flood::sendAll (fd, frame.data(), frame.size()))
                return;
            // Counts frames handed to the socket completely, so a blocked send shows up as a
            // counter that stands still.
            ++f.counter;
        }
    });

    // 50 MiB are on their way while the message thread is busy elsewhere.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return watching.peers.size() == 1; }));
    juce::Thread::sleep (1500);
    const auto whileBusy = peaks.heapGrowth();
    // With the message thread asleep, the server has to stop reading, the socket buffers fill up
    // and the sender blocks. Had all 400 frames gone out, they would be piling up on the receiving
    // side.
    EXPECT_LT (flooder.counter.load(), frames) << "the peer was never held back";

    auto& peer = *watching.peers[0];
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return peer.numbers.size() == frames; }, 120000)) << peer.numbers.size();
    peaks.stop();
    std::cout << "[ figures  ] trusted peer flooding 50 MiB: " << peaks.describe() << std::endl;

    // Number i at position i rules out loss, duplicates and reordering together.
    for (int i = 0; i < frames; ++i)
        ASSERT_EQ (peer.numbers[(size_t) i], i);
    EXPECT_FALSE (peer.lost);
    EXPECT_LT (whileBusy, 16 * mebibyte);
    EXPECT_LT (peaks.heapGrowth(), 16 * mebibyte);
}

TEST (SocketFloods, MalformedFramesWriteAHandfulOfLinesWhateverTheirNumber)
{
    const struct
    {
        const char* name;
        bool trusted;
        int peers;
        int malformedEach;
    } cases[] = {
        { "one trusted peer", true, 1, 300 },
        { "many strangers", false, 30, 3 }, // within what a stranger may send
    };

    const juce::String warning ("Dropped a malformed message on the socket transport");
    const char notJson[] = "{not json";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::CapturedLog log;
        WatchingServer watching (c.trusted);
        std::vector<int> sockets;
        for (int p = 0; p < c.peers; ++p)
        {
            sockets.push_back (flood::openSocket (watching.server.getPort()));
            std::vector<char> bytes;
            for (int i = 0; i < c.malformedEach; ++i)
            {
                const auto f = flood::frame (notJson, sizeof (notJson) - 1);
                bytes.insert (bytes.end(), f.begin(), f.end());
            }
            // A valid message closes each batch: its arrival shows that the malformed frames
            // before it have been handled.
            const auto last = flood::frame (textOf (message ("valid")));
            bytes.insert (bytes.end(), last.begin(), last.end());
            ASSERT_TRUE (flood::sendAll (sockets.back(), bytes.data(), bytes.size()));
        }

        EXPECT_TRUE (test::runMessageLoopUntil ([&] {
            return watching.peers.size() == (size_t) c.peers
                   && std::all_of (watching.peers.begin(), watching.peers.end(), [] (const auto& w) { return w->received.size() == 1; });
        }, 20000));
        // Thirty strangers with three bad frames each would still give 30 lines if every
        // connection had its own allowance of one, so the limit has to hold across connections.
        EXPECT_LE (log.count ("WARN ", warning), 5);
        EXPECT_EQ (log.count ("WARN ", "Further warnings like this are left out for now"), 1);
        for (auto fd : sockets)
            ::close (fd);
    }
}

TEST (SocketFloods, AtMostThirtyTwoStrangersWaitAndTheOldestSilentOnesMakeRoom)
{
    WatchingServer watching (false);
    const auto port = watching.server.getPort();

    // The oldest stranger has started a frame: it is not silent, so the silent ones go first.
    std::vector<int> sockets { flood::openSocket (port) };
    const auto hello = flood::frame (textOf (message ("hello", "late")));
    // Three of the eight header bytes: enough to count as having started, too few to announce a
    // length.
    ASSERT_TRUE (flood::sendAll (sockets[0], hello.data(), 3));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return watching.peers.size() == 1; }));

    for (int i = 0; i < 40; ++i)
    {
        sockets.push_back (flood::openSocket (port));
        // Waiting for each hand-over before opening the next socket keeps the order of peers equal
        // to the order of sockets, which the index checks below depend on.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return watching.peers.size() == sockets.size(); }));
    }
    // 41 strangers against 32 places leave 9 to be closed.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return watching.count (true) == 9; }));
    // Each stranger made room for is told so before the newcomer is handed over, and every
    // newcomer has been: what follows those hand-overs has run.
    ASSERT_TRUE (test::drainMessageQueue());
    EXPECT_EQ (watching.count (true), 9);
    EXPECT_FALSE (watching.peers[0]->lost);
    // Peer 0 is spared because it had started a frame, so the nine oldest silent ones are 1 to 9,
    // and 10 to 40 stay.
    for (size_t i = 1; i < watching.peers.size(); ++i)
        EXPECT_EQ (watching.peers[i]->lost, i <= 9) << i;

    // The one that kept its place finishes its frame, which arrives.
    ASSERT_TRUE (flood::sendAll (sockets[0], hello.data() + 3, hello.size() - 3));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return watching.peers[0]->received.size() == 1; }));
    EXPECT_EQ (watching.peers[0]->received[0]["text"].toString(), "late");
    for (auto fd : sockets)
        ::close (fd);
}

TEST (SocketFloods, ClosingEndpointsNeverWaitsForTheirReadersAndStoppingEndsEveryThread)
{
    // Both ends of all 200 connections live in this process, which takes at least 400 descriptors
    // at once.
    flood::raiseOpenFileLimit();
    constexpr int count = 200;

    // Each side is closed while its peer is still open, so that no reader has seen an end yet.
    for (const bool acceptedFirst : { true, false })
    {
        SCOPED_TRACE (acceptedFirst ? "accepted endpoints" : "client endpoints");
        std::vector<std::unique_ptr<SocketEndpoint>> clients;
        double closingMs = 0;
        {
            // The inner scope destroys the server before the threads are counted at the end;
            // clients and closingMs are declared outside because they are used after it.
            WatchingServer watching (true);
            for (int i = 0; i < count; ++i)
            {
                clients.push_back (std::make_unique<SocketEndpoint>());
                ASSERT_TRUE (clients.back()->connect (watching.server.getPort(), 2000));
                // A connection counts as a stranger until its hand-over trusts it, and only 32
                // strangers may wait. Pumping the loop after every 16 stays below that, so no
                // connection is closed to make room.
                if (i % 16 == 15)
                {
                    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return watching.peers.size() == clients.size(); }));
                }
            }
            ASSERT_TRUE (test::runMessageLoopUntil ([&] { return watching.peers.size() == (size_t) count; }));
            EXPECT_EQ (watching.count (true), 0);
            // Accepted endpoints add no threads of their own: 200 clients and one server make 201.
            EXPECT_EQ (flood::threadsNamed ("Brevant socket"), count + 1) << "one for each client and one for the server";

            const auto start = juce::Time::getMillisecondCounterHiRes();
            for (int i = 0; i < count; ++i)
            {
                if (acceptedFirst)
                    watching.peers[(size_t) i]->endpoint->close();
                else
                    clients[(size_t) i]->close();
            }
            closingMs = juce::Time::getMillisecondCounterHiRes() - start;
        }
        // Ends the client threads as well, so that the count below can reach zero.
        clients.clear();
        std::cout << "[ figures  ] closing " << count << (acceptedFirst ? " accepted" : " client") << " endpoints: " << closingMs
                  << " ms" << std::endl;

        // An average of 10 ms for each of the 200 endpoints; waiting for readers that have seen no
        // end yet would add up far beyond it.
        EXPECT_LT (closingMs, 2000.0);
        // Stopping waits until each loop's thread function has returned; the system thread itself
        // (still listed by the process) is gone a moment later, on a loaded machine a long one.
        EXPECT_TRUE (test::waitUntil ([] { return flood::threadsNamed ("Brevant socket") == 0; }, 10000))
            << flood::threadNames().joinIntoString (", ");
    }
}

} // namespace mxo

/*
 * Covers the shared-memory link between a Fenlo and a Vorta, from the channel file through the
 * endpoints to two real processes. The Fenlo creates a file with a header and two rings, and a
 * Vorta claims it; each side then writes its own ring, heartbeat and closed flag and watches those
 * of the other. Most tests poll by hand with times around t0 and then drain the message queue,
 * because a poll only queues the callbacks. The tests with the poller thread or a second process
 * run the message loop until the expected event arrives.
 */
#include <mxo_core/support/BootClock.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Paths.h>
#include <mxo_core/support/ProcessInfo.h>
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/SharedMemoryEndpoint.h>
#include <mxo_core/transport/VortaServer.h>

#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{
// Failures print the texts, not the bytes of the array.
[[maybe_unused]] static void PrintTo (const StringArray& texts, std::ostream* out)
{
    *out << "{" << texts.joinIntoString (", ") << "}";
}
} // namespace juce

namespace mxo
{
namespace
{
    using Offset = SharedMemoryChannel::Offset;
    using Polling = SharedMemoryEndpoint::Polling;

    // Far enough from zero that t0 - 2000 is still a positive reading and that a written heartbeat
    // cannot be mistaken for the 0 of an unclaimed side.
    constexpr std::int64_t t0 = 5'000'000; // a boot-clock reading of the tests' own

    juce::String newId()
    {
        return *strictIdentity (newIdentity());
    }

    using test::drainMessageQueue;
    using test::message;
    using test::messageOfLength;

    // The channel file as another process maps it.
    struct Header
    {
        // The mapping is shared with the channel's own, so values the channel writes later can be
        // read through the same Header, and values set here reach the channel.
        explicit Header (const juce::File& file) : map (file, juce::MemoryMappedFile::readWrite) {}

        template <typename V>
        V get (std::size_t offset) const
        {
            // Copied byte by byte, so an offset needs no particular alignment for the type.
            V value;
            std::memcpy (&value, bytes() + offset, sizeof (value));
            return value;
        }

        template <typename V>
        void set (std::size_t offset, V value)
        {
            std::memcpy (bytes() + offset, &value, sizeof (value));
        }

        juce::String id (std::size_t offset) const
        {
            // Reads up to the first zero byte, so the header has to store its ids with a
            // terminator.
            return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes() + offset));
        }

        unsigned char* bytes() const { return static_cast<unsigned char*> (map.getData()); }

        juce::MemoryMappedFile map;
    };

    // A snapshot of the whole file, compared before and after an attach that must change nothing.
    juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    int modeOf (const juce::File& f)
    {
        // Zeroed first, so a file that cannot be examined gives mode 0 and fails the comparison.
        struct stat s {};
        ::stat (f.getFullPathName().toRawUTF8(), &s);
        return (int) (s.st_mode & 0777);
    }

    // Both sides of one channel in this process, with what each side's callbacks saw in order.
    struct Pair
    {
        // Polled by the caller, the clock is the test's own; by the poller, it is the boot clock.
        explicit Pair (Polling polling)
        {
            // Both sides start from the same reading, because attaching refuses a channel whose
            // heartbeat is 2000 ms or more away from the time it is given.
            const auto now = polling == Polling::byCaller ? t0 : bootClock::nowMs();
            auto fenloChannel = SharedMemoryChannel::create (vortaId, fenloId, now);
            EXPECT_NE (fenloChannel, nullptr);
            // Noted before the channel moves into its endpoint, since the Vorta attaches through
            // this path and tests open it later.
            file = fenloChannel->getFile();
            auto vortaChannel = SharedMemoryChannel::attach (file, vortaId, now);
            EXPECT_NE (vortaChannel, nullptr);

            fenlo = std::make_unique<SharedMemoryEndpoint> (std::move (fenloChannel), polling);
            vorta = std::make_unique<SharedMemoryEndpoint> (std::move (vortaChannel), polling);
            // The handlers are in place before the message loop next runs, so nothing queued by
            // then is missed.
            watch (*fenlo, atFenlo);
            watch (*vorta, atVorta);
        }

        static void watch (SharedMemoryEndpoint& e, juce::StringArray& events)
        {
            // Messages are noted by their type and a disconnection as "lost", both in one list, so
            // a test can check their order too. The handlers keep references into the Pair, which
            // therefore has to stay where it was built.
            e.onMessage = [&events] (const juce::var& m) { events.add (m["type"].toString()); };
            e.onDisconnected = [&events] { events.add ("lost"); };
        }

        SharedMemoryEndpoint& side (SharedMemoryChannel::Side s) { return s == SharedMemoryChannel::Side::fenlo ? *fenlo : *vorta; }
        juce::StringArray& eventsOf (SharedMemoryChannel::Side s) { return s == SharedMemoryChannel::Side::fenlo ? atFenlo : atVorta; }

        const juce::String vortaId = newId(), fenloId = newId();
        juce::File file;
        std::unique_ptr<SharedMemoryEndpoint> fenlo, vorta;
        juce::StringArray atFenlo, atVorta;
    };

    constexpr auto fenloSide = SharedMemoryChannel::Side::fenlo;
    constexpr auto vortaSide = SharedMemoryChannel::Side::vorta;
} // namespace

using SharedMemoryChannelFile = test::AppSupportTest;
using SharedMemoryTransport = test::AppSupportTest;

TEST_F (SharedMemoryChannelFile, CreatingWritesTheWholeHeaderAndOneVortaClaimsTheChannel)
{
    const auto vortaId = newId(), fenloId = newId();
    auto fenlo = SharedMemoryChannel::create (vortaId, fenloId, t0);
    ASSERT_NE (fenlo, nullptr);

    // Each Vorta has a directory of its own and each Fenlo one file in it, so a Vorta can find the
    // channels meant for it by looking in one place.
    const auto file = paths::sharedMemoryDir().getChildFile (vortaId).getChildFile (fenloId + ".ring");
    EXPECT_EQ (fenlo->getFile(), file);
    // One header of 0x1000 bytes and two rings of 0x40000 each make 0x81000.
    EXPECT_EQ (file.getSize(), 0x81000);
    // File and directory are open to their owner alone.
    EXPECT_EQ (modeOf (file), 0600);
    EXPECT_EQ (modeOf (file.getParentDirectory()), 0700);

    // Stays mapped to the end of the test, which lets the closed flag be read after the Vorta's
    // channel is gone.
    Header header (file);
    EXPECT_EQ (header.get<std::uint32_t> (Offset::magic), 0x4D584F53u);
    EXPECT_EQ (header.get<std::uint32_t> (Offset::version), 1u);
    EXPECT_EQ (header.get<std::uint32_t> (Offset::headerSize), 0x1000u);
    EXPECT_EQ (header.get<std::uint32_t> (Offset::ringSize), 0x40000u);
    EXPECT_EQ (header.get<std::int32_t> (Offset::fenloPid), process::currentId());
    // The Vorta's pid and heartbeat stay 0 until one claims the channel; its id is filled in from
    // the start, as it names who may.
    EXPECT_EQ (header.get<std::int32_t> (Offset::vortaPid), 0);
    EXPECT_EQ (header.get<std::uint32_t> (Offset::fenloClosed), 0u);
    EXPECT_EQ (header.get<std::uint32_t> (Offset::vortaClosed), 0u);
    EXPECT_EQ (header.get<std::int64_t> (Offset::fenloHeartbeat), t0);
    EXPECT_EQ (header.get<std::int64_t> (Offset::vortaHeartbeat), 0);
    EXPECT_EQ (header.id (Offset::fenloId), fenloId);
    EXPECT_EQ (header.id (Offset::vortaId), vortaId);
    // The first word of each control block holds the ring size. The other three start at 0, so
    // both rings begin empty.
    for (const auto control : { Offset::fenloToVortaControl, Offset::vortaToFenloControl })
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ (header.get<std::uint32_t> (control + 4 * i), i == 0 ? 0x40000u : 0u);
    EXPECT_FALSE (fenlo->isAttached());

    auto vorta = SharedMemoryChannel::attach (file, vortaId, t0 + 5);
    ASSERT_NE (vorta, nullptr);
    // Claiming writes the pid and a first heartbeat at the time given to attach, so the Fenlo has
    // something to measure from at once.
    EXPECT_EQ (header.get<std::int32_t> (Offset::vortaPid), process::currentId());
    EXPECT_EQ (header.get<std::int64_t> (Offset::vortaHeartbeat), t0 + 5);
    EXPECT_TRUE (fenlo->isAttached());

    // A second Vorta with the same identity finds the channel taken and changes nothing.
    const auto before = contentOf (file);
    // The second try comes from the same process with the same id, so a claim cannot be recognised
    // by comparing pids: a pid that is already set is enough to refuse.
    EXPECT_EQ (SharedMemoryChannel::attach (file, vortaId, t0 + 10), nullptr);
    EXPECT_EQ (contentOf (file), before);

    vorta.reset();
    // Leaving sets the flag in the file, which is how the other side learns of it.
    EXPECT_EQ (header.get<std::uint32_t> (Offset::vortaClosed), 1u);
    EXPECT_TRUE (file.existsAsFile()) << "only the Fenlo deletes a file whose Fenlo lives";
    fenlo.reset();
    EXPECT_FALSE (file.exists());
}

TEST_F (SharedMemoryChannelFile, AttachSkipsWhatIsNotAnOpenFreshChannelForThisVortaAndLeavesItUntouched)
{
    // Each row spoils one thing in a fresh channel or moves the time of attaching. The first four
    // leave the file alone and show that the limit of 2000 ms holds in both directions.
    struct Case
    {
        const char* what;
        std::function<void (Header&, const juce::File&)> change;
        std::int64_t now;
        bool attached;
    };
    const auto other = newId();
    const Case cases[] = {
        { "a heartbeat 1999 ms old", {}, t0 + 1999, true },
        { "a heartbeat 2000 ms old", {}, t0 + 2000, false },
        { "a heartbeat 1999 ms ahead", {}, t0 - 1999, true },
        { "a heartbeat 2000 ms ahead (another clock)", {}, t0 - 2000, false },
        { "another magic", [] (Header& h, auto&) { h.set<std::uint32_t> (Offset::magic, 0x4D584F54u); }, t0, false },
        { "version 2", [] (Header& h, auto&) { h.set<std::uint32_t> (Offset::version, 2u); }, t0, false },
        { "another header size", [] (Header& h, auto&) { h.set<std::uint32_t> (Offset::headerSize, 0x2000u); }, t0, false },
        { "another ring size", [] (Header& h, auto&) { h.set<std::uint32_t> (Offset::ringSize, 0x20000u); }, t0, false },
        { "meant for another Vorta",
          [&other] (Header& h, auto&) { other.copyToUTF8 (reinterpret_cast<char*> (h.bytes() + Offset::vortaId), 47); }, t0, false },
        { "closed by its Fenlo", [] (Header& h, auto&) { h.set<std::uint32_t> (Offset::fenloClosed, 1u); }, t0, false },
        { "claimed by another Vorta", [] (Header& h, auto&) { h.set<std::int32_t> (Offset::vortaPid, 4242); }, t0, false },
        { "one byte short", [] (Header&, const juce::File& f) { ::truncate (f.getFullPathName().toRawUTF8(), 0x81000 - 1); }, t0, false },
    };

    const auto vortaId = newId();
    // Each round creates its channel under a new Fenlo id, so the cases do not share a file.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto fenlo = SharedMemoryChannel::create (vortaId, newId(), t0);
        ASSERT_NE (fenlo, nullptr);
        const auto file = fenlo->getFile();
        {
            // The inner block ends this mapping before the file is read and attached, so the
            // change is complete by then.
            Header header (file);
            // The rows about time carry an empty function, and calling one would throw.
            if (c.change)
                c.change (header, file);
        }

        // Taken after the change, so a difference found later can only come from attach.
        const auto before = contentOf (file);
        const auto vorta = SharedMemoryChannel::attach (file, vortaId, c.now);
        EXPECT_EQ (vorta != nullptr, c.attached);
        if (! c.attached)
        {
            EXPECT_EQ (contentOf (file), before);
        }
    }

    // A missing file is an ordinary refusal and gives null, like a file that does not qualify.
    EXPECT_EQ (SharedMemoryChannel::attach (paths::sharedMemoryDir().getChildFile ("missing.ring"), vortaId, t0), nullptr);
    EXPECT_FALSE (paths::sharedMemoryDir().getChildFile ("missing.ring").exists()) << "attaching never creates a file";
    // An id that is really a path is refused, and no channel is created for it.
    EXPECT_EQ (SharedMemoryChannel::create ("../escape", newId(), t0), nullptr);
}

TEST_F (SharedMemoryChannelFile, DestroyingAChannelKeepsTheFileThatReplacedItsOwn)
{
    const auto vortaId = newId(), fenloId = newId();
    auto first = SharedMemoryChannel::create (vortaId, fenloId, t0);
    // The same two ids give the same path, so this file takes the place of the first, whose
    // channel still holds its own. The heartbeats t0 and t0 + 1 tell the two apart.
    auto second = SharedMemoryChannel::create (vortaId, fenloId, t0 + 1);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Deleting by path alone would remove the second channel's file here; the first has to notice
    // that the path now leads to another file.
    first.reset();
    ASSERT_TRUE (second->getFile().existsAsFile());
    EXPECT_EQ (Header (second->getFile()).get<std::int64_t> (Offset::fenloHeartbeat), t0 + 1);
    second.reset();
    EXPECT_FALSE (SharedMemoryChannel::fileFor (vortaId, fenloId).exists());
}

TEST_F (SharedMemoryTransport, MessagesTravelBothWaysUpToWhatARingHolds)
{
    Pair pair (Polling::byCaller);
    EXPECT_EQ (pair.fenlo->getKind(), TransportKind::sharedMemory);
    EXPECT_TRUE (pair.fenlo->isAttached());

    EXPECT_TRUE (pair.fenlo->send (message ("hello")));
    // With its 4-byte length, 262141 bytes would need 262145 in a ring of 262144. The refusal
    // leaves the ring empty, so the next message, one byte shorter, fills it exactly.
    EXPECT_FALSE (pair.vorta->send (messageOfLength (262'141)));
    EXPECT_TRUE (pair.vorta->send (messageOfLength (262'140)));
    // No byte is free now. The call returns false at once and the connection stays up.
    EXPECT_FALSE (pair.vorta->send (message ("full"))) << "a full ring drops the message";

    // Each poll takes what waits in the other side's ring and queues it; the handlers run in the
    // drain below. The full ring towards the Fenlo does not hold up "hello", which travels in the
    // other one.
    pair.vorta->poll (t0 + 1);
    pair.fenlo->poll (t0 + 1);
    drainMessageQueue();
    EXPECT_EQ (pair.atVorta, juce::StringArray ("hello"));
    EXPECT_EQ (pair.atFenlo, juce::StringArray ("pad"));

    juce::var received;
    // Replaces the handler that notes types, because this part looks at the content.
    pair.fenlo->onMessage = [&received] (const juce::var& m) { received = m; };
    // There is room again because the Fenlo's poll emptied the ring. The text has characters of
    // two and three bytes, so a length counted in characters would cut it short.
    EXPECT_TRUE (pair.vorta->send (message ("welcome", juce::String::fromUTF8 ("ünïcode ✓"))));
    pair.fenlo->poll (t0 + 2);
    drainMessageQueue();
    EXPECT_EQ (received["text"].toString(), juce::String::fromUTF8 ("ünïcode ✓"));
}

TEST_F (SharedMemoryTransport, APeerIsGoneWhenItsHeartbeatIsTwoSecondsOld)
{
    struct Case
    {
        SharedMemoryChannel::Side polled;
        std::int64_t age;
        bool gone;
    };
    const Case cases[] = {
        { fenloSide, 1999, false },
        { fenloSide, 2000, true },
        { vortaSide, 1999, false },
        { vortaSide, 2000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.polled == fenloSide ? "Fenlo polls at " : "Vorta polls at ") + juce::String (c.age));
        Pair pair (Polling::byCaller);
        // Only one side is polled, so the other's heartbeat stays at t0 and its age is exactly the
        // one in the case.
        pair.side (c.polled).poll (t0 + c.age);
        drainMessageQueue();
        EXPECT_EQ (pair.eventsOf (c.polled), c.gone ? juce::StringArray ("lost") : juce::StringArray());
        // The connection state follows the same limit as the report: still connected at 1999 ms,
        // not at 2000.
        EXPECT_EQ (pair.side (c.polled).isConnected(), ! c.gone);

        // Reported once: a later pass does nothing more.
        pair.side (c.polled).poll (t0 + 10'000);
        drainMessageQueue();
        // The sides that survived the first poll are reported lost now, at 10000 ms, and those
        // already lost get no second report, so each case ends with one event.
        EXPECT_EQ (pair.eventsOf (c.polled).size(), 1);
    }
}

TEST_F (SharedMemoryTransport, AChannelNoVortaClaimedNeverReportsItsPeerGone)
{
    const auto vortaId = newId();
    // Only the Fenlo's half is built, so the Vorta's pid and heartbeat in the file are still 0.
    SharedMemoryEndpoint fenlo (SharedMemoryChannel::create (vortaId, newId(), t0), Polling::byCaller);
    int lost = 0;
    fenlo.onDisconnected = [&lost] { ++lost; };

    EXPECT_TRUE (fenlo.send (message ("hello"))) << "it waits in the ring for the Vorta";
    // Over sixteen minutes pass on the test's clock. Measured against a heartbeat of 0 the peer
    // would look long dead, so the limit may count only after a Vorta has attached.
    fenlo.poll (t0 + 1'000'000);
    drainMessageQueue();
    EXPECT_EQ (lost, 0);
    EXPECT_FALSE (fenlo.isAttached());
    // Each poll also writes the side's own heartbeat, and this keeps the waiting channel fresh
    // enough to be claimed.
    EXPECT_EQ (Header (fenlo.getChannel().getFile()).get<std::int64_t> (Offset::fenloHeartbeat), t0 + 1'000'000);
}

TEST_F (SharedMemoryTransport, ClosingIsSeenByThePeerInOnePassAfterWhatWasSentBefore)
{
    for (const auto closer : { fenloSide, vortaSide })
    {
        SCOPED_TRACE (closer == fenloSide ? "the Fenlo closes" : "the Vorta closes");
        Pair pair (Polling::byCaller);
        const auto other = closer == fenloSide ? vortaSide : fenloSide;
        auto& closing = pair.side (closer);
        auto& peer = pair.side (other);

        EXPECT_TRUE (closing.send (message ("bye")));
        closing.close();
        // Closing twice has to be harmless: the peer still gets a single "lost" below.
        closing.close();
        // A closed endpoint refuses to send straight away, without waiting for a poll.
        EXPECT_FALSE (closing.send (message ("late")));
        EXPECT_FALSE (closing.isConnected());

        // The pass reads the ring as well as the closed flag, and "bye" has to be queued ahead of
        // the report, or the last message would be lost or arrive after "lost".
        peer.poll (t0 + 1); // one pass, far inside the heartbeat limit
        // Already refused before the queue is drained: the poll itself marks the peer as gone, not
        // the callback that follows.
        EXPECT_FALSE (peer.send (message ("answer")));
        // The side that closed gets no report of its own closing, even when it is polled again.
        closing.poll (t0 + 1);
        drainMessageQueue();
        EXPECT_EQ (pair.eventsOf (other), juce::StringArray ({ "bye", "lost" }));
        EXPECT_EQ (pair.eventsOf (closer), juce::StringArray());
    }
}

TEST_F (SharedMemoryTransport, NothingReachesAnEndpointAfterItsCloseOrDestruction)
{
    // A disconnection report queued before close is not delivered after it.
    {
        Pair pair (Polling::byCaller);
        pair.vorta->close();
        // Queues the report of the lost peer without delivering it, so the close on the next line
        // comes between the two.
        pair.fenlo->poll (t0 + 1);
        pair.fenlo->close();
        drainMessageQueue();
        EXPECT_EQ (pair.atFenlo, juce::StringArray());
    }

    // A message queued for an endpoint destroyed before the queue reaches it is dropped.
    {
        Pair pair (Polling::byCaller);
        EXPECT_TRUE (pair.fenlo->send (message ("state")));
        pair.vorta->poll (t0 + 1);
        // The message is already in the queue but its receiver is gone, so the delivery has to
        // find that out without touching the endpoint.
        pair.vorta.reset();
        drainMessageQueue();
        EXPECT_EQ (pair.atVorta, juce::StringArray());
    }
}

TEST_F (SharedMemoryTransport, ThePollerThreadCarriesMessagesAndReportsAClosedPeer)
{
    Pair pair (Polling::byPoller);
    EXPECT_TRUE (pair.fenlo->send (message ("hello")));
    // Nobody calls poll in this test; a message arrives only if the poller's own thread passes
    // over the channel.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return pair.atVorta.size() == 1; }));
    EXPECT_TRUE (pair.vorta->send (message ("welcome")));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return pair.atFenlo.size() == 1; }));

    // The poller's heartbeats are boot-clock readings, fresh for a Vorta that attaches now.
    auto late = SharedMemoryChannel::create (pair.vortaId, newId(), 0);
    ASSERT_NE (late, nullptr);
    // Given no polling mode, and still its heartbeat moves on from the 0 it was created with, so
    // the default is the poller.
    SharedMemoryEndpoint lateFenlo (std::move (late));
    const auto lateFile = lateFenlo.getChannel().getFile();
    // Wait for the poller's first pass here, since attaching too early would meet the heartbeat of
    // 0.
    ASSERT_TRUE (test::runMessageLoopUntil (
        [&] { return Header (lateFile).get<std::int64_t> (Offset::fenloHeartbeat) != 0; }));
    // Accepted only if the heartbeat lies within 2000 ms of the boot clock, so a poller writing
    // another clock's time would fail here.
    EXPECT_NE (SharedMemoryChannel::attach (lateFile, pair.vortaId, bootClock::nowMs()), nullptr);

    pair.fenlo->close();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return pair.atVorta.size() == 2; }));
    EXPECT_EQ (pair.atVorta[1], "lost");
    // The closing side has seen the answer and nothing else, so its own close is not reported to
    // it by the poller either.
    EXPECT_EQ (pair.atFenlo.joinIntoString (","), "welcome");
}

TEST_F (SharedMemoryTransport, ThePollerAsleepWithEveryChannelClosedWakesForANewOne)
{
    Pair closed (Polling::byPoller);
    // Closing one end is enough to finish both: the Vorta stops at once, and the Fenlo when the
    // poller finds the flag.
    closed.vorta->close();
    // The pass that reports the closed peer leaves no channel open: the poller sleeps after it.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return closed.atFenlo.size() == 1; }));
    EXPECT_EQ (closed.atFenlo[0], "lost");

    // The first pair stays alive but closed, so only the arrival of these endpoints can set the
    // poller going again. If adding a channel did not wake it, the waits below would run out.
    Pair opened (Polling::byPoller);
    EXPECT_TRUE (opened.fenlo->send (message ("hello")));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return opened.atVorta.size() == 1; }));
    EXPECT_TRUE (opened.vorta->send (message ("welcome")));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return opened.atFenlo.size() == 1; }));
    EXPECT_EQ (opened.atVorta[0], "hello");
    EXPECT_EQ (opened.atFenlo[0], "welcome");
    EXPECT_NE (Header (opened.file).get<std::int64_t> (Offset::fenloHeartbeat), 0);
    EXPECT_NE (Header (opened.file).get<std::int64_t> (Offset::vortaHeartbeat), 0);
}

} // namespace mxo

namespace mxo
{

TEST_F (SharedMemoryTransport, TwoProcessesTalkThroughTheVortaServer)
{
    VortaServer server (newId(), "Host");
    SharedMemoryEndpoint* accepted = nullptr;
    juce::Array<juce::var> received;
    // Set before start, so an endpoint found right after the start is not missed. The message
    // handler is attached inside the callback for the same reason.
    server.onNewEndpoint = [&] (Endpoint& e) {
        accepted = dynamic_cast<SharedMemoryEndpoint*> (&e);
        e.onMessage = [&received] (const juce::var& m) { received.add (m); };
    };
    // An empty text means success; the server must be running before the peer starts, as the peer
    // looks for it once among the live announcements and exits with 1 if it is not there.
    ASSERT_EQ (server.start(), juce::String());

    const auto fenloId = newId();
    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (juce::StringArray { MXO_SHM_PEER, server.vortaId, fenloId }));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return accepted != nullptr; }, 10000));
    // Another pid shows that the channel was created by the child and not by this process.
    EXPECT_NE (accepted->getChannel().getFenloPid(), process::currentId());

    // The peer returns the same text in a message of type "echo", so the reply proves that both
    // rings work between the processes.
    EXPECT_TRUE (accepted->send (message ("ping", "across")));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return received.size() == 1; }, 10000));
    EXPECT_EQ (received[0]["type"].toString(), "echo");
    EXPECT_EQ (received[0]["text"].toString(), "across");

    // The Fenlo sees the closed flag, ends, and its channel takes the file with it.
    const auto file = accepted->getChannel().getFile();
    // The path was copied first because the endpoint must not be used after its release.
    server.release (*accepted);
    EXPECT_TRUE (peer.waitForProcessToFinish (10000));
    // The peer returns 0 only if it saw the channel close; giving up after its own 30 seconds
    // would return 3.
    EXPECT_EQ (peer.getExitCode(), 0u);
    EXPECT_FALSE (file.exists());
}

TEST_F (SharedMemoryTransport, AKilledFenloFallsSilentAndItsFileGoesWhenTheVortaReleasesIt)
{
    VortaServer server (newId(), "Host");
    SharedMemoryEndpoint* accepted = nullptr;
    int lost = 0;
    server.onNewEndpoint = [&] (Endpoint& e) {
        accepted = dynamic_cast<SharedMemoryEndpoint*> (&e);
        // Only the loss matters here, and counting it rather than setting a flag lets the wait
        // below ask for exactly one.
        e.onDisconnected = [&lost] { ++lost; };
    };
    ASSERT_EQ (server.start(), juce::String());

    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (juce::StringArray { MXO_SHM_PEER, server.vortaId, newId() }));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return accepted != nullptr; }, 10000));
    const auto file = accepted->getChannel().getFile();

    // A killed process sets no closed flag and deletes no file, so the silent heartbeat is the
    // only sign left to the Vorta.
    ASSERT_TRUE (peer.kill());
    EXPECT_TRUE (peer.waitForProcessToFinish (10000)); // reaped: its pid names no process now
    // The report is due about two seconds after the last heartbeat, well within the ten allowed.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return lost == 1; }, 10000)) << "the heartbeat stops";
    // Noticing the loss does not delete anything; the file stays while the server still holds the
    // endpoint.
    EXPECT_TRUE (file.existsAsFile());

    // Normally the Vorta leaves the file to its Fenlo. Here the Fenlo's pid names no running
    // process, so the Vorta's side removes the file, which would otherwise stay behind.
    server.release (*accepted);
    EXPECT_FALSE (file.exists());
}

} // namespace mxo

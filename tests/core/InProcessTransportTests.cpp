#include <mxo_core/support/Identity.h>
#include <mxo_core/transport/InProcessEndpoint.h>
#include <mxo_core/support/ProcessInfo.h>
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/VortaServer.h>

#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <ostream>
#include <thread>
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
    using test::drainMessageQueue;
    using test::message;
    using test::messageOfLength;

    void watch (Endpoint& e, juce::StringArray& events)
    {
        e.onMessage = [&events] (const juce::var& m) { events.add (m["type"].toString()); };
        e.onDisconnected = [&events] { events.add ("lost"); };
    }

    // A started Vorta server and the Fenlo side of one in-process connection to it.
    struct Connection
    {
        Connection()
        {
            server->onNewEndpoint = [this] (Endpoint& e) {
                vorta = &e;
                watch (e, atVorta);
            };
            EXPECT_EQ (server->start(), juce::String());
            fenlo = InProcessEndpoint::connectTo (server->getAnnouncement());
            EXPECT_NE (fenlo, nullptr);
            if (fenlo != nullptr)
                watch (*fenlo, atFenlo);
        }

        std::unique_ptr<VortaServer> server = std::make_unique<VortaServer> (*strictIdentity (newIdentity()), "Host");
        std::unique_ptr<InProcessEndpoint> fenlo;
        Endpoint* vorta = nullptr;
        juce::StringArray atFenlo, atVorta;
    };
} // namespace

using InProcessTransport = test::AppSupportTest;

TEST_F (InProcessTransport, OnlyThisProcesssOwnAnnouncementOfAValidPortIsFollowed)
{
    VortaServer server (*strictIdentity (newIdentity()), "Host");
    int handedOver = 0;
    server.onNewEndpoint = [&handedOver] (Endpoint&) { ++handedOver; };
    ASSERT_EQ (server.start(), juce::String());
    const auto own = server.getAnnouncement();
    ASSERT_TRUE (own.inProcessApi.isNotEmpty());
    ASSERT_NE (own.processStartToken, 0);

    const auto address = (std::uint64_t) own.inProcessApi.getHexValue64();
    struct Case
    {
        const char* what;
        std::function<void (VortaAnnouncement&)> change;
        bool connects;
    };
    const Case cases[] = {
        { "the announcement as published", {}, true },
        { "a start token of 0", [] (auto& a) { a.processStartToken = 0; }, false },
        { "another process start", [] (auto& a) { a.processStartToken -= 60'000'000; }, false },
        { "another process id", [] (auto& a) { a.pid = (std::int32_t) ::getppid(); }, false },
        { "no address", [] (auto& a) { a.inProcessApi = {}; }, false },
        { "address 0", [] (auto& a) { a.inProcessApi = "0"; }, false },
        { "a prefix", [] (auto& a) { a.inProcessApi = "0x" + a.inProcessApi; }, false },
        { "upper-case digits", [] (auto& a) { a.inProcessApi = a.inProcessApi.toUpperCase() + "A"; }, false },
        { "more than 16 digits", [] (auto& a) { a.inProcessApi = "1" + a.inProcessApi.paddedLeft ('0', 16); }, false },
        { "a misaligned address", [address] (auto& a) { a.inProcessApi = juce::String::toHexString ((juce::int64) (address + 4)); }, false },
        { "another Vorta's id at a valid port", [] (auto& a) { a.vortaId = *strictIdentity (newIdentity()); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto announcement = own;
        if (c.change)
            c.change (announcement);
        const auto before = handedOver;
        const auto endpoint = InProcessEndpoint::connectTo (announcement);
        EXPECT_EQ (endpoint != nullptr, c.connects);
        EXPECT_EQ (handedOver - before, c.connects ? 1 : 0);
    }

    // A table of another version (version 1 ends before the id) is not taken for a port.
    auto* port = reinterpret_cast<InProcessVortaPort*> ((std::uintptr_t) address);
    port->version = 1;
    EXPECT_EQ (InProcessEndpoint::connectTo (own), nullptr);
    port->version = InProcessVortaPort::currentVersion;
    EXPECT_NE (InProcessEndpoint::connectTo (own), nullptr);
}

TEST_F (InProcessTransport, ATornDownPortIsRefusedAndItsMemoryServesOnlyItsNextOwner)
{
    auto first = std::make_unique<VortaServer> (*strictIdentity (newIdentity()), "Host");
    ASSERT_EQ (first->start(), juce::String());
    const auto stale = first->getAnnouncement();
    first.reset(); // magic 0; the memory stays readable

    EXPECT_EQ (InProcessEndpoint::connectTo (stale), nullptr);

    // The next server of this process may take the same memory; the stale announcement still
    // names the old id, so it never reaches the new Vorta.
    VortaServer second (*strictIdentity (newIdentity()), "Host");
    int handedOver = 0;
    second.onNewEndpoint = [&handedOver] (Endpoint&) { ++handedOver; };
    ASSERT_EQ (second.start(), juce::String());
    EXPECT_EQ (InProcessEndpoint::connectTo (stale), nullptr);
    EXPECT_NE (InProcessEndpoint::connectTo (second.getAnnouncement()), nullptr);
    EXPECT_EQ (handedOver, 1);
}

TEST_F (InProcessTransport, MessagesTravelBothWaysUpToTheSizeLimit)
{
    Connection c;
    ASSERT_NE (c.vorta, nullptr);
    EXPECT_EQ (c.fenlo->getKind(), TransportKind::inProcess);
    EXPECT_EQ (c.vorta->getKind(), TransportKind::inProcess);

    EXPECT_TRUE (c.fenlo->send (message ("hello")));
    EXPECT_TRUE (c.fenlo->send (messageOfLength (262'144)));
    EXPECT_FALSE (c.fenlo->send (messageOfLength (262'145)));
    EXPECT_TRUE (c.vorta->send (message ("welcome")));
    EXPECT_EQ (c.atVorta, juce::StringArray()) << "delivery waits for the message loop";

    drainMessageQueue();
    EXPECT_EQ (c.atVorta, juce::StringArray ({ "hello", "pad" }));
    EXPECT_EQ (c.atFenlo, juce::StringArray ("welcome"));
}

TEST_F (InProcessTransport, ClosingTellsOnlyThePeerLaterAfterWhatWasSentBefore)
{
    Connection c;
    EXPECT_TRUE (c.fenlo->send (message ("bye")));
    c.fenlo->close();
    c.fenlo->close();
    EXPECT_FALSE (c.fenlo->send (message ("late")));
    EXPECT_FALSE (c.vorta->isConnected());
    EXPECT_FALSE (c.vorta->send (message ("answer"))) << "the departing peer is not called again";
    EXPECT_EQ (c.atVorta, juce::StringArray());

    drainMessageQueue();
    EXPECT_EQ (c.atVorta, juce::StringArray ({ "bye", "lost" }));
    EXPECT_EQ (c.atFenlo, juce::StringArray());
}

TEST_F (InProcessTransport, AMessageForAnEndpointDestroyedBeforeDeliveryIsDropped)
{
    Connection c;
    EXPECT_TRUE (c.vorta->send (message ("apply")));
    c.fenlo.reset();
    drainMessageQueue();
    EXPECT_EQ (c.atFenlo, juce::StringArray());
    EXPECT_EQ (c.atVorta, juce::StringArray ("lost"));

    // The Vorta side likewise, through the server's release and its next tick.
    Connection d;
    EXPECT_TRUE (d.fenlo->send (message ("state")));
    d.server->release (*d.vorta);
    d.server->tick();
    drainMessageQueue();
    EXPECT_EQ (d.atVorta, juce::StringArray());
    EXPECT_EQ (d.atFenlo, juce::StringArray ("lost"));
}

TEST_F (InProcessTransport, TearingTheServerDownDisconnectsItsFenlosAndRetiresThePort)
{
    Connection c;
    const auto announcement = c.server->getAnnouncement();
    c.server.reset();
    EXPECT_FALSE (c.fenlo->isConnected());
    EXPECT_FALSE (c.fenlo->send (message ("state")));
    drainMessageQueue();
    EXPECT_EQ (c.atFenlo, juce::StringArray ("lost"));
    EXPECT_EQ (InProcessEndpoint::connectTo (announcement), nullptr);
}

// A Fenlo of another bundle image calls the Vorta's port and sink from its own message thread,
// while the Vorta's runs on: connecting, a stream of sends and leaving overlap with the Vorta
// taking the endpoint, answering, and going (or releasing the endpoint) at the same time.
TEST_F (InProcessTransport, AFenloOnAnotherThreadConnectsSendsAndLeavesWhileTheVortaGoes)
{
    for (int round = 0; round < 24; ++round)
    {
        SCOPED_TRACE (round);
        auto server = std::make_unique<VortaServer> (*strictIdentity (newIdentity()), "Host");
        ASSERT_EQ (server->start(), juce::String());
        std::atomic<int> received { 0 };
        Endpoint* adopted = nullptr;
        server->onNewEndpoint = [&] (Endpoint& e) {
            adopted = &e;
            e.onMessage = [&received, &e] (const juce::var&) {
                received.fetch_add (1);
                e.send (message ("answer"));
            };
        };
        const auto announcement = server->getAnnouncement();

        std::atomic<bool> stop { false }, connected { false };
        std::unique_ptr<InProcessEndpoint> fenlo;
        std::thread fenloThread ([&] {
            fenlo = InProcessEndpoint::connectTo (announcement);
            connected = fenlo != nullptr;
            for (int sent = 0; fenlo != nullptr && ! stop && sent < 2000 && fenlo->send (message ("state")); ++sent)
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            if (fenlo != nullptr && round % 3 == 0)
                fenlo->close(); // leaving at the same time as the Vorta
        });

        test::runMessageLoopUntil ([&] { return received.load() > 20; }, 5000);
        if (round % 2 == 0)
            server.reset(); // the Vorta goes while the Fenlo sends
        else if (adopted != nullptr)
            server->release (*adopted);
        stop = true;
        fenloThread.join();
        EXPECT_TRUE (connected.load());
        drainMessageQueue();
        fenlo.reset();
        server.reset();
        drainMessageQueue();
    }
}

TEST_F (InProcessTransport, TheConnectFunctionRefusesMissingPiecesAndLeavesTheSinkAlone)
{
    InProcessVortaPort::Handler empty;
    InProcessEndpoint fenlo;
    const auto fenloSink = fenlo.sink();
    const MxoInProcessSink untouched { &fenlo, nullptr, nullptr };
    const auto id = *strictIdentity (newIdentity());

    auto out = untouched;
    auto* emptyPort = InProcessVortaPort::acquire (id, &empty);
    EXPECT_EQ (InProcessVortaPort::connectThunk (emptyPort->context, &fenloSink, &out), 0);
    EXPECT_EQ (std::memcmp (&out, &untouched, sizeof (out)), 0);
    InProcessVortaPort::retire (emptyPort);

    int calls = 0;
    InProcessVortaPort::Handler handler = [&calls] (std::unique_ptr<InProcessEndpoint>) { ++calls; };
    auto* port = InProcessVortaPort::acquire (id, &handler);
    const MxoInProcessSink noFunctions { &fenlo, nullptr, nullptr };
    EXPECT_EQ (InProcessVortaPort::connectThunk (nullptr, &fenloSink, &out), 0);
    EXPECT_EQ (InProcessVortaPort::connectThunk (port->context, nullptr, &out), 0);
    EXPECT_EQ (InProcessVortaPort::connectThunk (port->context, &fenloSink, nullptr), 0);
    EXPECT_EQ (InProcessVortaPort::connectThunk (port->context, &noFunctions, &out), 0);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (std::memcmp (&out, &untouched, sizeof (out)), 0);

    // A port retired meanwhile takes no connection through a context read before.
    const auto stale = port->context;
    InProcessVortaPort::retire (port);
    EXPECT_EQ (InProcessVortaPort::connectThunk (stale, &fenloSink, &out), 0);
    EXPECT_EQ (calls, 0);
}

} // namespace mxo

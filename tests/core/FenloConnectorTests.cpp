/*
 * Runs FenloConnector and FenloHost against a FakeVorta to check discovery, the choice of
 * transport, the hello and welcome exchange, and changes of identity. The connector tests set the
 * clock and call tick themselves, and run the message loop so that deliveries arrive; the host
 * tests just run the loop. Vortas are found through published announcements, so tests delete or
 * republish these to pose as another process or another port. Callbacks add to counters, which are
 * compared with the messages the fake received.
 */
#include <mxo_core/vorta_link/FenloConnector.h>
#include <mxo_core/vorta_link/FenloHost.h>
#include <mxo_core/support/Identity.h>
#include <mxo_core/support/ProcessInfo.h>
#include <mxo_core/protocol/Protocol.h>
#include <mxo_core/transport/VortaServer.h>
#include <mxo_dsp/ChainSettingsJson.h>

#include "CapturedLog.h"
#include "FakeVorta.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; posix_spawnp needs it to pass the
// environment on.
extern char** environ;

namespace mxo
{
namespace test
{
    /** Runs a connector on the test's clock, one tick at a time. */
    struct FenloConnectorSteps
    {
        static void setClock (FenloConnector& c, std::function<std::uint32_t()> clock) { c.clock = std::move (clock); }
        static void tick (FenloConnector& c) { c.tick(); }
    };
} // namespace test

namespace
{
    using test::runMessageLoopFor;
    using test::runMessageLoopUntil;
    using test::FakeVorta;
    using test::FenloConnectorSteps;

    /** A real process that lives while the test needs an announcement of "another process". */
    struct OtherProcess
    {
        // Spawns a sleep of 30 seconds and waits until its start token can be read. Without the
        // wait, announce could publish a token of 0, which does not tell one process from another.
        OtherProcess()
        {
            char* const argv[] = { const_cast<char*> ("sleep"), const_cast<char*> ("30"), nullptr };
            EXPECT_EQ (posix_spawnp (&pid, "sleep", nullptr, nullptr, argv, environ), 0);
            EXPECT_TRUE (runMessageLoopUntil ([this] { return process::startToken (pid) != 0; })); // once the child runs
        }

        // Ends the child before its sleep is over and reaps it, so no zombie is left for the rest
        // of the test run.
        ~OtherProcess()
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }

        /** Announces a Vorta "in this process" that is served by `server`'s socket. */
        VortaAnnouncement announce (const FakeVorta& vorta, std::int64_t startedAt) const
        {
            // Keeps the server's id, secret and socket port and changes just the process and the
            // start time. The fake can still be reached by socket, but it now looks like a Vorta
            // that runs elsewhere.
            auto a = vorta.server.getAnnouncement();
            a.pid = pid;
            a.processStartToken = process::startToken (pid);
            a.startedAtMs = startedAt;
            // publish returns an error text, which is empty on success.
            EXPECT_TRUE (vortaDirectory::publish (a).isEmpty());
            return a;
        }

        pid_t pid = -1;
    };

    /** A TCP socket in a child process, on an address of the test's choice, listening or only
        bound, as another user when asked: a port that an announcement may name but that is no
        Vorta's. The child tells whether anyone connected. */
    struct ForeignPort
    {
        // Forks a child that binds the socket and sends its port number back through one pipe. The
        // child then waits for a connection or for the control pipe to close, and reports which it
        // was through another pipe. The constructor blocks on the first pipe, so the port is known
        // when it returns.
        ForeignPort (const char* address, bool listening, std::optional<uid_t> user)
        {
            int portPipe[2], resultPipe[2];
            EXPECT_EQ (::pipe (portPipe), 0);
            EXPECT_EQ (::pipe (resultPipe), 0);
            EXPECT_EQ (::pipe (control), 0);
            pid = ::fork();
            if (pid == 0)
            {
                // Only system calls from here on: this is a copy of a threaded process.
                if (user.has_value() && ::setuid (*user) != 0)
                    ::_exit (2);
                const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
                // The port stays 0, so the system picks a free one, and getsockname then tells
                // which it was.
                sockaddr_in a {};
                a.sin_family = AF_INET;
                ::inet_pton (AF_INET, address, &a.sin_addr);
                socklen_t size = sizeof (a);
                // A child that fails here exits without writing. Its end of the pipe closes with
                // it, so the parent's read comes up short and the expectation there fails instead
                // of hanging.
                if (fd < 0 || ::bind (fd, (sockaddr*) &a, sizeof (a)) != 0 || (listening && ::listen (fd, 4) != 0)
                    || ::getsockname (fd, (sockaddr*) &a, &size) != 0)
                    ::_exit (3);
                const int bound = ntohs (a.sin_port);
                [[maybe_unused]] auto written = ::write (portPipe[1], &bound, sizeof (bound));
                // Until a connection arrives or the test closes the control pipe.
                ::close (control[1]);
                // A closed control pipe wakes the poll with a hang-up, which is reported without
                // being asked for. That works only because the child has closed its own copy of
                // the write end. A socket that is merely bound cannot receive a connection, so the
                // count of 1 leaves it out of the wait.
                pollfd waits[] = { { control[0], POLLIN, 0 }, { fd, POLLIN, 0 } };
                ::poll (waits, listening ? 2 : 1, -1);
                // A waiting connection makes a listening socket readable without being accepted.
                // It counts as reached even when the control pipe has closed as well.
                const char result = listening && (waits[1].revents & POLLIN) != 0 ? 'C' : 'N';
                written = ::write (resultPipe[1], &result, 1);
                ::_exit (0);
            }
            ::close (portPipe[1]);
            ::close (resultPipe[1]);
            ::close (control[0]);
            results = resultPipe[0];
            EXPECT_EQ (::read (portPipe[0], &port, sizeof (port)), (ssize_t) sizeof (port));
            ::close (portPipe[0]);
        }

        ~ForeignPort()
        {
            ::close (control[1]);
            ::close (results);
            ::kill (pid, SIGKILL);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }

        /** Ends the wait: whether a connection arrived before. */
        bool wasReached()
        {
            ::close (control[1]);
            // The destructor closes this end again. With -1 that call fails and changes nothing;
            // with the old number it could close a descriptor that has been reused since.
            control[1] = -1;
            char result = 0;
            EXPECT_EQ (::read (results, &result, 1), 1);
            return result == 'C';
        }

        pid_t pid = -1;
        int port = 0;
        int control[2] { -1, -1 };
        int results = -1;
    };

    // In order of preference; makeConnector uses it unless a test gives another.
    const std::vector<TransportKind> allTransports { TransportKind::inProcess, TransportKind::sharedMemory,
                                                     TransportKind::socket };

    class FenloConnectorTest : public test::AppSupportTest
    {
    protected:
        // Returns a connector that is not started, reads the fixture's clock and adds to the
        // fixture's counters. The callbacks capture the fixture, so the connector must not outlive
        // it. Connectors made in the same test share the counters.
        std::unique_ptr<FenloConnector> makeConnector (std::vector<TransportKind> order = allTransports)
        {
            auto c = std::make_unique<FenloConnector> (newIdentity(), std::move (order));
            FenloConnectorSteps::setClock (*c, [this] { return nowMs; });
            c->onConnected = [this] { ++connectedCalls; };
            c->onDisconnected = [this] { ++disconnectedCalls; };
            c->onStateChanged = [this] { ++stateChanges; };
            return c;
        }

        /** Steps the injected clock and ticks, letting socket deliveries arrive in between. */
        void advance (FenloConnector& c, std::uint32_t ms, std::uint32_t step = 100)
        {
            // With the default step, 3000 ms make 30 ticks. Each tick gives the loop 5 ms of real
            // time, so that wait takes about 150 ms to run.
            for (std::uint32_t t = 0; t < ms; t += step)
            {
                nowMs += step;
                FenloConnectorSteps::tick (c);
                runMessageLoopFor (5);
            }
        }

        // Ticks on each turn of the loop until the connector is connected. The injected clock
        // stands still meanwhile, so a wait measured on it cannot run out here.
        bool connect (FenloConnector& c)
        {
            c.start();
            return runMessageLoopUntil ([&] { FenloConnectorSteps::tick (c); return c.getState() == FenloConnector::State::Connected; });
        }

        // The 32-bit count returns to zero after 4096 ms. Unsigned subtraction still gives the
        // right time across that point: from 0xfffffff0 to 0x10 is 32 ms.
        std::uint32_t nowMs = 0xfffff000u; // near the wrap, so every elapsed time crosses it
        int connectedCalls = 0;
        int disconnectedCalls = 0;
        int stateChanges = 0;
    };

    // Follows one whole connection. The connector starts unbound, finds the single announced
    // Vorta, says hello and takes the binding and the host name from the exchange. The provider
    // fills in the names, kind, role and version; the ids and the transport seen in the parsed
    // hello are not its work.
    TEST_F (FenloConnectorTest, ConnectsOverTheSocketSaysHelloWithItsIdentityAndBindsToTheVorta)
    {
        FakeVorta vorta;
        auto c = makeConnector();
        c->helloProvider = [] {
            protocol::Hello h;
            h.kind = protocol::pluginKind::instrument;
            h.trackName = "Bass";
            h.label = "DI";
            h.role = "bass";
            h.pluginVersion = "0.9.0";
            return h;
        };

        ASSERT_TRUE (connect (*c));
        EXPECT_EQ (connectedCalls, 1);
        EXPECT_EQ (c->getBoundVortaId(), vorta.server.vortaId);
        EXPECT_EQ (c->getVortaHostName(), "TestHost");
        EXPECT_EQ (c->getEndpoint()->getKind(), TransportKind::inProcess); // the first of the default order

        ASSERT_EQ (vorta.received.size(), 1);
        const auto hello = vorta.received[0];
        protocol::Hello parsed;
        ASSERT_TRUE (protocol::parseHello (hello, parsed).wasOk());
        EXPECT_EQ (parsed.fenloId, c->getFenloId());
        EXPECT_EQ (parsed.vortaId, vorta.server.vortaId);
        EXPECT_EQ (parsed.kind, protocol::pluginKind::instrument);
        EXPECT_EQ (parsed.trackName, "Bass");
        EXPECT_EQ (parsed.pid, process::currentId());
        EXPECT_EQ (parsed.transport, TransportKind::inProcess);
        EXPECT_EQ (hello["secret"].toString(), vorta.server.getAnnouncement().secret);

        // Messages now reach the owner; a second, matching welcome reports connected again.
        juce::Array<juce::var> forwarded;
        c->onMessage = [&] (const juce::var& m) { forwarded.add (m); };
        vorta.sendToAll (protocol::withType ("requestAnalysis"));
        vorta.sendToAll (vorta.welcome());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return connectedCalls == 2; }));
        // The connector handles the second welcome itself, so just the request reaches onMessage.
        // As the welcome was sent last, the second connected call shows that the request has been
        // through too.
        ASSERT_EQ (forwarded.size(), 1);
        EXPECT_EQ (forwarded[0]["type"].toString(), "requestAnalysis");
    }

    // The fake offers all three transports, so the first in each row's order must win. Both ends
    // are checked: the kind of endpoint the connector holds and the transport its hello names.
    TEST_F (FenloConnectorTest, ReachesConnectedOverEachTransportInTheConfiguredOrder)
    {
        const struct
        {
            std::vector<TransportKind> order;
            TransportKind expected;
        } cases[] = {
            { { TransportKind::socket }, TransportKind::socket },
            { { TransportKind::sharedMemory }, TransportKind::sharedMemory },
            { { TransportKind::inProcess }, TransportKind::inProcess },
            { { TransportKind::socket, TransportKind::inProcess }, TransportKind::socket },
            { { TransportKind::sharedMemory, TransportKind::socket, TransportKind::inProcess }, TransportKind::sharedMemory },
        };
        for (const auto& testCase : cases)
        {
            SCOPED_TRACE (toString (testCase.expected));
            // Made anew for each row and destroyed at its end, so one Vorta is announced at a
            // time. With two in this process the connector would stop and ask for a choice.
            FakeVorta vorta;
            auto c = makeConnector (testCase.order);
            ASSERT_TRUE (connect (*c));
            EXPECT_EQ (c->getEndpoint()->getKind(), testCase.expected);
            EXPECT_EQ (vorta.received[0]["transport"].toString(), toString (testCase.expected));
        }
    }

    // Sends the same spectrum twice per transport, once encoded beforehand and once as a value,
    // and expects the receiver to see no difference between the two.
    TEST_F (FenloConnectorTest, AnEncodedMessageArrivesOverEachTransportAsTheMessageItself)
    {
        const auto message = protocol::makeSpectrum ({ -120.0f, -12.5f, 0.0f });
        const auto encoded = protocol::encode (message);
        ASSERT_TRUE (encoded.has_value());

        for (const auto kind : allTransports)
        {
            SCOPED_TRACE (toString (kind));
            FakeVorta vorta;
            auto c = makeConnector ({ kind });
            EXPECT_FALSE (c->sendEncoded (*encoded)); // not connected yet
            ASSERT_TRUE (connect (*c));
            ASSERT_TRUE (c->sendEncoded (*encoded));
            ASSERT_TRUE (c->send (message));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.ofType ("spectrum").size() == 2; }));
            const auto received = vorta.ofType ("spectrum");
            // Two vars that hold objects are equal only when they share the same object, so the
            // messages are compared as JSON text.
            EXPECT_EQ (juce::JSON::toString (received[0], true), juce::JSON::toString (message, true));
            EXPECT_EQ (juce::JSON::toString (received[1], true), juce::JSON::toString (received[0], true));
        }

        FenloHost host (protocol::PluginKind::audio);
        EXPECT_FALSE (host.sendEncoded (std::nullopt));
        EXPECT_FALSE (host.sendEncoded (encoded)); // not running
    }

    // Takes the transports away one by one. An announcement that names another process rules out
    // the in-process port, which leaves shared memory; clearing its flag as well leaves the
    // socket.
    TEST_F (FenloConnectorTest, FallsThroughToTheNextTransportWhenOneIsUnavailable)
    {
        OtherProcess other;
        FakeVorta vorta;
        // The same Vorta announced as another process's: its in-process port is out of reach.
        vortaDirectory::fileFor (vorta.server.vortaId).deleteFile();
        auto announced = other.announce (vorta, juce::Time::currentTimeMillis());
        ASSERT_TRUE (announced.sharedMemory);

        auto c = makeConnector();
        ASSERT_TRUE (connect (*c));
        EXPECT_EQ (c->getEndpoint()->getKind(), TransportKind::sharedMemory);

        // Without shared memory as well, the socket is left.
        c->stop();
        announced.sharedMemory = false;
        ASSERT_TRUE (vortaDirectory::publish (announced).isEmpty());
        auto d = makeConnector();
        ASSERT_TRUE (connect (*d));
        EXPECT_EQ (d->getEndpoint()->getKind(), TransportKind::socket);
    }

    // A stop on purpose is not a loss. The state changes once, back to Searching, and
    // onDisconnected stays silent, while the Vorta still gets its bye.
    TEST_F (FenloConnectorTest, StopWhileConnectedSaysByeWithoutReportingALoss)
    {
        FakeVorta vorta;
        auto c = makeConnector();
        ASSERT_TRUE (connect (*c));
        // Connecting has already changed the state, so the changes are counted from here.
        const auto changesBefore = stateChanges;

        c->stop();
        EXPECT_EQ (c->getState(), FenloConnector::State::Searching);
        EXPECT_EQ (stateChanges, changesBefore + 1);
        EXPECT_EQ (disconnectedCalls, 0);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.typesReceived().contains ("bye"); }));
    }

    // A connector that was never welcomed has no connection to take leave of: the Vorta gets the
    // hello and then sees the endpoint go.
    TEST_F (FenloConnectorTest, StopWhileConnectingSendsNoBye)
    {
        FakeVorta vorta;
        vorta.answerHello = [] (const juce::var&) { return juce::var(); }; // never welcomes
        auto c = makeConnector();
        c->start();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.received.size() == 1; }));
        EXPECT_EQ (c->getState(), FenloConnector::State::Connecting);
        c->stop();
        // A "bye" would come before the end of the connection.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.endpoints.empty(); }));
        EXPECT_EQ (vorta.typesReceived(), juce::StringArray ("hello"));
        EXPECT_EQ (disconnectedCalls, 0);
    }

    // A welcome counts only if it names protocol 3 and the Vorta that was tried. Otherwise the
    // endpoint is dropped, and neither callback fires, because the owner was never told of a
    // connection.
    TEST_F (FenloConnectorTest, RejectsAWelcomeOfAnotherProtocolOrVortaAndTriesOnWithoutReporting)
    {
        struct Case
        {
            const char* name;
            std::function<juce::var (const FakeVorta&)> welcome;
        };
        const Case cases[] = {
            { "no protocol", [] (const FakeVorta& v) { return protocol::withType ("welcome", { { "vortaId", v.server.vortaId } }); } },
            { "protocol 2", [] (const FakeVorta& v) { return v.welcome (2); } },
            { "another Vorta",
              [] (const FakeVorta&) { return protocol::withType ("welcome", { { "protocol", 3 }, { "vortaId", newIdentity() } }); } },
        };

        for (const auto& testCase : cases)
        {
            SCOPED_TRACE (testCase.name);
            FakeVorta vorta;
            vorta.answerHello = [&] (const juce::var&) { return testCase.welcome (vorta); };
            // With a single transport, a rejected welcome leaves nothing else to try in the same
            // pass, so the time until the next pass can be measured.
            auto c = makeConnector ({ TransportKind::socket });
            c->start();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.received.size() == 1; }));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return c->getEndpoint() == nullptr; }));
            EXPECT_NE (c->getState(), FenloConnector::State::Connected);
            EXPECT_EQ (connectedCalls, 0);
            EXPECT_EQ (disconnectedCalls, 0);

            // No transport is left: the next try waits for the next discovery pass.
            advance (*c, 900);
            EXPECT_EQ (vorta.received.size(), 1);
            // Completes 1000 ms since the start, the time between two discovery passes. At 900 ms
            // there was still one hello; now the second goes out.
            advance (*c, 100);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.received.size() == 2; }));
        }
    }

    // A version written as 3.0 or as the text "3" counts as protocol 3. A stricter check in the
    // connector would turn away a Vorta whose messages the protocol reader accepts.
    TEST_F (FenloConnectorTest, TakesAWelcomeWhoseProtocolTheProtocolReaderTakes)
    {
        const juce::var protocols[] = { 3.0, "3" };
        for (const auto& version : protocols)
        {
            SCOPED_TRACE (version.toString());
            FakeVorta vorta;
            vorta.answerHello = [&] (const juce::var&) {
                return protocol::withType ("welcome", { { "protocol", version }, { "vortaId", vorta.server.vortaId }, { "hostName", "Studio" } });
            };
            auto c = makeConnector ({ TransportKind::socket });
            ASSERT_TRUE (connect (*c));
            EXPECT_EQ (c->getVortaHostName(), "Studio");
        }
    }

    // The fake takes the hello and stays silent. At 2900 ms that hello is still the only one; the
    // tick at 3000 ms gives up on it. The order holds just the socket, so the next try goes over
    // the socket again.
    TEST_F (FenloConnectorTest, WaitsThreeSecondsForAWelcomeThenTriesTheNextTransport)
    {
        FakeVorta vorta;
        vorta.answerHello = [] (const juce::var&) { return juce::var(); };
        auto c = makeConnector ({ TransportKind::socket });
        c->start();
        ASSERT_EQ (c->getState(), FenloConnector::State::Connecting);

        advance (*c, 2900);
        EXPECT_EQ (vorta.received.size(), 1);
        advance (*c, 100); // the wait is over: dropped, and the Vorta is tried afresh at once
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.received.size() == 2; }));
        EXPECT_EQ (c->getState(), FenloConnector::State::Connecting);
        EXPECT_EQ (connectedCalls + disconnectedCalls, 0);
    }

    // Announces a second Vorta with socket port 0 and binds the connector to it, which leaves a
    // connector limited to sockets no way in. It must keep searching and must not turn to the
    // fake's own announcement, which does have a port: the fake receives nothing.
    TEST_F (FenloConnectorTest, OnlySocketWithoutAPortEndsEveryPassSearching)
    {
        FakeVorta vorta;
        auto a = vorta.server.getAnnouncement();
        a.vortaId = newIdentity();
        a.socketPort = 0;
        a.startedAtMs += 1;
        ASSERT_TRUE (vortaDirectory::publish (a).isEmpty());

        auto c = makeConnector ({ TransportKind::socket });
        c->setBoundVortaId (a.vortaId);
        c->start();
        advance (*c, 3000);
        EXPECT_EQ (c->getState(), FenloConnector::State::Searching);
        EXPECT_TRUE (vorta.received.isEmpty());
    }

    // Each row is a port that must be refused: bound without listening, listening on every address
    // and not just the loopback, or held by another user. The child reports whether a connection
    // arrived, so the test also shows that the check comes before connecting. The warning appears
    // once, although 3000 ms cover several passes.
    TEST_F (FenloConnectorTest, ConnectsOnlyToAPortWhereThisUserListensOnTheLoopback)
    {
        const struct
        {
            const char* what;
            const char* address;
            bool listening;
            std::optional<uid_t> user;
        } cases[] = {
            { "nothing listens", "127.0.0.1", false, std::nullopt },
            { "a listener of this user on every address", "0.0.0.0", true, std::nullopt },
            { "a listener of another user", "127.0.0.1", true, 65534 },
        };

        for (const auto& testCase : cases)
        {
            SCOPED_TRACE (testCase.what);
            if (testCase.user.has_value() && ::geteuid() != 0)
                continue; // only root can listen as another user

            // Made before the fake, so the forked child does not inherit the fake's sockets.
            ForeignPort foreign (testCase.address, testCase.listening, testCase.user);
            ASSERT_GT (foreign.port, 0);
            test::ScopedAppSupportDir scoped;
            test::CapturedLog log;
            FakeVorta vorta;
            // Published again under the fake's own id, with the stranger's port in place of the
            // real one.
            auto a = vorta.server.getAnnouncement();
            a.socketPort = foreign.port;
            ASSERT_TRUE (vortaDirectory::publish (a).isEmpty());

            auto c = makeConnector ({ TransportKind::socket });
            c->start();
            advance (*c, 3000);
            EXPECT_EQ (c->getState(), FenloConnector::State::Searching);
            EXPECT_FALSE (foreign.wasReached()) << "the hello went to a stranger";
            EXPECT_EQ (log.count ("WARN ", "Refused socket port " + juce::String (foreign.port) + " of Vorta " + a.vortaId
                                               + ": no listener of this user on 127.0.0.1"),
                       1);
        }
    }

    // If the planted entry counted as a live Vorta, there would be two to choose from and the
    // connector would stop in Choosing. Reaching Connected, bound to the real one, shows that it
    // was passed over, although it claims the later start.
    TEST_F (FenloConnectorTest, AnAnnouncementWithoutAStartTokenDoesNotKeepItChoosing)
    {
        OtherProcess other;
        FakeVorta vorta;
        // The real Vorta is announced as another process's as well. Left in this process, it would
        // be taken without a question, and the planted entry would make no difference.
        vortaDirectory::fileFor (vorta.server.vortaId).deleteFile();
        other.announce (vorta, juce::Time::currentTimeMillis());

        // Planted: a pid that lives for ever, and no start token to tell its process apart.
        VortaAnnouncement planted;
        planted.vortaId = newIdentity();
        planted.pid = 1;
        planted.socketPort = vorta.server.getAnnouncement().socketPort;
        planted.startedAtMs = juce::Time::currentTimeMillis() + 1000;
        ASSERT_TRUE (vortaDirectory::publish (planted).isEmpty());

        auto c = makeConnector();
        ASSERT_TRUE (connect (*c));
        EXPECT_EQ (c->getBoundVortaId(), vorta.server.vortaId);
    }

    // Two live Vortas elsewhere and no binding leave the connector unable to pick. The line must
    // appear once for the whole wait, not once per tick or pass: 30 ticks give one line. Binding
    // ends the wait, and losing that binding begins another, which gets a line of its own.
    TEST_F (FenloConnectorTest, SaysOnceThatItWaitsForAChoiceEachTimeItStartsWaiting)
    {
        OtherProcess other;
        FakeVorta first;
        FakeVorta second;
        for (auto* v : { &first, &second })
        {
            vortaDirectory::fileFor (v->server.vortaId).deleteFile();
            other.announce (*v, juce::Time::currentTimeMillis());
        }

        test::CapturedLog log;
        const auto waiting = [&] { return log.count ("INFO ", "Waiting for the user to choose one of 2 Vortas"); };
        auto c = makeConnector();
        c->start();
        advance (*c, 3000);
        EXPECT_EQ (c->getState(), FenloConnector::State::Choosing);
        EXPECT_EQ (waiting(), 1);

        // Choosing for the user: the binding names one of the two, so the connector can go on
        // without another line in the log.
        c->setBoundVortaId (first.server.vortaId);
        ASSERT_TRUE (runMessageLoopUntil ([&] { FenloConnectorSteps::tick (*c); return c->getState() == FenloConnector::State::Connected; }));
        EXPECT_EQ (waiting(), 1);

        // Bound to a Vorta that is gone, with two others live: it waits again, and says so again.
        c->setBoundVortaId (newIdentity());
        advance (*c, 2000);
        EXPECT_EQ (c->getState(), FenloConnector::State::Choosing);
        EXPECT_EQ (waiting(), 2);
    }

    // A Vorta in the connector's own process is taken without asking, even when one elsewhere has
    // started later. Just one such Vorta may exist, though: a second in this process makes the
    // choice open again.
    TEST_F (FenloConnectorTest, UnboundItTakesTheOnlyVortaOfItsOwnProcessAndAsksWhenThereAreTwo)
    {
        OtherProcess other;
        FakeVorta own;
        FakeVorta remote;
        // The remote server's own announcement names this process; announce it as another's.
        vortaDirectory::fileFor (remote.server.vortaId).deleteFile();
        other.announce (remote, juce::Time::currentTimeMillis() + 10);

        auto c = makeConnector();
        ASSERT_TRUE (connect (*c));
        EXPECT_EQ (c->getBoundVortaId(), own.server.vortaId);

        // Two in this process: the user chooses.
        FakeVorta second;
        // A new connector, because the first is bound by now and would no longer ask.
        auto d = makeConnector();
        d->start();
        EXPECT_EQ (d->getState(), FenloConnector::State::Choosing);
        // Once the user has to choose, the Vorta of the other process is offered too: own, second
        // and remote.
        EXPECT_EQ (d->getChoices().size(), 3u);
    }

    TEST_F (FenloConnectorTest, TwoVortasElsewhereAreOfferedNewestFirstAndBindingOneConnectsAtTheNextTick)
    {
        OtherProcess other;
        FakeVorta older;
        FakeVorta newer;
        for (auto* v : { &older, &newer })
            vortaDirectory::fileFor (v->server.vortaId).deleteFile();
        const auto now = juce::Time::currentTimeMillis();
        // The start times are given by hand, 1000 ms apart, because both fakes may have started
        // within the same millisecond and the order of the choices depends on them.
        other.announce (older, now);
        other.announce (newer, now + 1000);

        auto c = makeConnector();
        c->start();
        ASSERT_EQ (c->getState(), FenloConnector::State::Choosing);
        ASSERT_EQ (c->getChoices().size(), 2u);
        EXPECT_EQ (c->getChoices()[0].vortaId, newer.server.vortaId);
        EXPECT_EQ (c->getChoices()[1].vortaId, older.server.vortaId);

        c->setBoundVortaId (older.server.vortaId);
        // The clock has not moved since the start, so this tick shows that a new binding does not
        // wait for the next discovery pass.
        FenloConnectorSteps::tick (*c);
        EXPECT_EQ (c->getState(), FenloConnector::State::Connecting);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return c->getState() == FenloConnector::State::Connected; }));
        EXPECT_EQ (c->getBoundVortaId(), older.server.vortaId);

        // Binding the id already bound does nothing at all.
        const auto changes = stateChanges;
        c->setBoundVortaId (older.server.vortaId);
        FenloConnectorSteps::tick (*c);
        EXPECT_EQ (c->getState(), FenloConnector::State::Connected);
        EXPECT_EQ (stateChanges, changes);
    }

    // A bound Vorta may just be restarting, so for three seconds the connector holds on to the
    // binding and does not take the other live one. After that the only live Vorta replaces it,
    // and the binding changes with it.
    TEST_F (FenloConnectorTest, ABoundVortaMissingForThreeSecondsIsReplacedByTheOnlyLiveOne)
    {
        FakeVorta vorta;
        auto c = makeConnector();
        c->setBoundVortaId (newIdentity()); // a Vorta that is gone
        c->start();
        EXPECT_EQ (c->getState(), FenloConnector::State::Choosing);

        advance (*c, 2900);
        EXPECT_EQ (c->getState(), FenloConnector::State::Choosing);
        // Runs from 2900 to 3900 ms. That passes the three seconds and leaves time for a discovery
        // pass after them, as these are 1000 ms apart.
        advance (*c, 1000);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return c->getState() == FenloConnector::State::Connected; }));
        EXPECT_EQ (c->getBoundVortaId(), vorta.server.vortaId);
    }

    // Destroying the fake ends the connection from the far side. Unlike a stop, this is reported
    // to the owner, and the connector goes back to Searching by itself.
    TEST_F (FenloConnectorTest, ALostConnectionIsReportedAndRediscoveredAtTheNextTick)
    {
        auto vorta = std::make_unique<FakeVorta>();
        auto c = makeConnector();
        ASSERT_TRUE (connect (*c));

        vorta.reset();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return disconnectedCalls == 1; }));
        EXPECT_EQ (c->getState(), FenloConnector::State::Searching);

        FakeVorta again;
        // The new fake has an id of its own. Binding to it avoids the three seconds that the
        // connector would wait for the old one.
        c->setBoundVortaId (again.server.vortaId);
        FenloConnectorSteps::tick (*c); // no 1000 ms wait after a loss
        ASSERT_TRUE (runMessageLoopUntil ([&] { return c->getState() == FenloConnector::State::Connected; }));
    }

    // The refusal comes in place of a welcome. The connector drops the endpoint and leaves the new
    // id to its owner, as FenloHost shows in its own tests below. There was no connection yet, so
    // no loss is reported.
    TEST_F (FenloConnectorTest, ADuplicateIdDropsTheEndpointAndTellsTheOwner)
    {
        FakeVorta vorta;
        vorta.answerHello = [] (const juce::var&) { return protocol::withType ("duplicateId"); };
        auto c = makeConnector();
        int duplicates = 0;
        c->onDuplicateId = [&] { ++duplicates; };
        c->start();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return duplicates == 1; }));
        EXPECT_EQ (c->getEndpoint(), nullptr);
        EXPECT_EQ (disconnectedCalls, 0);
    }

    // A hello can be repeated while the welcome is awaited and while connected, but not before
    // start or after stop. The provider reads the label at the moment of sending, so the final
    // list "first,second,third" shows that each repeat carried the current label and that no hello
    // was lost or doubled.
    TEST_F (FenloConnectorTest, SaysHelloAgainOnlyOverAnEndpointThatCarriedItsHelloAndKeepsIt)
    {
        FakeVorta vorta;
        vorta.answerHello = [] (const juce::var&) { return juce::var(); }; // welcomes when the test says
        juce::String label = "first";
        auto c = makeConnector ({ TransportKind::socket });
        c->helloProvider = [&] {
            protocol::Hello h;
            h.label = label;
            return h;
        };
        EXPECT_FALSE (c->sayHelloAgain()) << "no endpoint yet";

        // While the welcome is awaited the hello may go again, over the same endpoint.
        c->start();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.received.size() == 1; }));
        // Kept for the comparison at the end: the same pointer here and a single endpoint at the
        // fake show that no second connection was made.
        auto* endpoint = c->getEndpoint();
        label = "second";
        EXPECT_TRUE (c->sayHelloAgain());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.received.size() == 2; }));
        // Sent by hand, since the fake answers no hello in this test.
        vorta.sendToAll (vorta.welcome());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return connectedCalls == 1; }));

        // Connected: the same endpoint carries the new hello, and its welcome reports connected again.
        label = "third";
        EXPECT_TRUE (c->sayHelloAgain());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.received.size() == 3; }));
        vorta.sendToAll (vorta.welcome());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return connectedCalls == 2; }));
        EXPECT_EQ (c->getEndpoint(), endpoint);
        EXPECT_EQ (c->getState(), FenloConnector::State::Connected);
        EXPECT_EQ (disconnectedCalls, 0);
        EXPECT_EQ (vorta.endpoints.size(), 1u);
        juce::StringArray labels;
        for (const auto& hello : vorta.ofType ("hello"))
            labels.add (hello["label"].toString());
        EXPECT_EQ (labels.joinIntoString (","), "first,second,third");

        c->stop();
        EXPECT_FALSE (c->sayHelloAgain());
    }

    // ---------------------------------------------------------------------------------------------

    class FenloHostTest : public test::AppSupportTest
    {
    };

    // Sends complete, incomplete and unknown commands and checks what reaches the callbacks. An
    // apply without a requestId is dropped. An applyPlugins without changes still arrives, with an
    // empty list, and a change without a plug-in id arrives with an empty id.
    TEST_F (FenloHostTest, ConnectsAndTurnsCommandsIntoCallbacks)
    {
        FakeVorta vorta;
        FenloHost host (protocol::PluginKind::audio);
        host.setTrackName ("Kick");
        juce::Array<protocol::Apply> applies;
        juce::Array<protocol::PluginApply> pluginApplies;
        juce::StringArray endedAuditions;
        juce::Array<bool> subscriptions;
        int analysisRequests = 0;
        host.onApply = [&] (const protocol::Apply& a) { applies.add (a); };
        host.onApplyPlugins = [&] (const protocol::PluginApply& a) { pluginApplies.add (a); };
        host.onEndAudition = [&] (const juce::String& id) { endedAuditions.add (id); };
        host.onSubscribeSpectrum = [&] (bool on) { subscriptions.add (on); };
        host.onRequestAnalysis = [&] { ++analysisRequests; };
        bool boundWhenConnected = false;
        // Read inside the callback, because the binding must already be in place when the owner
        // hears of the connection.
        host.onConnected = [&] { boundWhenConnected = host.getBoundVortaId() == vorta.server.vortaId; };

        host.start();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));
        EXPECT_TRUE (boundWhenConnected);

        protocol::Apply apply;
        apply.requestId = "r1";
        apply.settings.chain = ChainSettings();
        vorta.sendToAll (protocol::makeApply (apply));
        vorta.sendToAll (protocol::withType ("apply", { { "chain", mxo::toVar (ChainSettings()) } })); // no requestId
        vorta.sendToAll (protocol::withType ("applyPlugins", { { "requestId", "r2" } }));
        vorta.sendToAll (protocol::withType ("applyPlugins",
                                             { { "requestId", "r3" },
                                               { "changes", juce::Array<juce::var> { protocol::withType ("x", {}) } } }));
        vorta.sendToAll (protocol::withType ("endAudition"));
        vorta.sendToAll (protocol::withType ("subscribeSpectrum"));
        vorta.sendToAll (protocol::makeSubscribeSpectrum (true));
        vorta.sendToAll (protocol::withType ("requestAnalysis"));
        vorta.sendToAll (protocol::withType ("somethingElse"));
        // Messages arrive in the order they were sent, so once this request is counted the
        // commands before it have been handled. The unknown type comes after it and has no
        // callback to wait for.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return analysisRequests == 1; }));

        ASSERT_EQ (applies.size(), 1);
        EXPECT_EQ (applies[0].requestId, "r1");
        ASSERT_EQ (pluginApplies.size(), 2);
        EXPECT_TRUE (pluginApplies[0].changes.empty());
        ASSERT_EQ (pluginApplies[1].changes.size(), 1u);
        EXPECT_TRUE (pluginApplies[1].changes[0].pluginId.isEmpty());
        EXPECT_EQ (endedAuditions, juce::StringArray (""));
        // A subscription without its flag reads as off, hence the false before the true.
        EXPECT_EQ (subscriptions, (juce::Array<bool> { false, true }));
    }

    // setLabel trims first and then cuts to 64 characters. Both calls therefore end in the same 64
    // letters "a", and the second finds nothing changed: one track message goes out, not two.
    TEST_F (FenloHostTest, LabelsAreTrimmedCutAndSentOnlyWhenTheyChange)
    {
        FakeVorta vorta;
        FenloHost host (protocol::PluginKind::audio);
        host.start();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));

        const auto long70 = juce::String::repeatedString ("a", 69) + "b";
        host.setLabel ("   " + long70 + "  ");
        EXPECT_EQ (host.getLabel(), long70.substring (0, 64));
        host.setLabel (long70);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.typesReceived().contains ("track"); }));
        ASSERT_TRUE (host.send (protocol::withType ("probe"))); // after anything the labels sent
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.typesReceived().contains ("probe"); }));
        EXPECT_EQ (vorta.typesReceived().joinIntoString (","), "hello,track,probe");
        EXPECT_EQ (vorta.received[1]["label"].toString(), long70.substring (0, 64));
    }

    // The empty value equals the one a new host starts with, so the first call sends nothing. The
    // first "Bass" sends a track message, and its repeat does not. With the label that makes two.
    TEST_F (FenloHostTest, TrackNameAndRoleAreSentOnlyWhenTheyChange)
    {
        const struct
        {
            const char* member;
            std::function<void (FenloHost&, const juce::String&)> set;
        } cases[] = {
            { "trackName", [] (FenloHost& h, const juce::String& v) { h.setTrackName (v); } },
            { "role", [] (FenloHost& h, const juce::String& v) { h.setRole (v); } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.member);
            FakeVorta vorta;
            FenloHost host (protocol::PluginKind::audio);
            host.start();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));

            c.set (host, "");
            c.set (host, "Bass");
            c.set (host, "Bass");
            host.setLabel ("end"); // a later track message: nothing else came before it
            ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.ofType ("track").size() == 2; }));
            EXPECT_EQ (vorta.typesReceived().joinIntoString (","), "hello,track,track");
            EXPECT_EQ (vorta.received[1][c.member].toString(), "Bass");
        }
    }

    // Rebinding a running host leaves the old Vorta inside the call itself: the loss is already
    // counted before the loop runs again. The connection to the new Vorta then follows through the
    // loop.
    TEST_F (FenloHostTest, ARunningHostMovesItsConnectionToTheVortaItIsBoundTo)
    {
        FakeVorta first, second;
        FenloHost host (protocol::PluginKind::audio);
        int losses = 0;
        host.onDisconnected = [&] { ++losses; };
        // Both Vortas are in this process, so an unbound host would wait for a choice.
        host.setBoundVortaId (first.server.vortaId);
        host.start();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));
        EXPECT_EQ (host.getConnector()->getBoundVortaId(), first.server.vortaId);

        host.setBoundVortaId (second.server.vortaId);
        EXPECT_EQ (host.getBoundVortaId(), second.server.vortaId);
        EXPECT_EQ (losses, 1);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));
        EXPECT_EQ (host.getConnector()->getBoundVortaId(), second.server.vortaId);
        EXPECT_EQ (second.typesReceived(), juce::StringArray ("hello"));
        EXPECT_EQ (host.toVar()["boundVortaId"].toString(), second.server.vortaId);
    }

    // An id that is empty, all zeros, not hexadecimal or too short leaves the host's own id in
    // place, but the other saved values are still taken. A restored label is not cut as in
    // setLabel: its 80 characters stay 80. Restoring does not start a host that is not running.
    TEST_F (FenloHostTest, RestoreTakesOnlyAStrictIdentityAndRestartsOnlyARunningHost)
    {
        FenloHost host (protocol::PluginKind::audio);
        const auto original = host.getFenloId();
        const auto longLabel = juce::String::repeatedString ("x", 80);
        const auto vortaId = newIdentity();

        for (const auto* bad : { "", "00000000-0000-0000-0000-000000000000", "zz", "1234" })
        {
            SCOPED_TRACE (bad);
            host.restoreFrom (juce::JSON::parse (juce::String ("{\"fenloId\":\"") + bad + "\",\"boundVortaId\":\"" + vortaId
                                                 + "\",\"label\":\"" + longLabel + "\",\"role\":\"drums\"}"));
            EXPECT_EQ (host.getFenloId(), original);
            EXPECT_EQ (host.getBoundVortaId(), vortaId);
            EXPECT_EQ (host.getLabel(), longLabel);
            EXPECT_EQ (host.getRole(), "drums");
            EXPECT_FALSE (host.isRunning());
            EXPECT_EQ (host.getConnector(), nullptr);
        }

        const auto saved = newIdentity();
        // Now the host runs when the restore comes. The id is taken although it is in upper case,
        // and kept in lower case; the connector carries it as well. The saved text names no Vorta,
        // so the binding left by the loop above is cleared.
        host.start();
        host.restoreFrom (juce::JSON::parse ("{\"fenloId\":\"" + saved.toUpperCase() + "\"}"));
        EXPECT_EQ (host.getFenloId(), saved);
        EXPECT_TRUE (host.isRunning());
        ASSERT_NE (host.getConnector(), nullptr);
        EXPECT_EQ (host.getConnector()->getFenloId(), saved);
        EXPECT_TRUE (host.getBoundVortaId().isEmpty());
    }

    // toText may return the text it built before, as long as nothing that is saved has changed.
    // Copies of a juce::String share their characters, so an equal address means the same text was
    // returned, not an equal one built again.
    TEST_F (FenloHostTest, TheSavedTextIsBuiltAgainOnlyAfterTheIdentityChanged)
    {
        FenloHost host (protocol::PluginKind::audio);
        // Puts the host's own saved form back with one member replaced, so that member alone can
        // be the cause of a new text.
        const auto restoredWith = [&host] (const char* member, const juce::String& value) {
            auto saved = host.toVar();
            saved.getDynamicObject()->setProperty (member, value);
            host.restoreFrom (saved);
        };
        // The rows run in order on one host and build on each other: the padded "Lead" is no
        // change only because the row before it has set "Lead".
        const struct
        {
            const char* what;
            std::function<void()> change;
            bool changesText;
        } cases[] = {
            { "nothing", [] {}, false },
            { "a label", [&] { host.setLabel ("Lead"); }, true },
            { "the same label, padded", [&] { host.setLabel ("  Lead "); }, false },
            { "a role", [&] { host.setRole ("vocals"); }, true },
            { "a bound Vorta", [&] { host.setBoundVortaId (newIdentity()); }, true },
            { "a track name, which is not saved", [&] { host.setTrackName ("Bass"); }, false },
            { "a restored id", [&] { restoredWith ("fenloId", newIdentity()); }, true },
            { "a restored label of the same identity", [&] { restoredWith ("label", "Pad"); }, true },
            { "a restore of the same identity", [&] { host.restoreFrom (host.toVar()); }, false },
            { "a label back to none", [&] { host.setLabel (""); }, true },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto before = host.toText(); // held: a text built again cannot reuse its memory
            c.change();
            // Kept or built again, the text must match the current identity; a change that went
            // unnoticed would show here as an old text.
            EXPECT_EQ (host.toText(), juce::JSON::toString (host.toVar(), true));
            EXPECT_EQ (host.toText().getCharPointer().getAddress() != before.getCharPointer().getAddress(), c.changesText);
        }
    }

    // The first hello is refused and the next is welcomed. In between, the host has to take a new
    // id and connect again without help from its owner, who hears of the change once. The binding
    // is kept, so the second hello goes to the same Vorta.
    TEST_F (FenloHostTest, ADuplicateIdTakesANewIdentityKeepsTheBindingAndTellsTheOwnerOnce)
    {
        FakeVorta vorta;
        int hellos = 0;
        juce::StringArray helloIds;
        vorta.answerHello = [&] (const juce::var& hello) {
            helloIds.add (hello["fenloId"].toString());
            // The count goes up before it is compared, so the first hello gets the refusal and
            // later ones a welcome.
            return ++hellos == 1 ? protocol::withType ("duplicateId") : vorta.welcome();
        };

        FenloHost host (protocol::PluginKind::audio);
        host.setBoundVortaId (vorta.server.vortaId);
        int identityChanges = 0;
        host.onIdentityChanged = [&] { ++identityChanges; };
        const auto first = host.getFenloId();
        host.start();

        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));
        EXPECT_EQ (identityChanges, 1);
        EXPECT_NE (host.getFenloId(), first);
        EXPECT_TRUE (strictIdentity (host.getFenloId()).has_value());
        ASSERT_EQ (helloIds.size(), 2);
        EXPECT_EQ (helloIds[0], first);
        EXPECT_EQ (helloIds[1], host.getFenloId());
        EXPECT_EQ (host.getBoundVortaId(), vorta.server.vortaId);
    }

    // The host says hello under three ids: its first, the one it takes after the refusal, and the
    // restored one. The token has to be the same in all three hellos, while a second host in the
    // same process has another.
    TEST_F (FenloHostTest, EveryHelloCarriesOneInstanceTokenForTheHostsLifeThatIsNeverSaved)
    {
        FakeVorta vorta;
        int hellos = 0;
        vorta.answerHello = [&] (const juce::var&) { return ++hellos == 1 ? protocol::withType ("duplicateId") : vorta.welcome(); };

        FenloHost host (protocol::PluginKind::audio), other (protocol::PluginKind::audio);
        ASSERT_TRUE (strictIdentity (host.getInstanceToken()).has_value());
        // The token must come back from strictIdentity unchanged, so it is already in the form
        // which that function gives.
        EXPECT_EQ (*strictIdentity (host.getInstanceToken()), host.getInstanceToken());
        EXPECT_NE (host.getInstanceToken(), other.getInstanceToken());

        // A new id after a duplicate, then a restored one: the token stays.
        host.start();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));
        auto saved = host.toVar();
        saved.getDynamicObject()->setProperty ("fenloId", newIdentity());
        host.restoreFrom (saved);
        // Being connected is not enough here; the count of three makes sure that the hello with
        // the restored id has arrived.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected() && vorta.ofType ("hello").size() == 3; }));

        juce::StringArray ids;
        for (const auto& hello : vorta.ofType ("hello"))
        {
            protocol::Hello read;
            ASSERT_TRUE (protocol::parseHello (hello, read).wasOk());
            EXPECT_EQ (read.instanceToken, host.getInstanceToken());
            ids.addIfNotAlreadyThere (read.fenloId);
        }
        EXPECT_EQ (ids.size(), 3);

        const auto savedText = juce::JSON::toString (host.toVar(), true);
        EXPECT_FALSE (savedText.contains (host.getInstanceToken())) << savedText;
    }

    // The id and the bound Vorta decide whether a restore needs a new connection. If both stay the
    // same, a second hello over the open endpoint carries the restored label and role. If one
    // differs, the host says bye and starts over. In neither case is a loss reported to the owner.
    TEST_F (FenloHostTest, ARestoreOfTheSameIdentityKeepsTheConnectionAndSaysHelloAgainWithTheRestoredNames)
    {
        const struct
        {
            const char* what;
            const char* member; // changed in the saved identity besides the names
            bool keepsConnection;
        } cases[] = {
            { "the same id and Vorta", nullptr, true },
            { "another id", "fenloId", false },
            { "another bound Vorta", "boundVortaId", false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            FakeVorta vorta;
            FenloHost host (protocol::PluginKind::audio);
            int connections = 0, losses = 0;
            host.onConnected = [&] { ++connections; };
            host.onDisconnected = [&] { ++losses; };
            host.start();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return host.isConnected(); }));

            // Saved once the host is connected, so it holds the binding the host has taken on.
            // Saved earlier, it would hold no Vorta and the first row would restore a different
            // binding.
            auto saved = host.toVar();
            saved.getDynamicObject()->setProperty ("label", "Lead");
            saved.getDynamicObject()->setProperty ("role", "vocals");
            if (c.member != nullptr)
                saved.getDynamicObject()->setProperty (c.member, newIdentity());
            host.restoreFrom (saved);
            EXPECT_EQ (host.getLabel(), "Lead");
            EXPECT_EQ (host.getRole(), "vocals");

            if (c.keepsConnection)
            {
                EXPECT_TRUE (host.isConnected());
                // The first welcome counted one; the welcome to the repeated hello makes it two.
                ASSERT_TRUE (runMessageLoopUntil ([&] { return connections == 2; })) << "welcomed again";
                EXPECT_EQ (vorta.typesReceived().joinIntoString (","), "hello,hello");
                EXPECT_EQ (vorta.endpoints.size(), 1u);
                EXPECT_EQ (vorta.received[1]["label"].toString(), "Lead");
                EXPECT_EQ (vorta.received[1]["role"].toString(), "vocals");
                EXPECT_EQ (vorta.received[1]["fenloId"].toString(), host.getFenloId());
            }
            else
            {
                ASSERT_TRUE (runMessageLoopUntil ([&] { return vorta.typesReceived().contains ("bye"); }));
            }
            EXPECT_EQ (losses, 0);
        }
    }

    // The host does not react to a refusal on the spot but posts the reaction, so something can
    // happen in between. An id restored meanwhile is not the refused one and must stay. When the
    // refusal is reported twice, the second reaction finds the id already replaced, so the owner
    // hears of one change, not two.
    TEST_F (FenloHostTest, ADuplicateIdReactionGivesUpOnlyTheIdTheVortaRefused)
    {
        const struct
        {
            const char* what;
            std::function<void (FenloHost&)> beforeTheReaction;
            bool keepsRestoredId;
            int identityChanges;
        } cases[] = {
            { "a restore comes first",
              [] (FenloHost& host) { host.restoreFrom (juce::JSON::parse ("{\"fenloId\":\"3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b\"}")); },
              true, 0 },
            { "the refusal is reported twice", [] (FenloHost& host) { host.getConnector()->onDuplicateId(); }, false, 1 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            FenloHost host (protocol::PluginKind::audio);
            int identityChanges = 0;
            host.onIdentityChanged = [&] { ++identityChanges; };
            const auto refused = host.getFenloId();
            host.start();
            // Calling the connector's callback directly reports a refusal without a Vorta.
            host.getConnector()->onDuplicateId(); // posts the reaction
            c.beforeTheReaction (host);

            // Posted messages run in order: once this one has run, so has the reaction.
            ASSERT_TRUE (test::drainMessageQueue());
            EXPECT_EQ (identityChanges, c.identityChanges);
            EXPECT_NE (host.getFenloId(), refused);
            EXPECT_EQ (host.getFenloId() == "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b", c.keepsRestoredId);
        }
    }

    // The inner scope destroys the host while its reaction still waits in the queue. Draining the
    // queue afterwards runs that reaction, which has to find out that the host is gone before it
    // touches it.
    TEST_F (FenloHostTest, ADuplicateIdReactionThatOutlivesItsHostDoesNothing)
    {
        {
            FenloHost host (protocol::PluginKind::audio);
            host.start();
            ASSERT_NE (host.getConnector(), nullptr);
            host.getConnector()->onDuplicateId(); // posts the reaction
        }
        ASSERT_TRUE (test::drainMessageQueue()); // the posted reaction finds the host gone (ASan would see a use after free)
        SUCCEED();
    }

} // namespace
} // namespace mxo

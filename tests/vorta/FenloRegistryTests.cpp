/*
 * Drives a FenloRegistry over real sockets. The fixture starts a registry, reads its port and
 * secret from the announcement and connects scripted peers that say hello, send reports and keep
 * the answers. Callbacks of both ends arrive while the test runs the message loop, so a step
 * sends, waits for a visible effect and then checks. Timeouts go by a clock the test sets, and
 * timerCallback is called directly to make the registry look at it. Reports on one connection are
 * handled in order, which sync and delivered use to know that earlier ones are done.
 */
#include "FenloRegistry.h"

#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/protocol/Messages.h>
#include <mxo_core/protocol/PluginReports.h>
#include <mxo_core/transport/SocketEndpoint.h>
#include <mxo_core/discovery/VortaDirectory.h>

#include "CapturedLog.h"
#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "SocketFlood.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <unistd.h>

namespace
{
using mxo::protocol::withType;
using mxo::test::CapturedLog;
using mxo::test::stateMessage;
using mxo::test::flood::heapBytes;

/** A Fenlo as the test scripts it: a real socket to the Vorta's announced port, speaking the
    real protocol, keeping what it receives. */
struct FakeFenlo
{
    explicit FakeFenlo (int port, juce::String id = mxo::newIdentity()) : fenloId (std::move (id))
    {
        // The handlers are set after connecting. Nothing is missed, because callbacks wait for the
        // message loop, which does not run inside this constructor.
        connected = endpoint.connect (port, 2000);
        endpoint.onMessage = [this] (const juce::var& m) {
            received.add (m);
            receivedAtMs.push_back (juce::Time::getMillisecondCounterHiRes());
        };
        endpoint.onDisconnected = [this] { lost = true; };
    }

    // Joins the types in order of arrival, so one comparison checks what came, in which order, and
    // that nothing else did.
    juce::String receivedTypes() const
    {
        juce::StringArray types;
        for (const auto& m : received)
            types.add (m["type"].toString());
        return types.joinIntoString (",");
    }

    juce::String fenloId;
    mxo::SocketEndpoint endpoint;
    juce::Array<juce::var> received;
    // Filled in step with received. Since delivered() takes its marker out of received alone, read
    // these times by index before calling it.
    std::vector<double> receivedAtMs; // when each message arrived
    bool connected = false;
    bool lost = false;
};

// Chains that sound different from the default and from each other.
mxo::ChainSettings chainA()
{
    // Both chains are returned sanitised, so that comparing them with a stored chain is not upset
    // by values that sanitising would adjust.
    mxo::ChainSettings s;
    s.trimDb = -1.5f;
    return s.sanitised();
}

mxo::ChainSettings chainB()
{
    mxo::ChainSettings s;
    s.compressor.enabled = true;
    s.compressor.ratio = 4.0f;
    s.bands[1].type = mxo::BandType::Bell;
    s.bands[1].gainDb = 3.0f;
    return s.sanitised();
}

// Id and name follow from the index, which lets a test see from a name alone where an entry ended
// up in a merged list.
mxo::ParameterInfo parameter (int index)
{
    mxo::ParameterInfo p;
    p.index = index;
    p.id = "p" + juce::String (index);
    p.name = "Param " + juce::String (index);
    return p;
}

// Covers first up to but not including first + count: (50, 50) gives the indices 50 to 99.
std::vector<mxo::ParameterInfo> parameters (int first, int count)
{
    std::vector<mxo::ParameterInfo> list;
    for (int i = first; i < first + count; ++i)
        list.push_back (parameter (i));
    return list;
}

// Carries just the number of parameters, not their descriptions. Those arrive in separate messages
// and are accepted up to this number.
mxo::HostedPluginState plugin (const juce::String& id, int position, const juce::String& name, int parameterCount)
{
    mxo::HostedPluginState p;
    p.id = id;
    p.position = position;
    p.name = name;
    p.status = "ready";
    p.parameterCount = parameterCount;
    return p;
}

// A smaller count makes an incomplete report, which the registry has to ignore.
juce::var spectrumOf (float level, int count = mxo::protocol::spectrumLevelCount)
{
    return mxo::protocol::makeSpectrum (std::vector<float> ((size_t) count, level));
}
} // namespace

/** A started registry under a fresh application-support folder, with a clock the test moves. */
class FenloRegistryTest : public mxo::test::AppSupportTest
{
protected:
    // The directory can be expected to list exactly one Vorta because the application-support
    // folder is new for each test. onChange is set last: starting notifies too, and tests count
    // their changes from zero.
    void SetUp() override
    {
        ASSERT_EQ (registry.start (vortaId), juce::String());
        const auto live = mxo::vortaDirectory::listLive();
        ASSERT_EQ (live.size(), 1u);
        announcement = live[0];
        ASSERT_GT (announcement.socketPort, 0);
        registry.onChange = [this] { ++changes; };
    }

    // Takes the Vorta's id and secret from the announcement member, so assigning another
    // announcement directs later hellos, and connect() as well, to that other server.
    mxo::protocol::Hello helloOf (const FakeFenlo& fenlo, const juce::String& trackName = "Kick", const juce::String& label = {}) const
    {
        return mxo::test::socketHello (announcement, fenlo.fenloId, trackName, label);
    }

    // The default argument is evaluated at each call, so two calls without an id give two
    // different Fenlos.
    std::unique_ptr<FakeFenlo> connect (const juce::String& id = mxo::newIdentity())
    {
        auto fenlo = std::make_unique<FakeFenlo> (announcement.socketPort, id);
        EXPECT_TRUE (fenlo->connected);
        return fenlo;
    }

    /** A Fenlo that said hello and was welcomed. */
    std::unique_ptr<FakeFenlo> welcomed (const juce::String& trackName = "Kick", const juce::String& id = mxo::newIdentity(),
                                         const juce::String& label = {}, const juce::String& instanceToken = {})
    {
        auto fenlo = connect (id);
        auto hello = helloOf (*fenlo, trackName, label);
        hello.instanceToken = instanceToken;
        fenlo->endpoint.send (mxo::protocol::makeHello (hello));
        // An accepted hello is answered by two messages, welcome and requestAnalysis. Waiting for
        // both keeps the second from turning up in the middle of a later step.
        EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return fenlo->received.size() >= 2; })) << fenlo->receivedTypes();
        return fenlo;
    }

    /** Returns once the registry has handled everything the Fenlo sent before: a spectrum report
        is its own receipt (it moves nothing but the levels and the revision). */
    void sync (FakeFenlo& fenlo, int timeoutMs = 5000)
    {
        // The revision belongs to the whole registry, so no other Fenlo may report a spectrum
        // during the wait, or it could end too early. The call also overwrites this Fenlo's levels
        // with -40, which matters to tests that check them. A failed ASSERT leaves this helper,
        // not the calling test.
        const auto revision = registry.getSpectrumRevision();
        ASSERT_TRUE (fenlo.endpoint.send (spectrumOf (-40.0f)));
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return registry.getSpectrumRevision() > revision; }, timeoutMs));
    }

    /** Returns once the Fenlo has received everything the registry sent it before: the registry
        has handled what the Fenlo sent, then an end of an audition of the test's own follows on
        the connection; it is taken off again. */
    void delivered (FakeFenlo& fenlo)
    {
        sync (fenlo);
        // A new identity in the marker keeps it apart from a real request and from the marker of
        // an earlier call.
        const auto marker = "marker-" + mxo::newIdentity();
        // Addressed by the lower-case id, the form under which records are kept, since a Fenlo may
        // have said hello in capitals.
        registry.endAudition ({ fenlo.fenloId.toLowerCase() }, marker);
        const auto indexOfMarker = [&] {
            for (int i = 0; i < fenlo.received.size(); ++i)
                if (fenlo.received[i]["requestId"].toString() == marker)
                    return i;
            return -1;
        };
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return indexOfMarker() >= 0; }));
        // Removed so that receivedTypes() shows just what the registry sent on its own account.
        fenlo.received.remove (indexOfMarker());
    }

    // Returns a copy, so call it again after a report to see its effect. A missing record fails
    // the test but yields a default state, which lets the remaining checks run.
    mxo::TrackState track (const FakeFenlo& fenlo) const
    {
        const auto t = registry.getTrack (fenlo.fenloId);
        EXPECT_TRUE (t.has_value()) << fenlo.fenloId;
        return t.value_or (mxo::TrackState {});
    }

    // Declared before the registry, whose clock function reads it, so it is ready first and
    // outlives the registry. It starts away from 0 because disconnectedAtMs is 0 for a connected
    // Fenlo.
    juce::uint32 clockMs = 0x10000;
    const juce::String vortaId = mxo::newIdentity();
    FenloRegistry registry { "Studio Host", [this] { return clockMs; } };
    mxo::VortaAnnouncement announcement;
    int changes = 0;
};

//==============================================================================
TEST_F (FenloRegistryTest, RestartsOnlyForANewIdAndStopsWithoutTellingTheFenlos)
{
    auto fenlo = welcomed();
    // Starting again with the id in use must be a no-op: no notification, the same record, and the
    // connection stays open.
    const auto changesBefore = changes;
    EXPECT_EQ (registry.start (vortaId), juce::String());
    EXPECT_EQ (changes, changesBefore);
    EXPECT_EQ (registry.getRecordCount(), 1u);
    EXPECT_TRUE (track (*fenlo).connected);

    // Another id: every track is forgotten, the Fenlos find their connection gone, and the new
    // id is announced in place of the old one.
    const auto otherId = mxo::newIdentity();
    EXPECT_EQ (registry.start (otherId), juce::String());
    EXPECT_EQ (changes, changesBefore + 1);
    EXPECT_EQ (registry.getRecordCount(), 0u);
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return fenlo->lost; }));
    // Still just the two messages of the hello: the Fenlo learns of the restart from its lost
    // connection, not from a message.
    EXPECT_EQ (fenlo->receivedTypes(), "welcome,requestAnalysis");
    const auto live = mxo::vortaDirectory::listLive();
    ASSERT_EQ (live.size(), 1u);
    EXPECT_EQ (live[0].vortaId, otherId);
    EXPECT_NE (live[0].secret, announcement.secret);

    // Destroying a started registry with a connected Fenlo notifies nobody.
    auto doomed = std::make_unique<FenloRegistry> ("Other Host");
    int doomedChanges = 0;
    // Set before start here, unlike in SetUp, so that the one notification of starting becomes
    // visible.
    doomed->onChange = [&] { ++doomedChanges; };
    ASSERT_EQ (doomed->start (mxo::newIdentity()), juce::String());
    EXPECT_EQ (doomedChanges, 1) << "starting stops first";
    // Points the helpers at the second registry, so the next welcomed() connects to that one. The
    // fixture's own registry keeps running beside it.
    announcement = doomed->getServer()->getAnnouncement();
    auto last = welcomed();
    ASSERT_TRUE (doomed->getTrack (last->fenloId).has_value());
    EXPECT_EQ (doomedChanges, 2);
    doomed.reset();
    EXPECT_EQ (doomedChanges, 2);
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return last->lost; }));
    EXPECT_EQ (last->receivedTypes(), "welcome,requestAnalysis");
}

TEST_F (FenloRegistryTest, AnAcceptedHelloIsWelcomedAskedForAnalysisAndBoundToItsRecord)
{
    CapturedLog log;
    // Sent in capitals while the checks below use the lower-case form, which shows that records do
    // not depend on how the id is written.
    auto fenlo = connect (juce::Uuid().toDashedString().toUpperCase());
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return registry.getPendingArrivals().size() == 1; }));
    EXPECT_EQ (registry.getPendingArrivals()[0], clockMs);

    // Before its hello an endpoint's reports count for nothing.
    fenlo->endpoint.send (mxo::protocol::makeTrack ({ "Early", "early", "" }));
    auto hello = helloOf (*fenlo);
    hello.kind = mxo::protocol::pluginKind::instrument;
    hello.transport = mxo::TransportKind::inProcess; // what it claims, not what carries it
    hello.vortaId = hello.vortaId.toUpperCase();
    fenlo->endpoint.send (mxo::protocol::makeHello (hello));

    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return fenlo->received.size() == 2; }));
    // Returning from here means that a further answer would have arrived already, so the exact
    // list of types below can be trusted to be complete.
    delivered (*fenlo);
    EXPECT_EQ (fenlo->receivedTypes(), "welcome,requestAnalysis");
    mxo::protocol::Welcome welcome;
    ASSERT_TRUE (mxo::protocol::parseWelcome (fenlo->received[0], welcome).wasOk());
    EXPECT_EQ (welcome, (mxo::protocol::Welcome { vortaId, "Studio Host" }));

    const auto id = fenlo->fenloId.toLowerCase();
    ASSERT_EQ (registry.getRecordCount(), 1u);
    ASSERT_TRUE (registry.getTrack (id).has_value()) << "records are keyed by the id's lower-case form";
    const auto t = *registry.getTrack (id);
    EXPECT_EQ (t.fenloId, id);
    EXPECT_EQ (t.trackName, "Kick");
    EXPECT_EQ (t.label, "");
    EXPECT_EQ (t.kind, mxo::protocol::PluginKind::instrument);
    EXPECT_EQ (t.transport, mxo::TransportKind::socket);
    EXPECT_TRUE (t.connected);
    EXPECT_TRUE (registry.getPendingArrivals().empty());
    EXPECT_TRUE (registry.getConnection (id).value().firstStatePending);
    // The hello is the one change: neither the track report sent before it nor the spectrum report
    // used for syncing counts.
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (log.count ("INFO ", "Fenlo " + id + " (Kick) connected over socket"), 1);

    // The spectrum track is subscribed as soon as it connects.
    const auto selected = mxo::newIdentity();
    // Selected before that Fenlo exists. The choice is remembered by id and takes effect with its
    // hello.
    registry.setSpectrumTrack (selected);
    auto second = welcomed ("Snare", selected);
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return second->received.size() == 3; }));
    EXPECT_EQ (second->receivedTypes(), "welcome,requestAnalysis,subscribeSpectrum");
    EXPECT_TRUE ((bool) second->received[2]["enabled"]);
}

// Spoils one member of an otherwise valid hello at a time, so the logged reason can be tied to
// that member. A missing secret, an empty one and a wrong one have to give the same reason.
TEST_F (FenloRegistryTest, EveryRejectedHelloIsLoggedWithItsReasonReleasedAndAnsweredWithNothing)
{
    const struct
    {
        const char* member;
        juce::var value; // void: the member is left out
        juce::String reason;
    } cases[] = {
        { "protocol", 2, "Unsupported protocol version 2" },
        { "protocol", juce::var(), "Unsupported protocol version " },
        { "kind", "Audio", "Malformed hello message" },
        { "transport", "tcp", "Malformed hello message" },
        { "fenloId", "", "Malformed hello message" },
        { "fenloId", "3f2b8c1e9d4a4e7ba6c51b2d3e4f5a6b", "Malformed hello message" }, // juce::Uuid would take it
        { "vortaId", "", "Malformed hello message" },
        { "vortaId", mxo::newIdentity(), "addressed to another Vorta" },
        { "secret", juce::var(), "not carrying this Vorta's secret" },
        { "secret", "", "not carrying this Vorta's secret" },
        { "secret", "00112233445566778899aabbccddeeff", "not carrying this Vorta's secret" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.member) + " -> " + c.reason);
        CapturedLog log;
        auto fenlo = connect();
        auto hello = mxo::protocol::makeHello (helloOf (*fenlo));
        // Storing a void value would still send the member, as null, which is not the same as
        // leaving it out.
        if (c.value.isVoid())
            hello.getDynamicObject()->removeProperty (c.member);
        else
            hello.getDynamicObject()->setProperty (c.member, c.value);

        fenlo->endpoint.send (hello);
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return fenlo->lost; }));
        EXPECT_EQ (fenlo->receivedTypes(), "");
        EXPECT_EQ (registry.getRecordCount(), 0u);
        EXPECT_TRUE (registry.getPendingArrivals().empty());
        // A refused Fenlo never becomes a record, so there is nothing to notify about.
        EXPECT_EQ (changes, 0);
        EXPECT_EQ (log.count ("WARN ", "Rejected a Fenlo hello: " + c.reason), 1);
    }

    // A bound endpoint that sends a bad hello is given up, and its record is left disconnected
    // rather than holding an endpoint the server deletes.
    CapturedLog log;
    auto fenlo = welcomed();
    auto bad = mxo::protocol::makeHello (helloOf (*fenlo));
    bad.getDynamicObject()->setProperty ("protocol", 4);
    fenlo->endpoint.send (bad);
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return fenlo->lost; }));
    EXPECT_EQ (log.count ("WARN ", "Rejected a Fenlo hello: Unsupported protocol version 4"), 1);
    EXPECT_EQ (log.count ("INFO ", "Fenlo " + fenlo->fenloId + " disconnected"), 1);
    EXPECT_FALSE (track (*fenlo).connected);
    // The record outlives the connection for a while, so its endpoint has to be null before the
    // server deletes the object it pointed to.
    EXPECT_EQ (registry.getConnection (fenlo->fenloId).value().endpoint, nullptr);
}

TEST_F (FenloRegistryTest, ASecondFenloWithALiveIdIsToldDuplicateIdAndTheFirstKeepsWorking)
{
    auto first = welcomed ("Kick");
    auto second = connect (first->fenloId);
    second->endpoint.send (mxo::protocol::makeHello (helloOf (*second, "Impostor")));
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return second->lost; }));
    EXPECT_EQ (second->receivedTypes(), "duplicateId");

    // The impostor's hello has been handled by now, so a label arriving over the first connection
    // shows that the record is still bound to it. The unchanged track name shows that the refused
    // hello left nothing behind.
    first->endpoint.send (mxo::protocol::makeTrack ({ "Kick", "still here", "" }));
    sync (*first);
    EXPECT_EQ (registry.getRecordCount(), 1u);
    EXPECT_EQ (track (*first).label, "still here");
    EXPECT_EQ (track (*first).trackName, "Kick");
    EXPECT_TRUE (track (*first).connected);
    EXPECT_FALSE (first->lost);
}

// An id in use is handed over only when both hellos carry the same non-empty token. The last row
// is the edge case: two missing tokens are equal, yet they prove nothing and lead to duplicateId.
TEST_F (FenloRegistryTest, AHelloOfTheSameInstanceTakesOverItsLiveIdAndAnyOtherIsADuplicate)
{
    const auto token = mxo::newIdentity();
    const struct
    {
        const char* what;
        juce::String firstToken, secondToken;
        bool takesOver;
    } cases[] = {
        { "the same token", token, token, true },
        { "another token", token, mxo::newIdentity(), false },
        { "no token now", token, {}, false },
        { "no token before", {}, token, false },
        { "no token at all", {}, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Connections of the previous case may still be closing while this log is captured. The
        // counts below name this case's id, so they are not disturbed by that.
        CapturedLog log;
        auto first = welcomed ("Kick", mxo::newIdentity(), {}, c.firstToken);
        const auto id = first->fenloId;

        // The newcomer's hello arrives while the first connection is still open, as when a
        // restored Fenlo's "bye" on its old socket is read after the hello on its new one.
        auto second = connect (id);
        auto hello = helloOf (*second, "Kick");
        hello.instanceToken = c.secondToken;
        second->endpoint.send (mxo::protocol::makeHello (hello));

        auto& winner = c.takesOver ? *second : *first;
        auto& loser = c.takesOver ? *first : *second;
        const auto answers = c.takesOver ? 2 : 1;
        // The loser's disconnection and the answer to the second hello travel on different
        // connections in no fixed order when the first one loses, so both are awaited together.
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return loser.lost && second->received.size() >= answers; }));
        EXPECT_EQ (second->receivedTypes(), c.takesOver ? "welcome,requestAnalysis" : "duplicateId");
        EXPECT_EQ (first->receivedTypes(), "welcome,requestAnalysis");

        winner.endpoint.send (mxo::protocol::makeTrack ({ "Kick", "carried", "" }));
        sync (winner);
        EXPECT_FALSE (winner.lost);
        EXPECT_TRUE (registry.getTrack (id).has_value());
        EXPECT_TRUE (track (winner).connected);
        EXPECT_EQ (track (winner).label, "carried");
        EXPECT_EQ (log.count ("INFO ", "Fenlo " + id + " (Kick) connected over socket"), c.takesOver ? 2 : 1);
        // A takeover exchanges the endpoint under a record that stays connected: the log shows a
        // second connection but no disconnection in between.
        EXPECT_EQ (log.count ("INFO ", "Fenlo " + id + " disconnected"), 0);
    }
}

TEST_F (FenloRegistryTest, AnInstanceThatSaysHelloUnderAnotherIdLeavesNoRecordUnderItsOldOne)
{
    // Where the earlier connection stands when the hello with the new id arrives: still open
    // beside a new one, ended by a "bye" beforehand, or itself the one that carries the hello.
    enum class Old
    {
        Open,
        SaidBye,
        CarriesTheNewHello
    };
    const struct
    {
        const char* what;
        Old old;
        bool sameInstance;
    } cases[] = {
        { "the old connection still open", Old::Open, true },
        { "the old connection gone", Old::SaidBye, true },
        { "over the old connection", Old::CarriesTheNewHello, true },
        { "another instance", Old::Open, false },
        { "another instance, over the old connection", Old::CarriesTheNewHello, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CapturedLog log;
        const auto token = mxo::newIdentity();
        auto first = welcomed ("Bass", mxo::newIdentity(), {}, token);
        const auto oldId = first->fenloId;
        if (c.old == Old::SaidBye)
        {
            first->endpoint.send (withType ("bye"));
            // The old record must already be marked as disconnected, or this case would turn into
            // the first one.
            ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return ! track (*first).connected; }));
        }

        const auto newId = mxo::newIdentity();
        std::unique_ptr<FakeFenlo> second;
        // Does not own anything: it points at the old Fenlo unless a second connection is opened
        // below.
        auto* carrier = first.get();
        if (c.old != Old::CarriesTheNewHello)
        {
            second = connect (newId);
            carrier = second.get();
        }
        // Built from the first Fenlo and then given the new id. The FakeFenlo keeps its old
        // fenloId, so track (*first) goes on looking up the old record even when its connection
        // has said hello under the new id.
        auto hello = helloOf (*first, "Bass");
        hello.fenloId = newId;
        hello.instanceToken = c.sameInstance ? token : mxo::newIdentity();
        carrier->endpoint.send (mxo::protocol::makeHello (hello));
        // Waits for the record and not for received messages, because over the old connection the
        // first hello's two answers are already there and would end the wait at once.
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] {
            const auto t = registry.getTrack (newId);
            return t.has_value() && t->connected;
        }));

        // With the same token the old id is gone as soon as the new one is connected, without
        // waiting for the ten seconds. Another instance has no claim on the record, so that one
        // stays.
        EXPECT_EQ (registry.getTrack (oldId).has_value(), ! c.sameInstance);
        EXPECT_EQ (log.count ("INFO ", "Fenlo " + oldId + " is now Fenlo " + newId), c.sameInstance ? 1 : 0);
        if (c.old == Old::Open)
        {
            // The instance's earlier connection is closed by the Vorta; another's stays.
            if (c.sameInstance)
            {
                EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return first->lost; }));
            }
            else
            {
                // Once the registry has answered a report over the first connection, an unwanted
                // close would have had its chance to show.
                sync (*first);
                EXPECT_FALSE (first->lost);
                EXPECT_TRUE (track (*first).connected);
            }
        }
        if (c.old == Old::CarriesTheNewHello && ! c.sameInstance)
        {
            // Two records must not share an endpoint. The old one belongs to another instance, so
            // it is kept but loses its connection.
            EXPECT_FALSE (track (*first).connected) << "one endpoint carries one Fenlo";
        }
    }
}

TEST_F (FenloRegistryTest, AGoneFenloIsRevivedWithinTenSecondsAndForgottenAfter)
{
    CapturedLog log;
    auto fenlo = welcomed ("Bass");
    const auto id = fenlo->fenloId;
    fenlo->endpoint.send (stateMessage (mxo::ChangeOrigin::User, {}, true, chainA()));
    fenlo->endpoint.send (mxo::protocol::makePlugins ({ plugin ("eq", 0, "Pro EQ", 2) }));
    fenlo->endpoint.send (mxo::protocol::makePluginParameters ("eq", parameters (0, 2)));
    // This also stores a full spectrum for the Fenlo, which is what the check for 128 levels after
    // the revival finds.
    sync (*fenlo);
    ASSERT_TRUE (track (*fenlo).auditioning);

    // "bye" ends the connection from the Vorta's side too.
    const auto goneAt = clockMs;
    // The state sent above was an audition, so the checks below can show that disconnecting ends
    // it instead of leaving the track auditioning with nobody there.
    fenlo->endpoint.send (withType ("bye"));
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return fenlo->lost; }));
    EXPECT_FALSE (track (*fenlo).connected);
    EXPECT_FALSE (track (*fenlo).auditioning);
    EXPECT_EQ (registry.getConnection (id).value().disconnectedAtMs, goneAt);
    EXPECT_EQ (log.count ("INFO ", "Fenlo " + id + " disconnected"), 1);

    // Exactly at the limit the record has to survive; the comparison is strictly greater.
    clockMs = goneAt + FenloRegistry::forgetAfterMs;
    registry.timerCallback();
    ASSERT_TRUE (registry.getTrack (id).has_value()) << "kept for exactly 10 s";

    // Revived: settings, plug-ins and spectrum stay; the next state is again a first one.
    auto again = welcomed ("Bass", id);
    auto t = track (*again);
    EXPECT_TRUE (t.connected);
    EXPECT_EQ (t.chain, chainA());
    ASSERT_EQ (t.plugins.size(), 1u);
    EXPECT_EQ (t.plugins[0].parameters.size(), 2u);
    EXPECT_EQ (registry.getSpectrum (id).size(), 128u);
    EXPECT_EQ (registry.getConnection (id).value().disconnectedAtMs, 0u);
    EXPECT_TRUE (registry.getConnection (id).value().firstStatePending);

    // Gone at counter value 0 (which also marks "connected"): still forgotten.
    clockMs = 0;
    // Closed without a "bye" this time, so the registry has to notice the lost connection itself.
    again->endpoint.close();
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return ! track (*again).connected; }));
    const auto changesBefore = changes;
    clockMs = FenloRegistry::forgetAfterMs + 2;
    registry.timerCallback();
    EXPECT_FALSE (registry.getTrack (id).has_value());
    EXPECT_EQ (changes, changesBefore + 1);
    EXPECT_TRUE (registry.getSpectrum (id).empty());

    // After that it starts from a fresh record.
    auto fresh = welcomed ("Bass", id);
    t = track (*fresh);
    EXPECT_EQ (t.chain, mxo::ChainSettings {});
    EXPECT_TRUE (t.plugins.empty());
}

TEST_F (FenloRegistryTest, AnEndpointWithoutHelloIsDroppedOnceMoreThanThreeSecondsPassed)
{
    clockMs = 0xfffff000u; // the counter wraps during the wait
    auto silent = connect();
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return registry.getPendingArrivals().size() == 1; }));
    const auto arrived = clockMs;

    // A wait of exactly the timeout is still allowed and one millisecond more ends it. The two
    // ticks check both sides of that border.
    clockMs = arrived + FenloRegistry::helloTimeoutMs;
    registry.timerCallback();
    EXPECT_EQ (registry.getPendingArrivals().size(), 1u);

    clockMs = arrived + FenloRegistry::helloTimeoutMs + 1;
    registry.timerCallback();
    EXPECT_TRUE (registry.getPendingArrivals().empty());
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return silent->lost; }));
    EXPECT_EQ (registry.getRecordCount(), 0u);
    // Without a hello there was no record, so dropping the endpoint is not a change to report.
    EXPECT_EQ (changes, 0);
}

// A label goes before the host's track name, and a Fenlo with neither is shown as "Untitled
// track". Numbers compare by value and letters without case: comparing character by character
// would put "Track 10" ahead of "track 2".
TEST_F (FenloRegistryTest, ListsTracksInNaturalOrderOfTheirDisplayNames)
{
    // Holds the Fenlos so that their connections stay open until the list has been read.
    std::vector<std::unique_ptr<FakeFenlo>> fenlos;
    fenlos.push_back (welcomed ("", mxo::newIdentity()));
    fenlos.push_back (welcomed ("Host A", mxo::newIdentity(), "Track 10"));
    fenlos.push_back (welcomed ("track 2"));
    fenlos.push_back (welcomed ("Host C", mxo::newIdentity(), "Track 1"));

    juce::StringArray names;
    for (const auto& t : registry.getTracks())
        names.add (t.displayName());
    EXPECT_EQ (names.joinIntoString (","), "Track 1,track 2,Track 10,Untitled track");
}

// Sends the steps in order over one connection, so each row starts from the chain the row before
// it left. The rows tell apart a hand edit, which needs a user's state that sounds different from
// a known one, and an acknowledgement, which needs a request id and no audition.
TEST_F (FenloRegistryTest, StateReportsFollowTheFirstStateRuleAndAcknowledgeApplies)
{
    CapturedLog log;
    struct Edit
    {
        juce::String fenloId, displayName;
        mxo::ChainSettings before, after;
    };
    std::vector<Edit> edits;
    std::vector<std::pair<juce::String, mxo::ChainSettings>> applied;
    registry.onUserEditedChain = [&] (const juce::String& id, const juce::String& name, const mxo::ChainSettings& before,
                                      const mxo::ChainSettings& after) { edits.push_back ({ id, name, before, after }); };
    registry.onApplied = [&] (const juce::String&, const juce::String& requestId, const mxo::ChainSettings& chain) {
        applied.push_back ({ requestId, chain });
    };

    auto fenlo = welcomed ("Vocal");
    // Sounds exactly like chainB and differs in who owns the compressor. It has to be stored but
    // must not be reported as an edit.
    auto ownersOnly = chainB();
    ownersOnly.compressor.owner = mxo::Owner::User;
    auto nullChain = stateMessage (mxo::ChangeOrigin::User, {}, false, chainA());
    // The member stays in the message as null. That is not the same as a state without a chain,
    // which is valid and leaves the stored chain alone.
    nullChain.getDynamicObject()->setProperty ("chain", juce::var());
    const mxo::MidiSettings notes { 5 };

    using mxo::ChangeOrigin;
    const struct
    {
        const char* what;
        juce::var message;
        // What this one step adds, not running totals. The same "apply_1" comes twice, first as an
        // audition that adds 0 and then as applied, which adds 1.
        int edits, applied;
        mxo::ChainSettings chain; // stored afterwards
        bool auditioning;
    } steps[] = {
        { "the first state after the hello is no hand edit", stateMessage (ChangeOrigin::User, {}, false, chainA()), 0, 0, chainA(), false },
        { "a later one that sounds different is", stateMessage (ChangeOrigin::User, {}, false, chainB()), 1, 0, chainB(), false },
        { "owner changes alone are not", stateMessage (ChangeOrigin::User, {}, false, ownersOnly), 0, 0, ownersOnly, false },
        { "an audition acknowledges nothing", stateMessage (ChangeOrigin::Vorta, "apply_1", true, chainA()), 0, 0, chainA(), true },
        { "an applied request is acknowledged", stateMessage (ChangeOrigin::Vorta, "apply_1", false, chainA()), 0, 1, chainA(), false },
        { "a Vorta state without a request is not", stateMessage (ChangeOrigin::Vorta, {}, false, chainB()), 0, 0, chainB(), false },
        { "notes alone keep the chain", stateMessage (ChangeOrigin::User, {}, true, {}, notes), 0, 0, chainB(), true },
        { "an unreadable state changes nothing", nullChain, 0, 0, chainB(), true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const auto editsBefore = edits.size();
        const auto appliedBefore = applied.size();
        fenlo->endpoint.send (step.message);
        // An unreadable state leaves no trace to wait for, so the report that follows it on the
        // same connection shows that it has been handled.
        sync (*fenlo);
        EXPECT_EQ ((int) (edits.size() - editsBefore), step.edits);
        EXPECT_EQ ((int) (applied.size() - appliedBefore), step.applied);
        EXPECT_EQ (track (*fenlo).chain, step.chain);
        EXPECT_EQ (track (*fenlo).auditioning, step.auditioning);
    }

    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].fenloId, fenlo->fenloId);
    EXPECT_EQ (edits[0].displayName, "Vocal");
    EXPECT_EQ (edits[0].before, chainA());
    EXPECT_EQ (edits[0].after, chainB());
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_EQ (applied[0].first, "apply_1");
    EXPECT_EQ (applied[0].second, chainA());
    // The notes arrived in the last readable step; the unreadable one after it must not have
    // cleared them.
    EXPECT_EQ (track (*fenlo).midi, notes);
    EXPECT_EQ (log.count ("WARN ", "Bad state message: Fenlo settings must be an object"), 1);
}

TEST_F (FenloRegistryTest, NamesAnalysisAndSpectrumReportsUpdateTheRecord)
{
    int analyses = 0;
    registry.onAnalysis = [&] { ++analyses; };
    auto fenlo = welcomed ("Kick");
    const auto send = [&] (const juce::var& m) {
        fenlo->endpoint.send (m);
        sync (*fenlo);
    };

    // Every "track" counts as a change, changed or not.
    auto changesBefore = changes;
    send (mxo::protocol::makeTrack ({ "Kick In", "Kick", "kick" }));
    send (mxo::protocol::makeTrack ({ "Kick In", "Kick", "kick" }));
    EXPECT_EQ (changes, changesBefore + 2);
    EXPECT_EQ (track (*fenlo).trackName, "Kick In");
    EXPECT_EQ (track (*fenlo).role, "kick");

    // Analyses always reach onAnalysis; only a change of audio presence is a change.
    mxo::AnalysisSnapshot snapshot;
    changesBefore = changes;
    // The record starts without audio and this snapshot has none either, so the analysis is passed
    // on but nothing counts as changed. The next one turns hasAudio on and does count.
    send (mxo::protocol::makeAnalysis (snapshot));
    EXPECT_EQ (changes, changesBefore);
    snapshot.hasAudio = true;
    snapshot.loudness.samplePeakDbfs = -3.0f;
    send (mxo::protocol::makeAnalysis (snapshot));
    EXPECT_EQ (changes, changesBefore + 1);
    // Not an object, so it must not reach onAnalysis: the count stays at the two good reports.
    send (withType ("analysis", { { "analysis", 5 } }));
    EXPECT_EQ (analyses, 2);
    EXPECT_TRUE (track (*fenlo).analysis.hasAudio);
    EXPECT_EQ (track (*fenlo).analysis.loudness.samplePeakDbfs, -3.0f);

    // Spectrum levels are replaced only by a full set of 128.
    fenlo->endpoint.send (spectrumOf (-12.0f));
    // Read while the message just sent is still waiting for the message loop, so adding 1 gives
    // the revision after exactly this report.
    const auto revision = registry.getSpectrumRevision() + 1;
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return registry.getSpectrumRevision() == revision; }));
    fenlo->endpoint.send (spectrumOf (-70.0f, 127));
    fenlo->endpoint.send (withType ("someFutureReport"));
    // Comes after the short spectrum and the unknown type on the same connection, so seeing its
    // label means that both were handled and ignored.
    fenlo->endpoint.send (mxo::protocol::makeTrack ({ "Kick In", "marker", "kick" }));
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return track (*fenlo).label == "marker"; }));
    EXPECT_EQ (registry.getSpectrumRevision(), revision);
    EXPECT_EQ (registry.getSpectrum (fenlo->fenloId), std::vector<float> (128, -12.0f));
}

// Follows one plug-in through a parameter list that arrives in pieces. Three sizes matter: the 120
// parameters it reported, the number described so far, and the indices a message names.
// Descriptions have to continue or overwrite the list, and values and edits may address only what
// is already described.
TEST_F (FenloRegistryTest, PluginParameterChunksMergeAndOutOfRangeIndicesAreIgnored)
{
    struct Edit
    {
        juce::String pluginName;
        juce::StringArray names;
    };
    std::vector<Edit> edits;
    registry.onUserEditedPlugin = [&] (const juce::String&, const juce::String& displayName, const juce::String& pluginName,
                                       const juce::StringArray& names) {
        EXPECT_EQ (displayName, "Keys");
        edits.push_back ({ pluginName, names });
    };

    auto fenlo = welcomed ("Keys");
    const auto send = [&] (const juce::var& m) {
        fenlo->endpoint.send (m);
        sync (*fenlo);
    };
    // Fetches a fresh copy each time, since one taken earlier would not show later reports. at()
    // throws if the plug-in list is unexpectedly empty.
    const auto eq = [&] { return track (*fenlo).plugins.at (0); };

    send (mxo::protocol::makePlugins ({ plugin ("eq", 0, "Pro EQ", 120), plugin ("comp", 1, "Glue", 2) }));
    send (mxo::protocol::makePluginParameters ("eq", parameters (0, 50)));
    send (mxo::protocol::makePluginParameters ("eq", parameters (50, 50)));
    ASSERT_EQ (eq().parameters.size(), 100u);
    // With 100 entries the next new index has to be 100. Starting at 110 would leave ten entries
    // without a description.
    send (mxo::protocol::makePluginParameters ("eq", parameters (110, 10))); // a gap: dropped
    EXPECT_EQ (eq().parameters.size(), 100u);

    // Values and hand edits while 20 descriptions are still missing: only what arrived is
    // addressed, though the plug-in reports 120 parameters.
    mxo::protocol::PluginValues values { "eq", { { 99, 0.25f, "-6 dB" }, { 100, 0.5f, "x" }, { 2147483647, 1.0f, "y" } }, { 3, 7, 105 } };
    auto message = mxo::protocol::makePluginValues (values);
    // Points into the message's own array, so what is appended here is sent. The two entries are
    // built by hand because the second index does not fit an int: 4294967297 is 2^32 + 1 and would
    // become 1 if cut to 32 bits.
    auto* list = message["values"].getArray();
    list->add (mxo::protocol::objectOf ({ { "i", -1 }, { "v", 0.9 }, { "t", "negative" } }));
    list->add (mxo::protocol::objectOf ({ { "i", 4294967297.0 }, { "v", 0.9 }, { "t", "wraps to 1" } }));
    send (message);
    EXPECT_EQ (eq().parameters[99].value, 0.25f);
    EXPECT_EQ (eq().parameters[99].text, "-6 dB");
    EXPECT_EQ (eq().parameters[1].text, "") << "an index beyond int32 must not wrap onto a parameter";
    EXPECT_EQ (eq().parameters[0].text, "");
    // 105 is dropped, not remembered for later, so it counts as a newcomer when it is named again
    // once its description has arrived.
    EXPECT_EQ (eq().userOwned, (std::set<int> { 3, 7 }));
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].pluginName, "Pro EQ");
    EXPECT_EQ (edits[0].names.joinIntoString (","), "Param 3,Param 7");

    // The rest of the list arrives; it never grows beyond the reported count.
    send (mxo::protocol::makePluginParameters ("eq", parameters (100, 20)));
    send (mxo::protocol::makePluginParameters ("eq", parameters (120, 5)));
    EXPECT_EQ (eq().parameters.size(), 120u);
    // A chunk that starts inside the list overwrites in place: index 5 gets a new name, and
    // neither its neighbour nor the length changes.
    auto renamed = parameters (5, 1);
    renamed[0].name = "Low Gain";
    send (mxo::protocol::makePluginParameters ("eq", renamed));
    EXPECT_EQ (eq().parameters[5].name, "Low Gain");
    EXPECT_EQ (eq().parameters[6].name, "Param 6");
    send (mxo::protocol::makePluginParameters ("unknown", parameters (0, 3)));

    // A growing set names only the newcomers (in index order); a shrinking one names nothing.
    send (mxo::protocol::makePluginValues ({ "eq", {}, { 3, 7, 105, 5 } }));
    send (mxo::protocol::makePluginValues ({ "eq", {}, { 105 } }));
    ASSERT_EQ (edits.size(), 2u);
    EXPECT_EQ (edits[1].names.joinIntoString (","), "Low Gain,Param 105");
    EXPECT_EQ (eq().userOwned, (std::set<int> { 105 }));

    // A new list keeps what it cannot carry; a plug-in no longer listed goes with its parameters.
    auto eqMoved = plugin ("eq", 2, "Pro EQ", 120);
    eqMoved.bypassed = true;
    send (mxo::protocol::makePlugins ({ eqMoved }));
    const auto t = track (*fenlo);
    ASSERT_EQ (t.plugins.size(), 1u);
    EXPECT_EQ (t.plugins[0].position, 2);
    EXPECT_TRUE (t.plugins[0].bypassed);
    EXPECT_EQ (t.plugins[0].parameters.size(), 120u);
    EXPECT_EQ (t.plugins[0].userOwned, (std::set<int> { 105 }));
}

TEST_F (FenloRegistryTest, AFloodOfTenThousandMessagesLeavesOnlyWhatTheRegistryKeeps)
{
    auto fenlo = welcomed ("Flood");
    constexpr int parameterCount = 50;
    auto busy = chainB();

    // One of each report; the flood repeats them, and in between continues the parameter list
    // past the count the plug-in reported, as if it had no end.
    std::vector<juce::var> cycle;
    cycle.push_back (stateMessage (mxo::ChangeOrigin::User, {}, false, busy, mxo::MidiSettings {}));
    cycle.push_back (mxo::protocol::makePluginParameters ("eq", parameters (0, parameterCount)));
    // Parameter 4000 and edited index 999 do not exist, so each repetition also tries to store
    // something out of range.
    cycle.push_back (mxo::protocol::makePluginValues ({ "eq", { { 1, 0.5f, "half" }, { 4000, 0.1f, "far" } }, { 1, 2, 999 } }));
    cycle.push_back (mxo::protocol::makeAnalysis (mxo::AnalysisSnapshot {}));
    cycle.push_back (spectrumOf (-30.0f));
    cycle.push_back (mxo::protocol::makeTrack ({ "Flood", "", "" }));
    cycle.push_back (withType ("someFutureReport", { { "payload", juce::String::repeatedString ("z", 2000) } }));

    fenlo->endpoint.send (mxo::protocol::makePlugins ({ plugin ("eq", 0, "Pro EQ", parameterCount) }));
    for (const auto& m : cycle)
        fenlo->endpoint.send (m);
    sync (*fenlo);
    // Measured after one full round, so that memory the registry needs once for this record is
    // part of the baseline and only growth counts.
    const auto settled = heapBytes();

    constexpr int floodSize = 10000;
    int nextIndex = parameterCount;
    for (int i = 0; i < floodSize; ++i)
    {
        // Every fourth message continues the list: 2500 messages of ten parameters, from index 50
        // up to 25049, none of which may be kept. The others walk through the seven reports, and
        // as 4 and 7 share no factor each kind keeps coming up.
        if (i % 4 == 3)
        {
            ASSERT_TRUE (fenlo->endpoint.send (mxo::protocol::makePluginParameters ("eq", parameters (nextIndex, 10)))) << i;
            nextIndex += 10;
        }
        else
        {
            ASSERT_TRUE (fenlo->endpoint.send (cycle[(size_t) i % cycle.size()])) << i;
        }
    }
    // The last message in line, so its label shows that the whole flood has been handled. The
    // generous limit is there for slow builds.
    fenlo->endpoint.send (mxo::protocol::makeTrack ({ "Flood", "done", "" }));
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return track (*fenlo).label == "done"; }, 120000));
    delivered (*fenlo);

    const auto t = track (*fenlo);
    ASSERT_EQ (t.plugins.size(), 1u);
    EXPECT_EQ (t.plugins[0].parameters.size(), (size_t) parameterCount);
    EXPECT_EQ (t.plugins[0].userOwned, (std::set<int> { 1, 2 }));
    EXPECT_EQ (registry.getRecordCount(), 1u);
    EXPECT_TRUE (registry.getPendingArrivals().empty());
    EXPECT_EQ (fenlo->receivedTypes(), "welcome,requestAnalysis") << "reports are never answered";

    // The flood carried megabytes; what stays is the one record of bounded size (a few KiB of
    // allocator noise remain, a list grown past its count would be megabytes).
    EXPECT_LT (heapBytes() - settled, 256 * 1024);
}

//==============================================================================
namespace
{
// The longest the message thread went without running a 5 ms timer.
struct StallMeter : private juce::Timer
{
    StallMeter() { startTimer (5); }
    ~StallMeter() override { stopTimer(); }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // The gap includes the timer's own 5 ms. A stall is counted when the next callback comes,
        // so the loop has to run once more after it for the figure to be complete.
        longestMs = std::max (longestMs, now - lastMs);
        lastMs = now;
    }

    double longestMs = 0;
    double lastMs = juce::Time::getMillisecondCounterHiRes();
};
} // namespace

// Runs three kinds of flood from threads of their own while the test thread serves the registry.
// In each, a Fenlo connected beforehand must stay, a newcomer must be welcomed within two seconds,
// and threads, memory and log lines must stay bounded.
TEST_F (FenloRegistryTest, FloodsFromStrangersLeaveTheFenlosConnectedAndANewcomerIsWelcomedPromptly)
{
    namespace flood = mxo::test::flood;
    // Server and strangers live in this one process, so each connection takes two descriptors: a
    // thousand of them need more than two thousand.
    flood::raiseOpenFileLimit();
    const auto port = announcement.socketPort;
    constexpr std::int64_t mebibyte = 1024 * 1024;

    const auto refusedHello = mxo::test::socketHello (announcement, mxo::newIdentity(), "Stranger", {}, "00112233445566778899aabbccddeeff");
    // Both frames are built once, before the threads start. The flooders read them by reference,
    // so they have to outlive the loop below.
    const auto refused = flood::frame (juce::JSON::toString (mxo::protocol::makeHello (refusedHello), true));
    const auto early = flood::frame (juce::JSON::toString (mxo::protocol::makeTrack ({ "Early", juce::String::repeatedString ("x", 4000), "" }), true));

    const struct
    {
        const char* name;
        int flooders;
        int connections; // the flood is on once this many were opened (by all flooders)
        std::function<void (flood::Flooder&)> body;
    } cases[] = {
        { "a thousand silent connections", 1, 1000,
          [port] (flood::Flooder& f) {
              // Opens its connections and then leaves them open until told to stop: it is the
              // number waiting for a hello that strains the server here.
              for (int i = 0; i < 1000 && ! f.shouldStop(); ++i)
                  if (f.open (port) >= 0)
                      ++f.counter;
              while (! f.shouldStop())
                  juce::Thread::sleep (5);
          } },
        { "four strangers flooding frames before a hello", 4, 20,
          [port, &early] (flood::Flooder& f) {
              while (! f.shouldStop())
              {
                  const auto fd = f.open (port);
                  if (fd < 0)
                      continue;
                  ++f.counter;
                  // At most 32 MiB a connection, so that a server that never closes one is not
                  // driven out of memory by this test.
                  for (std::int64_t sent = 0; sent < 32 * mebibyte && ! f.shouldStop(); sent += (std::int64_t) early.size())
                  {
                      // Fails once the server has closed the connection, which is the usual way
                      // out of this loop.
                      if (! flood::sendAll (fd, early.data(), early.size()))
                          break;
                      f.bytes += (std::int64_t) early.size();
                  }
                  char ignored;
                  ::recv (fd, &ignored, 1, 0); // until the server closes it
                  f.close (fd);
                  // A flood of frames, not of connections (the first case is that): reconnecting
                  // at full speed, a fast machine opened 50000 connections in the flood's span
                  // and the newcomer's own connection waited seconds behind them.
                  juce::Thread::sleep (1);
              }
          } },
        { "four strangers saying hellos without the secret", 4, 200,
          [port, &refused] (flood::Flooder& f) {
              while (! f.shouldStop())
              {
                  const auto fd = f.open (port);
                  if (fd < 0)
                      continue;
                  ++f.counter;
                  flood::sendAll (fd, refused.data(), refused.size());
                  char ignored;
                  ::recv (fd, &ignored, 1, 0); // until the server closes it
                  f.close (fd);
              }
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Welcomed before the log is captured, so its own connection line is not among the lines
        // counted at the end.
        auto veteran = welcomed ("Veteran");
        CapturedLog log;
        flood::Peaks peaks;
        StallMeter stalls;

        std::vector<std::unique_ptr<flood::Flooder>> flooders;
        for (int i = 0; i < c.flooders; ++i)
            flooders.push_back (std::make_unique<flood::Flooder> (c.body));
        // Adds up one atomic counter over the flooders, chosen by pointer to member, so
        // connections and bytes share the same code while the threads are still counting.
        const auto total = [&flooders] (auto member) {
            std::int64_t sum = 0;
            for (auto& f : flooders)
                sum += ((*f).*member).load();
            return sum;
        };
        // Either measure will do. A server that keeps its connections open would hold the count at
        // four, and the wait then ends at 4 x 32 = 128 MiB sent.
        EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] {
            return total (&flood::Flooder::counter) >= c.connections || total (&flood::Flooder::bytes) >= c.flooders * 32 * mebibyte;
        }, 60000));
        // The flood goes on for a while (a span of it, not a wait for anything) before the newcomer.
        mxo::test::runMessageLoopFor (500);

        // Everyone that was waiting for a hello so far is overdue at the next housekeeping tick,
        // which comes just after the newcomer said its hello.
        clockMs += FenloRegistry::helloTimeoutMs + 1;
        // Connects after the clock was moved, so its arrival carries the new time and the tick
        // below does not take it for overdue along with the strangers.
        auto newcomer = connect();
        newcomer->endpoint.send (mxo::protocol::makeHello (helloOf (*newcomer, "Newcomer")));
        const auto saidHello = juce::Time::getMillisecondCounterHiRes();
        registry.timerCallback();
        // Waits for the second message, and the time taken below is that one's arrival too, so the
        // figure covers the whole greeting.
        const auto welcome = mxo::test::runMessageLoopUntil ([&] { return newcomer->received.size() >= 2; }, 2000);
        // When the welcome arrived, not when the loop came back to look.
        const auto welcomeMs = (welcome ? newcomer->receivedAtMs[1] : juce::Time::getMillisecondCounterHiRes()) - saidHello;

        // Both are to stay connected through a further span of the flood.
        mxo::test::runMessageLoopFor (500);
        // Both connections have to carry a report to the registry while the flood is still on,
        // which shows more than their not having been closed.
        sync (*veteran);
        sync (*newcomer);
        const auto opened = total (&flood::Flooder::counter);
        // The flooders end before the checks, so a failing one cannot leave threads running
        // against a fixture that is being torn down.
        for (auto& f : flooders)
            f->stop();
        peaks.stop();
        const auto lines = log.lines();
        std::cout << "[ figures  ] " << c.name << " (" << opened << " connections): welcome after " << welcomeMs
                  << " ms, longest stall of the message thread " << stalls.longestMs << " ms, " << peaks.describe()
                  << ", " << lines.size() << " log lines" << std::endl;

        EXPECT_TRUE (welcome) << newcomer->receivedTypes();
        EXPECT_LT (welcomeMs, 2000.0);
        EXPECT_FALSE (veteran->lost);
        EXPECT_FALSE (newcomer->lost);
        EXPECT_TRUE (track (*veteran).connected);
        EXPECT_TRUE (track (*newcomer).connected);
        EXPECT_LT (stalls.longestMs, 1000.0);
        // One thread for each flooder and four for the rest. A server that started a thread for
        // each connection would be far beyond this with hundreds open.
        EXPECT_LE (peaks.threadGrowth(), c.flooders + 4);
        EXPECT_LT (peaks.heapGrowth(), 64 * mebibyte);
#if ! defined(__SANITIZE_ADDRESS__) // whose quarantine keeps freed memory resident
        EXPECT_LT (peaks.residentGrowth(), 64 * mebibyte);
#endif
        // Hundreds of refused connections may not fill the log with a line each, so ten lines are
        // the limit for the whole flood.
        EXPECT_LE (lines.size(), 10) << lines.joinIntoString ("\n");

        veteran.reset();
        newcomer.reset();
        // Lets the registry let go of the strangers before the next case, so its peaks and pending
        // arrivals do not start with leftovers.
        mxo::test::runMessageLoopUntil ([&] { return registry.getPendingArrivals().empty(); });
    }
}

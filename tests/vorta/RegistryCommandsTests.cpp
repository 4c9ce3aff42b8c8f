// Fenlo hosts and a Vorta's registry in one process, over the real transports: the handshake,
// the registry's commands and their all-or-nothing rule, and identities restored into connected
// Fenlos.
#include "FenloRegistry.h"

#include <mxo_core/vorta_link/FenloHost.h>
#include <mxo_core/support/Identity.h>

#include "CapturedLog.h"
#include "MessageLoop.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using mxo::test::runMessageLoopUntil;

/** One Fenlo's side as the processor sees it: a host and what its callbacks received. */
struct Track
{
    explicit Track (juce::String name, mxo::protocol::PluginKind kind = mxo::protocol::PluginKind::audio) : host (kind)
    {
        host.setTrackName (name);
        host.onApply = [this] (const mxo::protocol::Apply& a) { applies.push_back (a); };
        host.onApplyPlugins = [this] (const mxo::protocol::PluginApply& a) { pluginApplies.push_back (a); };
        host.onEndAudition = [this] (const juce::String& id) { endedAuditions.add (id); };
        host.onSubscribeSpectrum = [this] (bool on) { subscriptions.add (on); };
        host.onIdentityChanged = [this] { ++identityChanges; };
        host.onConnected = [this] { ++connections; };
        host.onDisconnected = [this] { ++losses; };
    }

    mxo::FenloHost host;
    std::vector<mxo::protocol::Apply> applies;
    std::vector<mxo::protocol::PluginApply> pluginApplies;
    juce::StringArray endedAuditions;
    juce::Array<bool> subscriptions;
    int identityChanges = 0;
    int connections = 0;
    int losses = 0;
};

mxo::ChainSettings louder()
{
    mxo::ChainSettings s;
    s.trimDb = 6.0f;
    return s.sanitised();
}

class RegistryCommands : public mxo::test::AppSupportTest
{
protected:
    void SetUp() override { ASSERT_TRUE (registry.start (vortaId).isEmpty()); }

    bool connect (std::initializer_list<Track*> tracks)
    {
        for (auto* t : tracks)
            t->host.start();
        return runMessageLoopUntil ([&] {
            for (auto* t : tracks)
                if (! t->host.isConnected() || ! registry.getTrack (t->host.getFenloId()).has_value()
                    || ! registry.getTrack (t->host.getFenloId())->connected)
                    return false;
            return true;
        });
    }

    /** Returns once each track has received everything the registry sent it before: an end of
        an audition of the test's own follows on each connection, and is taken off again. */
    bool delivered (std::initializer_list<Track*> tracks)
    {
        const auto marker = "marker-" + mxo::newIdentity();
        juce::StringArray ids;
        for (auto* t : tracks)
            ids.add (t->host.getFenloId());
        registry.endAudition (ids, marker);
        const auto arrived = runMessageLoopUntil ([&] {
            return std::all_of (tracks.begin(), tracks.end(), [&] (const Track* t) { return t->endedAuditions.contains (marker); });
        });
        for (auto* t : tracks)
            t->endedAuditions.removeString (marker);
        return arrived;
    }

    const juce::String vortaId = mxo::newIdentity();
    FenloRegistry registry { "TestHost" };
};

TEST_F (RegistryCommands, FenlosConnectBindAndReceiveWhatTheRegistrySends)
{
    Track kick ("Kick"), bass ("Bass");
    ASSERT_TRUE (connect ({ &kick, &bass }));
    EXPECT_EQ (kick.host.getBoundVortaId(), vortaId);
    EXPECT_EQ (registry.getTracks().size(), 2u);

    int changes = 0;
    registry.onChange = [&] { ++changes; };
    ASSERT_TRUE (registry.sendSettings ({ { kick.host.getFenloId(), louder() } }, false, "r1", "Louder kick"));
    EXPECT_EQ (registry.getTrack (kick.host.getFenloId())->chain, louder()); // before any answer
    EXPECT_EQ (changes, 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return kick.applies.size() == 1; }));
    EXPECT_EQ (kick.applies[0].requestId, "r1");
    EXPECT_EQ (kick.applies[0].label, "Louder kick");
    EXPECT_FALSE (kick.applies[0].audition);
    ASSERT_TRUE (kick.applies[0].settings.chain.has_value());
    EXPECT_EQ (*kick.applies[0].settings.chain, louder());
    EXPECT_TRUE (bass.applies.empty());

    // An audition leaves the records as they are.
    auto other = louder();
    other.trimDb = -3.0f;
    ASSERT_TRUE (registry.sendSettings ({ { kick.host.getFenloId(), other } }, true, "r2", {}));
    EXPECT_EQ (registry.getTrack (kick.host.getFenloId())->chain, louder());

    registry.endAudition ({}, "r2");
    registry.endAudition ({ bass.host.getFenloId(), mxo::newIdentity() }, "r2");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bass.endedAuditions.size() == 1; }));
    ASSERT_TRUE (delivered ({ &kick, &bass }));
    EXPECT_TRUE (kick.endedAuditions.isEmpty());
    EXPECT_EQ (bass.endedAuditions[0], "r2");
}

TEST_F (RegistryCommands, NothingIsSentWhenOneTargetIsGoneOrCannotTakeAChain)
{
    Track kick ("Kick"), bass ("Bass"), notes ("Notes", mxo::protocol::PluginKind::midi);
    ASSERT_TRUE (connect ({ &kick, &bass, &notes }));

    // A MIDI Fenlo has no chain: the whole command fails; plug-in changes may go to it.
    EXPECT_FALSE (registry.sendSettings ({ { kick.host.getFenloId(), louder() }, { notes.host.getFenloId(), louder() } }, false, "r1", {}));
    EXPECT_TRUE (registry.sendPluginChanges ({ { notes.host.getFenloId(), {} } }, false, "r2", {}));

    bass.host.stop(); // says "bye"
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! registry.getTrack (bass.host.getFenloId())->connected; }));
    int changes = 0;
    registry.onChange = [&] { ++changes; };
    EXPECT_FALSE (registry.sendSettings ({ { kick.host.getFenloId(), louder() }, { bass.host.getFenloId(), louder() } }, false, "r3", {}));
    EXPECT_FALSE (registry.sendPluginChanges ({ { kick.host.getFenloId(), {} }, { bass.host.getFenloId(), {} } }, false, "r4", {}));
    EXPECT_FALSE (registry.sendSettings ({ { mxo::newIdentity(), louder() } }, false, "r5", {}));
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (registry.getTrack (kick.host.getFenloId())->chain, mxo::ChainSettings());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return notes.pluginApplies.size() == 1; }));
    ASSERT_TRUE (delivered ({ &kick, &notes }));
    EXPECT_TRUE (kick.applies.empty());
    EXPECT_TRUE (kick.pluginApplies.empty());
    EXPECT_TRUE (notes.applies.empty());

    EXPECT_TRUE (registry.sendSettings ({}, false, "r6", {})); // an empty command passes
    EXPECT_EQ (changes, 1);
}

TEST_F (RegistryCommands, PluginValuesAreCachedOnlyWhenTheChangeWentOut)
{
    Track keys ("Keys");
    ASSERT_TRUE (connect ({ &keys }));
    auto& cached = registry.findTrack (keys.host.getFenloId())->plugins;
    mxo::HostedPluginState synth;
    synth.id = "synth";
    for (int i = 0; i < 3; ++i)
    {
        mxo::ParameterInfo p;
        p.index = i;
        p.id = "p" + juce::String (i);
        p.value = 0.5f;
        p.text = "50";
        synth.parameters.push_back (p);
    }
    synth.userOwned = { 1, 3 };
    cached = { synth };

    mxo::PluginChange change;
    change.pluginId = "synth";
    change.parameters = { { 1, 0.25f }, { 3, 0.75f } };

    // A change too large for the transport does not go out: nothing is taken as applied.
    auto tooLarge = change;
    tooLarge.preset = juce::String::repeatedString ("x", 300000);
    EXPECT_FALSE (registry.sendPluginChanges ({ { keys.host.getFenloId(), { tooLarge } } }, false, "big", {}));
    EXPECT_EQ (cached[0].parameters[1].value, 0.5f);
    EXPECT_EQ (cached[0].userOwned, (std::set<int> { 1, 3 }));

    ASSERT_TRUE (registry.sendPluginChanges ({ { keys.host.getFenloId(), { change } } }, false, "p1", {}));
    EXPECT_EQ (cached[0].parameters[1].value, 0.25f);
    EXPECT_EQ (cached[0].parameters[1].text, "50"); // the text stays until the Fenlo reports
    EXPECT_TRUE (cached[0].userOwned.empty()); // index 3 is past the list but still leaves the user
    ASSERT_TRUE (runMessageLoopUntil ([&] { return keys.pluginApplies.size() == 1; }));
    EXPECT_EQ (keys.pluginApplies[0].changes, std::vector<mxo::PluginChange> { change });
}

TEST_F (RegistryCommands, TheSpectrumStreamMovesFromTrackToTrack)
{
    Track a ("A"), b ("B");
    ASSERT_TRUE (connect ({ &a, &b }));

    registry.setSpectrumTrack (a.host.getFenloId());
    registry.setSpectrumTrack (a.host.getFenloId()); // the same: nothing
    registry.setSpectrumTrack (b.host.getFenloId());
    registry.setSpectrumTrack (mxo::newIdentity()); // unknown: only b is unsubscribed
    ASSERT_TRUE (runMessageLoopUntil ([&] { return b.subscriptions.size() == 2; }));
    ASSERT_TRUE (delivered ({ &a, &b }));
    EXPECT_EQ (a.subscriptions, (juce::Array<bool> { true, false }));
    EXPECT_EQ (b.subscriptions, (juce::Array<bool> { true, false }));
}

TEST_F (RegistryCommands, ADuplicateIdGivesTheSecondFenloANewIdentity)
{
    Track first ("First"), second ("Second");
    ASSERT_TRUE (connect ({ &first }));
    second.host.restoreFrom (juce::JSON::parse ("{\"fenloId\":\"" + first.host.getFenloId() + "\"}")); // a copied project
    ASSERT_TRUE (connect ({ &second }));
    EXPECT_NE (second.host.getFenloId(), first.host.getFenloId());
    EXPECT_EQ (second.identityChanges, 1);
    EXPECT_EQ (first.identityChanges, 0);
    EXPECT_EQ (registry.getTracks().size(), 2u);
}

//==============================================================================
/** Restored identities, with every Fenlo held to one transport through config.json. */
class RestoredIdentity : public RegistryCommands, public ::testing::WithParamInterface<mxo::TransportKind>
{
protected:
    void SetUp() override
    {
        RegistryCommands::SetUp();
        const auto config = juce::String (R"({"ipcPreference": [")") + mxo::toString (GetParam()) + R"("]})";
        ASSERT_TRUE (appSupport.folder().getChildFile ("config.json").replaceWithText (config));
    }

    /** What a saved project holds under "host": an earlier session's identity, bound to this
        Vorta, whose instance is gone. */
    juce::var savedIdentity (const juce::String& label) const
    {
        mxo::FenloHost earlier (mxo::protocol::PluginKind::audio);
        earlier.setBoundVortaId (vortaId);
        earlier.setLabel (label);
        return earlier.toVar();
    }

    std::vector<mxo::TrackState> recordsNamed (const juce::StringArray& trackNames) const
    {
        auto tracks = registry.getTracks();
        std::erase_if (tracks, [&] (const mxo::TrackState& t) { return ! trackNames.contains (t.trackName); });
        return tracks;
    }

    /** Runs the message loop until every track is connected and the registry holds exactly one
        record per track, connected and under the track's current id; then once more until a
        label sent by each track has reached that record, so that nothing sent before is still on
        its way. False when that never happens. */
    bool settled (std::initializer_list<Track*> tracks)
    {
        juce::StringArray names;
        for (auto* t : tracks)
            names.add (t->host.getTrackName());

        const auto oneRecordEach = [&] {
            const auto records = recordsNamed (names);
            if (records.size() != tracks.size())
                return false;
            for (auto* t : tracks)
            {
                const auto r = registry.getTrack (t->host.getFenloId());
                if (! t->host.isConnected() || ! r.has_value() || ! r->connected || r->trackName != t->host.getTrackName())
                    return false;
            }
            return true;
        };
        if (! runMessageLoopUntil (oneRecordEach))
            return false;

        const auto marker = mxo::newIdentity();
        for (auto* t : tracks)
            t->host.setLabel (marker);
        return runMessageLoopUntil ([&] {
            for (auto* t : tracks)
                if (const auto r = registry.getTrack (t->host.getFenloId()); ! r.has_value() || r->label != marker)
                    return false;
            return true;
        }) && oneRecordEach();
    }

    juce::String duplicateLine (const juce::String& id) const
    {
        return "The Vorta already has a Fenlo with id " + id + "; taking a new id";
    }
};

TEST_P (RestoredIdentity, AConnectedFenloTakesItsSavedIdentityAndKeepsItAcrossRepeatedRestores)
{
    // Each instance connects under a fresh id first, as a reopened project's do before their
    // states arrive; hosts then restore once, or twice.
    const struct
    {
        const char* track;
        int restores;
        bool settleBetween;
    } cases[] = {
        { "Once", 1, false },
        { "Twice at once", 2, false },
        { "Twice, connected in between", 2, true },
        { "Three times at once", 3, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.track);
        mxo::test::CapturedLog log;
        Track track (c.track);
        ASSERT_TRUE (connect ({ &track }));
        const auto fresh = track.host.getFenloId();
        const auto saved = savedIdentity ("Lead");
        const auto restoredId = saved["fenloId"].toString();

        for (int i = 0; i < c.restores; ++i)
        {
            track.host.restoreFrom (saved);
            if (c.settleBetween)
            {
                ASSERT_TRUE (settled ({ &track }));
            }
        }
        ASSERT_TRUE (settled ({ &track })) << recordsNamed ({ c.track }).size() << " records";

        EXPECT_EQ (track.host.getFenloId(), restoredId);
        EXPECT_EQ (track.identityChanges, 0);
        EXPECT_EQ (log.count ("INFO ", duplicateLine (restoredId)), 0);
        EXPECT_FALSE (registry.getTrack (fresh).has_value()) << "the fresh id's record went with it";
        EXPECT_EQ (registry.getTrack (restoredId)->transport, GetParam());
        EXPECT_EQ (track.losses, 0);
    }
}

TEST_P (RestoredIdentity, ARestoreThatKeepsTheIdentityKeepsTheConnectionAndTheNextStateCountsAsTheFirst)
{
    Track track ("Vocal");
    ASSERT_TRUE (connect ({ &track }));
    const auto id = track.host.getFenloId();
    const auto* const endpoint = registry.getConnection (id).value().endpoint;
    ASSERT_TRUE (track.host.send (mxo::protocol::makeState ({ mxo::ChangeOrigin::User, {}, false, { mxo::ChainSettings(), {} } })));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! registry.getConnection (id).value().firstStatePending; })); // the Fenlo's first report

    auto saved = track.host.toVar();
    saved.getDynamicObject()->setProperty ("label", "Lead");
    for (int i = 0; i < 2; ++i)
        track.host.restoreFrom (saved);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return registry.getTrack (id)->label == "Lead" && track.connections == 3; }));

    EXPECT_EQ (registry.getConnection (id).value().endpoint, endpoint);
    EXPECT_TRUE (registry.getConnection (id).value().firstStatePending) << "the restored settings are no hand edit";
    EXPECT_TRUE (registry.getTrack (id)->connected);
    EXPECT_EQ (track.host.getFenloId(), id);
    EXPECT_EQ (track.losses, 0);
    EXPECT_EQ (registry.getTracks().size(), 1u);
}

// Not over shared memory alone: a channel file is named by its Fenlo's id, so a second live
// instance with one id is never attached and never gets as far as its hello.
class CopiedIdentity : public RestoredIdentity
{
};

TEST_P (CopiedIdentity, ACopiedProjectStillGivesTheCopyANewId)
{
    mxo::test::CapturedLog log;
    Track original ("Kick"), copy ("Kick copy");
    ASSERT_TRUE (connect ({ &original, &copy }));
    const auto id = original.host.getFenloId();

    // The copy's project holds the original's identity; hosts may restore it twice.
    const auto saved = original.host.toVar();
    copy.host.restoreFrom (saved);
    copy.host.restoreFrom (saved);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return copy.identityChanges == 1; }));
    ASSERT_TRUE (settled ({ &original, &copy }));

    EXPECT_EQ (original.host.getFenloId(), id);
    EXPECT_NE (copy.host.getFenloId(), id);
    EXPECT_EQ (original.identityChanges, 0);
    EXPECT_EQ (copy.identityChanges, 1);
    EXPECT_EQ (log.count ("INFO ", duplicateLine (id)), 1);
    EXPECT_EQ (recordsNamed ({ "Kick", "Kick copy" }).size(), 2u);
    EXPECT_EQ (original.losses, 0);
}

// By kind, in the names the ThreadSanitizer run selects its tests by.
std::string transportName (const ::testing::TestParamInfo<mxo::TransportKind>& info)
{
    const char* const names[] = { "InProcess", "SharedMemory", "Socket" };
    return names[(int) info.param];
}

INSTANTIATE_TEST_SUITE_P (Transports, RestoredIdentity,
                          ::testing::Values (mxo::TransportKind::socket, mxo::TransportKind::inProcess, mxo::TransportKind::sharedMemory),
                          transportName);
INSTANTIATE_TEST_SUITE_P (Transports, CopiedIdentity, ::testing::Values (mxo::TransportKind::socket, mxo::TransportKind::inProcess),
                          transportName);
} // namespace

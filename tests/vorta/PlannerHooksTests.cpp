// What the Vorta does with the registry's reports for the planner: hand edits into the change
// history and the planner's notes, preview peak warnings, and the settings a Fenlo applied.
#include "PlannerHooks.h"

#include "FakeRegistry.h"

#include <gtest/gtest.h>

using namespace mxo;

namespace
{
using Registry = test::FakeRegistry;

// Starts from default settings and touches the compressor alone, so against a default chain the
// compressor is the sole difference. The label "Adjusted by hand: compressor" depends on that.
ChainSettings withCompressorThreshold (float thresholdDb)
{
    ChainSettings s;
    s.compressor.enabled = true;
    s.compressor.thresholdDb = thresholdDb;
    return s;
}

class PlannerHooksTest : public ::testing::Test
{
protected:
    PlannerHooksTest()
    {
        // Counts each onChange call, so a test can tell a call that signals the page from one that
        // works silently.
        session.onChange = [this] { ++changes; };
    }

    Registry registry;
    KnowledgeLibrary library;
    ProxyClient client;
    ChangeHistory history;
    // Built from the four members above, so it must stay declared below them: members are
    // initialised in declaration order.
    PlannerSession session { registry, library, client, history, "project" };
    int changes = 0;
};
} // namespace

TEST_F (PlannerHooksTest, HandEditsOfOneTrackWithinThreeSecondsMergeIntoOneRecord)
{
    // From original to first the compressor changes, from first to second the trim. Each step has
    // its own label, so the checks can tell which edit a record came from.
    const ChainSettings original, first = withCompressorThreshold (-20.0f);
    auto second = first;
    second.trimDb = -3.0f;

    const struct
    {
        const char* name;
        juce::String secondTrack;
        juce::int64 gapMs;
        bool vortaChangeBetween;
        // Expected length of the history at the end. With the Vorta's change in between it is 3:
        // hand edit, applied change, hand edit.
        size_t records;
    } cases[] = {
        { "2 s apart", "kick", 2000, false, 1 },
        { "2.999 s apart", "kick", 2999, false, 1 },
        { "3.5 s apart", "kick", 3500, false, 2 },
        { "another track", "snare", 1000, false, 2 },
        { "after a change of the Vorta", "kick", 1000, true, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh history and session for each case, so that no record or note of one case can
        // merge with the next.
        ChangeHistory edits;
        PlannerSession planner (registry, library, client, edits, "project");
        // The second edit's time is computed from this one, so the test covers gaps of seconds
        // without waiting for them.
        const juce::int64 start = juce::Time::currentTimeMillis();

        plannerHooks::chainEditedByHand (edits, planner, "kick", "Kick", original, first, start);
        if (c.vortaChangeBetween)
        {
            // The next edit comes just 1000 ms after the first on the same track, so this record
            // in between is what keeps the two from merging.
            ChangeRecord applied;
            applied.label = "Warmer";
            applied.after["kick"] = first;
            edits.add (applied);
        }
        plannerHooks::chainEditedByHand (edits, planner, c.secondTrack, "Second", first, second, start + c.gapMs);

        // An ASSERT, because it leaves the test on a wrong count before front() is called on a
        // list that might be empty.
        ASSERT_EQ (edits.getRecords().size(), c.records);
        const auto& firstRecord = edits.getRecords().front();
        // Holds for merged records too: the label still names the compressor although the second
        // edit moved the trim, and "before" stays at the state ahead of the first edit.
        EXPECT_EQ (firstRecord.label, "Adjusted by hand: compressor");
        EXPECT_EQ (firstRecord.origin, ChangeOrigin::User);
        EXPECT_EQ (firstRecord.before.at ("kick"), original);
        if (c.records == 1)
        {
            // Merging replaces "after" and moves the time to the later edit, for example start +
            // 2000. The single note is still the first edit's, with the name "Kick" and not
            // "Second".
            EXPECT_EQ (firstRecord.after.at ("kick"), second);
            EXPECT_EQ (firstRecord.timeMs, start + c.gapMs);
            EXPECT_EQ (planner.vortaNotes, juce::StringArray { "The user adjusted Kick's compressor by hand; respect their settings." });
        }
        else
        {
            EXPECT_EQ (edits.getRecords().back().label, "Adjusted by hand: output trim");
            // One note for each hand edit. The Vorta's own change went straight into the history
            // and adds none.
            EXPECT_EQ (planner.vortaNotes.size(), 2);
        }
    }
}

TEST_F (PlannerHooksTest, AReadOnlyChatKeepsTheRecordButTakesNoNotes)
{
    session.readOnly = true;
    ChainSettings after;
    // Index 0 appears as "band 1" in the label. The bypass comes second, after a comma.
    after.bands[0].type = BandType::Bell;
    after.bands[0].gainDb = 3.0f;
    after.bypassed = true;
    plannerHooks::chainEditedByHand (history, session, "kick", "Kick", {}, after, juce::Time::currentTimeMillis());
    plannerHooks::pluginEditedByHand (session, "Kick", "Pro-Q 3", { "Gain", "Q" });

    ASSERT_EQ (history.getRecords().size(), 1u);
    EXPECT_EQ (history.getRecords().front().label, "Adjusted by hand: band 1, bypass");
    EXPECT_TRUE (session.vortaNotes.isEmpty());
    // The two calls together signal once, although neither left a note.
    EXPECT_EQ (changes, 1);

    // The same call with the same arguments now leaves its note, so the flag alone made the
    // difference.
    session.readOnly = false;
    plannerHooks::pluginEditedByHand (session, "Kick", "Pro-Q 3", { "Gain", "Q" });
    EXPECT_EQ (session.vortaNotes, juce::StringArray { "The user changed Gain, Q on Pro-Q 3 (Kick) by hand; respect their settings." });
    EXPECT_EQ (changes, 1) << "a plug-in note is no change the page shows";
}

TEST_F (PlannerHooksTest, OnlyAPreviewOfHostedPluginMovesWarnsOfATargetPeakingAboveMinusOne)
{
    TrackState kick;
    kick.fenloId = "kick";
    kick.trackName = "Kick";
    kick.connected = true;
    kick.analysis.hasAudio = true;
    // Above the -1 dBFS limit, and printed with one decimal: -0.54 becomes "-0.5" in the warning.
    kick.analysis.loudness.samplePeakDbfs = -0.54f;
    registry.tracks = { kick };

    const auto proposalWith = [] (MoveType type, bool auditioning) {
        Proposal p;
        p.id = "p1";
        p.auditioning = auditioning;
        // No track in the registry has the id "gone", so the hook must also cope with a target it
        // cannot look up.
        p.plan.targets = { "kick", "gone" };
        Move move;
        move.type = type;
        move.trackId = "kick";
        p.plan.moves = { move };
        return p;
    };

    // The first two proposals each miss one condition, the third meets both: it is auditioning and
    // it moves a hosted plug-in.
    session.proposals = { proposalWith (MoveType::EqBell, true), proposalWith (MoveType::PluginSet, false),
                          proposalWith (MoveType::PluginSet, true) };
    plannerHooks::analysisArrived (session);
    // The same peak a second time gives the same text, so the change count below stays at 1.
    plannerHooks::analysisArrived (session);

    EXPECT_TRUE (session.proposals[0].previewWarning.isEmpty()) << "equaliser moves only";
    EXPECT_TRUE (session.proposals[1].previewWarning.isEmpty()) << "not auditioning";
    EXPECT_EQ (session.proposals[2].previewWarning,
               "Kick is peaking at -0.5 dBFS with this preview. Bring down the amount, or check the plugin's output.");
    EXPECT_EQ (changes, 1) << "only a new text counts";

    registry.tracks[0].analysis.loudness.samplePeakDbfs = -6.0f;
    plannerHooks::analysisArrived (session);
    EXPECT_FALSE (session.proposals[2].previewWarning.isEmpty()) << "a warning stays once given";
}

TEST_F (PlannerHooksTest, AppliedSettingsBecomeTheChangesAfterUnlessItWasUndone)
{
    ChangeRecord applied;
    applied.label = "Warmer";
    // The record first holds default settings, which differ from the reported ones, so an accepted
    // report can be seen.
    applied.after["kick"] = ChainSettings();
    applied.requestId = "apply_p1";
    applied.proposalId = "p1";
    const auto changeId = history.add (applied);
    const auto timeMs = history.getRecords().front().timeMs;

    Proposal proposal;
    proposal.id = "p1";
    proposal.changeId = changeId;
    session.proposals = { proposal };

    const auto reported = withCompressorThreshold (-18.0f);
    // Three reports that must change nothing: a request id of an audition, a track the change does
    // not cover, and a proposal the session does not hold.
    plannerHooks::settingsApplied (history, session, "kick", "audition_p1", reported);
    plannerHooks::settingsApplied (history, session, "snare", "apply_p1", reported);
    plannerHooks::settingsApplied (history, session, "kick", "apply_p9", reported);
    EXPECT_EQ (history.getRecords().front().after.at ("kick"), ChainSettings());
    // count() looks without inserting, so the check itself cannot add the track.
    EXPECT_EQ (history.getRecords().front().after.count ("snare"), 0u);

    // Request, proposal and track now all match, so the reported settings replace the recorded
    // ones while the record keeps its time.
    plannerHooks::settingsApplied (history, session, "kick", "apply_p1", reported);
    EXPECT_EQ (history.getRecords().front().after.at ("kick"), reported);
    EXPECT_EQ (history.getRecords().front().timeMs, timeMs);

    ChangeRecord undone = applied;
    undone.changeId = {};
    undone.undone = true;
    // The proposal now points at the undone record, so the request id "apply_p1" leads there and
    // not to the first record.
    session.proposals[0].changeId = history.add (undone);
    plannerHooks::settingsApplied (history, session, "kick", "apply_p1", withCompressorThreshold (-30.0f));
    EXPECT_EQ (history.getRecords().back().after.at ("kick"), ChainSettings()) << "an undone change keeps what it had";
    EXPECT_EQ (changes, 0);
}

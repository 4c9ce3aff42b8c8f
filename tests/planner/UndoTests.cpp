// Undo of an applied change through the planner session: what reaches the Fenlos, what becomes of the
// record, its proposal and the planner's notes, and what the user is told, from the page and the chat.
#include <mxo_core/planner/PlannerSession.h>

#include "PlannerHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace mxo;

namespace
{
using Kind = ConversationEntry::Kind;

/** Refuses a send, sending nothing, when a named Fenlo is unknown or offline, as the registry
    does; keeps what each accepted send carried and takes it as the tracks' present state, as the
    Fenlos would report it; can refuse plug-in sends on request. */
class UndoRegistry : public test::FakeRegistry
{
public:
    // The base class is called first and its result ignored, so a send that is then refused still
    // appears in calls. Tests use that to tell "refused" from "never attempted": calls has both
    // kinds, sentChains just the accepted ones.
    bool sendSettings (const std::map<juce::String, ChainSettings>& chains, bool audition, const juce::String& requestId,
                       const juce::String& label) override
    {
        FakeRegistry::sendSettings (chains, audition, requestId, label);
        // One unreachable Fenlo refuses the whole map, and the check comes before anything is
        // stored, so a refused send leaves the tracks as they were.
        if (! allReachable (chains))
            return false;
        sentChains.push_back (chains);
        // Later undos compare against this state. Without the write-back, a second undo would
        // still see the applied values and send the chain again.
        for (const auto& [id, chain] : chains)
            track (id).chain = chain;
        return true;
    }

    bool sendPluginChanges (const std::map<juce::String, std::vector<PluginChange>>& changes, bool audition,
                            const juce::String& requestId, const juce::String& label) override
    {
        FakeRegistry::sendPluginChanges (changes, audition, requestId, label);
        if (refusePlugins || ! allReachable (changes))
            return false;
        sentPlugins.push_back (changes);
        // Changes find their plug-in by id, and one whose plug-in is no longer on the track is
        // skipped without an error. The parameter index is used as a subscript, so a track's
        // parameters must be stored in index order.
        for (const auto& [id, list] : changes)
            for (const auto& change : list)
                for (auto& plugin : track (id).plugins)
                    if (plugin.id == change.pluginId)
                        for (const auto& p : change.parameters)
                            plugin.parameters[(size_t) p.index].value = p.value;
        return true;
    }

    // A template because the two sends carry different value types and just the ids matter here.
    // An empty map counts as reachable.
    template <typename Map>
    bool allReachable (const Map& map) const
    {
        for (const auto& [id, value] : map)
            if (const auto track = getTrack (id); ! track.has_value() || ! track->connected)
                return false;
        return true;
    }

    // Gives a reference into tracks, so tests can move a value or take a Fenlo offline in place;
    // replacing the list makes it invalid. An unknown id throws, which the sends avoid by calling
    // allReachable first.
    TrackState& track (const juce::String& fenloId)
    {
        for (auto& t : tracks)
            if (t.fenloId == fenloId)
                return t;
        throw std::out_of_range (fenloId.toStdString());
    }

    std::vector<std::map<juce::String, ChainSettings>> sentChains;
    std::vector<std::map<juce::String, std::vector<PluginChange>>> sentPlugins;
    // Affects the plug-in send alone. The chain send still succeeds, which is how the tests bring
    // about a half-finished undo.
    bool refusePlugins = false;
};

// The two arguments are the values the change touched: (0, 0) is the state before it and (3, -1)
// the state after. Everything else is the same on both sides, so a comparison finds just the band
// gain and the trim.
ChainSettings vocalChain (float bandGainDb, float trimDb)
{
    ChainSettings s;
    s.bands[2] = { BandType::Bell, 3000.0f, bandGainDb, 1.0f, 12, false, -30.0f, Owner::Ai };
    s.trimDb = trimDb;
    return s;
}

// The parameter's index 0 and id "drive" must agree with the plug-in edit in addChange, or the
// undo has nothing to match it with.
HostedPluginState squash (float value)
{
    ParameterInfo p;
    p.index = 0;
    p.id = "drive";
    p.value = value;
    HostedPluginState plugin;
    plugin.id = "plug-1";
    plugin.name = "Squash";
    plugin.parameters = { p };
    return plugin;
}

/** A session over two tracks to which one applied proposal did a vocal band and trim and a bass
    plug-in's drive, untouched since. */
struct UndoHarness
{
    UndoHarness()
    {
        registry.tracks = { test::connectedTrack ("t-vox", "Lead Vox"), test::connectedTrack ("t-bass", "Bass DI") };
        // The tracks start at exactly the record's "after" values: 3 dB and -1 dB on the vocal,
        // 0.6 on the bass. A test makes a "changed since" case by moving one of them away.
        registry.track ("t-vox").chain = vocalChain (3.0f, -1.0f);
        registry.track ("t-bass").plugins = { squash (0.6f) };
        session.onChange = [this] { ++changes; };
        changeId = addChange ("Brighter vocals", "p1");
    }

    // Adds a record and the applied proposal that belongs to it, linked both ways by id. It
    // doesn't touch the tracks, and each call uses the same before and after values, so two
    // changes made with it cover the same settings.
    juce::String addChange (const juce::String& label, const juce::String& proposalId)
    {
        ChangeRecord r;
        r.label = label;
        r.trackNames = { { "t-vox", "Lead Vox" }, { "t-bass", "Bass DI" } };
        r.before["t-vox"] = vocalChain (0.0f, 0.0f);
        r.after["t-vox"] = vocalChain (3.0f, -1.0f);
        r.proposalId = proposalId;
        r.requestId = "apply_" + proposalId;
        // Drive went from 0.2 to 0.6, so an undo sends 0.2 as long as the track still shows 0.6.
        r.pluginEdits = { { "t-bass", "plug-1", "Squash", 0, 0, "drive", "Drive", 0.2f, 0.6f, "20 %", "60 %" } };
        // The history gives out the id, so the proposal can be linked only after the record has
        // been added.
        const auto id = history.add (r);

        Proposal proposal;
        proposal.id = proposalId;
        proposal.status = Proposal::Status::applied;
        proposal.changeId = id;
        session.proposals.push_back (proposal);
        return id;
    }

    // Throws for an id the history doesn't hold, so a mistaken id fails the test at once instead
    // of comparing against some other record.
    const ChangeRecord& record (const juce::String& id) const
    {
        for (const auto& r : history.getRecords())
            if (r.changeId == id)
                return r;
        throw std::out_of_range (id.toStdString());
    }

    // The session is built from the registry, the client and the history, so these must be
    // declared before it; they are then also destroyed after it.
    UndoRegistry registry;
    ChangeHistory history;
    ProxyClient client; // not configured: nothing here asks the planning service
    PlannerSession session { registry, test::plannerLibrary(), client, history, "project" };
    juce::String changeId;
    int changes = 0;
};

const juce::String cannot ("That change can't be undone right now.");
const juce::String cannotDetail ("Unknown, already undone, or its Fenlo is offline.");
const juce::String partialText ("Undone: Brighter vocals. Anything you changed since was left as it is.");
// The names in this text come from the record: the track names of both Fenlos and the plug-in name
// in its edit.
const juce::String halfText ("Only part of \"Brighter vocals\" was undone: the chain settings on Lead Vox are back as they "
                             "were, but the plug-in changes on Bass DI (Squash) could not be sent and still stand. Undo it "
                             "again once that Fenlo is connected.");
} // namespace

TEST (Undo, AnUntouchedChangeGoesBackWholeAndIsMarkedWithItsProposal)
{
    UndoHarness h;
    // A ratio of 8 is a user's edit outside the change. It must neither make the undo partial nor
    // be overwritten, though the whole chain is sent.
    h.registry.track ("t-vox").chain.compressor.ratio = 8.0f; // not part of the change; stays as it is

    EXPECT_TRUE (h.session.undo (h.changeId));

    auto expected = vocalChain (0.0f, 0.0f);
    expected.compressor.ratio = 8.0f;
    ASSERT_EQ (h.registry.sentChains.size(), 1u);
    EXPECT_EQ (h.registry.sentChains[0], (std::map<juce::String, ChainSettings> { { "t-vox", expected } }));
    ASSERT_EQ (h.registry.sentPlugins.size(), 1u);
    const std::vector<PluginChange> bass { { "plug-1", { { 0, 0.2f } }, {}, {} } };
    EXPECT_EQ (h.registry.sentPlugins[0], (std::map<juce::String, std::vector<PluginChange>> { { "t-bass", bass } }));
    // The chain goes out before the plug-ins, and both sends carry the same request id, made from
    // the change id, and the same label.
    EXPECT_EQ (h.registry.calls, juce::StringArray ("settings 1 0 undo_" + h.changeId + " Undone: Brighter vocals",
                                                    "plugins 1 0 undo_" + h.changeId + " Undone: Brighter vocals"));

    EXPECT_TRUE (h.record (h.changeId).undone);
    EXPECT_EQ (h.history.getRecords().size(), 1u) << "an undo adds no record";
    EXPECT_EQ (h.session.proposals[0].status, Proposal::Status::undone);
    EXPECT_EQ (h.session.vortaNotes, juce::StringArray ("The user undid change " + h.changeId + " (Brighter vocals)."));
    EXPECT_TRUE (h.session.entries.empty()) << "the history view and the card show a full undo";
    // Two sends, a record, a proposal and a note were involved, yet the page is told to refresh
    // once.
    EXPECT_EQ (h.changes, 1);
}

TEST (Undo, ThePageSaysWhatBecameOfAnUndoThatWasPartialOrCouldNotGoOut)
{
    // Each row starts from a fresh harness, spoils one thing with `before` and lists all that the
    // undo may leave behind. `result` is what undo returns and `undone` the record's mark; the
    // send counts leave out refused attempts.
    struct Case
    {
        const char* what;
        std::function<void (UndoHarness&)> before;
        bool result, undone;
        int chainSends, pluginSends; // accepted
        juce::String entry, detail;
        int notes;
    };

    const Case cases[] = {
        { "the user moved the band since: the trim and the plug-in still go back",
          [] (UndoHarness& h) { h.registry.track ("t-vox").chain.bands[2].gainDb = 5.0f; }, true, true, 1, 1, partialText, {}, 1 },
        { "the user moved the drive since: the chain still goes back",
          [] (UndoHarness& h) { h.registry.track ("t-bass").plugins[0].parameters[0].value = 0.9f; }, true, true, 1, 0, partialText, {}, 1 },
        { "everything moved since: nothing to send, still undone",
          [] (UndoHarness& h) {
              // The vocal shows 5 dB and -4 dB where the change left 3 and -1, and the plug-in is
              // gone, so neither send has anything to carry. The record is marked all the same,
              // because nothing of the change remains to take back.
              h.registry.track ("t-vox").chain = vocalChain (5.0f, -4.0f);
              h.registry.track ("t-bass").plugins.clear();
          },
          true, true, 0, 0, partialText, {}, 1 },
        { "the vocal Fenlo is offline", [] (UndoHarness& h) { h.registry.track ("t-vox").connected = false; }, false, false, 0, 0,
          cannot, cannotDetail, 0 },
        { "only the plug-in's Fenlo is offline: the chain does not go out alone",
          [] (UndoHarness& h) { h.registry.track ("t-bass").connected = false; }, false, false, 0, 0, cannot, cannotDetail, 0 },
        { "the plug-in send is refused after the chain went out", [] (UndoHarness& h) { h.registry.refusePlugins = true; }, false,
          false, 1, 0, halfText, {}, 1 },
        { "an unknown change", [] (UndoHarness& h) { h.changeId = "chg_000000000000"; }, false, false, 0, 0, cannot, cannotDetail, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UndoHarness h;
        // Kept before the row's step runs, because the unknown-change row overwrites h.changeId
        // and the checks below must still look at the real record.
        const auto applied = h.changeId;
        c.before (h);

        EXPECT_EQ (h.session.undo (h.changeId), c.result);
        EXPECT_EQ ((int) h.registry.sentChains.size(), c.chainSends);
        EXPECT_EQ ((int) h.registry.sentPlugins.size(), c.pluginSends);
        EXPECT_EQ (h.record (applied).undone, c.undone);
        // The proposal follows the record: it becomes undone just when the record does, and stays
        // applied after a refusal or a half-finished undo.
        EXPECT_EQ (h.session.proposals[0].status, c.undone ? Proposal::Status::undone : Proposal::Status::applied);
        // A refusal with nothing sent leaves no note. The half-finished undo leaves one although
        // it returns false, since the vocal chain did change.
        EXPECT_EQ (h.session.vortaNotes.size(), c.notes);
        ASSERT_EQ (h.session.entries.size(), 1u);
        EXPECT_EQ (h.session.entries[0].kind, c.result ? Kind::assistant : Kind::error);
        EXPECT_EQ (h.session.entries[0].text, c.entry);
        EXPECT_EQ (h.session.entries[0].detail, c.detail);
        EXPECT_EQ (h.changes, 1);
    }
}

// A failed undo must leave the record open for another try. The rows differ in what the first try
// managed to send: nothing with the Fenlo offline, the chain alone with the plug-ins refused.
TEST (Undo, AChangeLeftAppliedCanBeUndoneLaterAndThenOnlyOnce)
{
    const struct
    {
        const char* what;
        std::function<void (UndoHarness&, bool)> trouble; // on, then off again
        int chainSendsLater, pluginSendsLater;
        bool partialLater; // the chain was already back
    } cases[] = {
        { "its Fenlo was offline", [] (UndoHarness& h, bool on) { h.registry.track ("t-bass").connected = ! on; }, 1, 1, false },
        { "its plug-in send was refused", [] (UndoHarness& h, bool on) { h.registry.refusePlugins = on; }, 0, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UndoHarness h;
        c.trouble (h, true);
        ASSERT_FALSE (h.session.undo (h.changeId));
        // This is 0 in the offline row and 1 in the refused row, where the chain went out before
        // the failure; the later sends are counted from here.
        const auto chainsBefore = h.registry.sentChains.size();
        c.trouble (h, false);

        bool partial = false;
        juce::String label;
        ASSERT_TRUE (h.session.performUndo (h.changeId, partial, label));
        EXPECT_EQ (label, "Brighter vocals");
        // In the refused row the vocal already stands at 0 dB, not at the 3 dB the change left.
        // The second try takes that for a setting moved since, sends just the plug-in and reports
        // a partial undo.
        EXPECT_EQ (partial, c.partialLater);
        EXPECT_EQ ((int) (h.registry.sentChains.size() - chainsBefore), c.chainSendsLater);
        EXPECT_EQ ((int) h.registry.sentPlugins.size(), c.pluginSendsLater);
        EXPECT_TRUE (h.record (h.changeId).undone);

        const auto calls = h.registry.calls.size();
        // Both outputs get values that a successful undo of this change wouldn't give together, to
        // show that a failed performUndo leaves them untouched.
        partial = true;
        label = "kept";
        EXPECT_FALSE (h.session.performUndo (h.changeId, partial, label)) << "a second undo of the same change";
        EXPECT_TRUE (partial);
        EXPECT_EQ (label, "kept");
        EXPECT_EQ (h.registry.calls.size(), calls) << "nothing is sent again";

        const auto entries = h.session.entries.size();
        EXPECT_FALSE (h.session.undo (h.changeId));
        ASSERT_EQ (h.session.entries.size(), entries + 1);
        EXPECT_EQ (h.session.entries.back().text, cannot);
    }
}

// Read-only stops the undo silently: no send, no entry, no refresh. A running request doesn't stop
// it.
TEST (Undo, InAReadOnlyChatThePageCannotUndoButWhileARequestRunsItCan)
{
    UndoHarness h;
    h.session.readOnly = true;
    EXPECT_FALSE (h.session.undo (h.changeId));
    EXPECT_TRUE (h.registry.calls.isEmpty());
    EXPECT_FALSE (h.record (h.changeId).undone);
    EXPECT_TRUE (h.session.entries.empty());
    EXPECT_EQ (h.changes, 0);

    h.session.readOnly = false;
    h.session.busy = true;
    EXPECT_TRUE (h.session.undo (h.changeId));
    EXPECT_TRUE (h.record (h.changeId).undone);
    EXPECT_TRUE (h.session.entries.empty()) << "a complete undo shows in its history row, not in the chat";
    EXPECT_EQ (h.changes, 1);
}

TEST (Undo, TheChatUndoesTheLatestChangeOfTheVortaAndAHandEditOnlyByItsId)
{
    UndoHarness h;
    const auto older = h.changeId;
    // The tracks still hold the applied values, which are also this record's "after" values, so it
    // can be undone whole first.
    const auto newer = h.addChange ("Tighter bass", "p2");
    ChangeRecord hand;
    // The hand edit is added last, so it is the newest record. "Undo that" has to pass over it
    // because of its origin, not its age.
    hand.label = "Adjusted by hand: band 3";
    hand.origin = ChangeOrigin::User;
    const auto handId = h.history.add (hand);

    ASSERT_TRUE (h.session.sendCommand ("Undo that"));
    EXPECT_TRUE (h.record (newer).undone);
    EXPECT_FALSE (h.record (older).undone);
    EXPECT_FALSE (h.record (handId).undone);
    EXPECT_EQ (h.session.entries.back().kind, Kind::assistant);
    EXPECT_EQ (h.session.entries.back().text, "Undone: Tighter bass.");

    // The older change's sections now show what the newer undo put back, not what it left.
    ASSERT_TRUE (h.session.sendCommand ("go back"));
    EXPECT_TRUE (h.record (older).undone);
    // The newer undo left 0 dB, 0 dB and 0.2, while the older record expects 3, -1 and 0.6.
    // Nothing matches, so nothing is put back, but the record is closed and the answer is the
    // partial one.
    EXPECT_EQ (h.session.entries.back().text, partialText);

    ASSERT_TRUE (h.session.sendCommand ("undo"));
    // Both changes of the Vorta are undone by now. The hand edit is still open, and the chat
    // doesn't offer it.
    EXPECT_EQ (h.session.entries.back().text, "There is nothing to undo yet.");

    EXPECT_TRUE (h.session.undo (handId));
    EXPECT_TRUE (h.record (handId).undone);
    // Three chat commands and one undo by id, with one refresh for each; the command that found
    // nothing to undo counts too.
    EXPECT_EQ (h.changes, 4);
}

TEST (Undo, TheChatSaysWhatWasUndoneWhenThePlugInsRefusedAfterTheChain)
{
    UndoHarness h;
    h.registry.refusePlugins = true;

    // True means the words were taken as a command, not that the undo worked. The failure shows in
    // the entry and the note.
    ASSERT_TRUE (h.session.sendCommand ("undo that"));
    EXPECT_FALSE (h.record (h.changeId).undone);
    ASSERT_EQ (h.session.entries.size(), 2u);
    EXPECT_EQ (h.session.entries[1].kind, Kind::error);
    EXPECT_EQ (h.session.entries[1].text, halfText);
    // The note differs from that of a full undo, so that the planner doesn't take the plug-in
    // changes as gone.
    EXPECT_EQ (h.session.vortaNotes, juce::StringArray ("The user's undo of change " + h.changeId
                                                        + " (Brighter vocals) put back only its chain settings; its plug-in changes still stand."));
    EXPECT_FALSE (h.session.busy);
}

TEST (Undo, TheRevertToolSaysWhatWentBackWhenThePlugInsRefusedAfterTheChain)
{
    const juce::String refused ("cannot be undone (unknown, already undone, or its Fenlo is offline).");
    const struct
    {
        const char* what;
        std::function<void (UndoHarness&)> trouble;
        juce::String after; // what follows the refusal in the error text
    } cases[] = {
        { "the plug-in send is refused after the chain went out", [] (UndoHarness& h) { h.registry.refusePlugins = true; },
          " " + halfText },
        { "nothing went out", [] (UndoHarness& h) { h.registry.track ("t-bass").connected = false; }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Declared before the harness so that it outlives the session and the client that talk to
        // it.
        test::StandInHttpServer server;
        server.script ("POST", "/v1/planner/turn", { 200, test::turnAnswer ("end_turn") });
        UndoHarness h;
        h.client.configure (juce::String (server.url()), "token");
        c.trouble (h);

        // Set by hand because runTools is entered here without the request that would normally
        // lead to it. The wait below ends when busy drops, so without this it would end at once.
        h.session.busy = true;
        // "last" stands for the latest change, and the error text checked below names the real id
        // it was resolved to.
        h.session.runTools ({ { "tu1", "revert", juce::JSON::parse (R"({"change_id":"last"})") } });
        ASSERT_TRUE (test::runMessageLoopUntil ([&h] { return ! h.session.busy; }, 60000));

        const auto requests = server.requests();
        ASSERT_EQ (requests.size(), 1u);
        const auto turn = juce::JSON::parse (juce::String (requests[0].body));
        // The tool's result is the first block of the last message sent. Its content is JSON held
        // as text, so it is parsed a second time to reach the error.
        const auto block = turn["messages"].getArray()->getLast()["content"][0];
        EXPECT_EQ (block["is_error"], juce::var (true));
        EXPECT_EQ (juce::JSON::parse (block["content"].toString())["error"].toString(),
                   "Change '" + h.changeId + "' " + refused + c.after);
        EXPECT_FALSE (h.record (h.changeId).undone);
        EXPECT_EQ (h.session.proposals[0].status, Proposal::Status::applied);
    }
}

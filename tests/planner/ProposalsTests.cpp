#include "PlannerHarness.h"

#include <mxo_core/support/Json.h>

#include <algorithm>
#include <functional>

using namespace mxo;
using mxo::test::PlannerHarness;

namespace
{
juce::String trim (const char* trackId, double gainDb = -2.0)
{
    return juce::String (R"({"track_id":")") + trackId + R"(","why":"w","source":"kb:e1","type":"gain.trim",)"
           + R"("settings":[{"name":"gain_db","value":)" + juce::String (gainDb) + "}]}";
}

juce::String preset (const char* trackId, const char* name = "Warm")
{
    return juce::String (R"({"track_id":")") + trackId + R"(","why":"w","source":"kb:e1","type":"plugin.preset",)"
           + R"("settings":[],"plugin_id":"p1","preset":")" + name + "\"}";
}

juce::var planInput (std::vector<juce::String> moves, const char* targets, const char* intent = "Tame the low end",
                     double confidence = 0.8)
{
    juce::StringArray list;
    for (const auto& m : moves)
        list.add (m);
    const auto text = juce::String (R"({"intent":")") + intent + R"(","explain":"One sentence","confidence":)"
                      + juce::String (confidence) + R"(,"targets":)" + targets + R"(,"moves":[)"
                      + list.joinIntoString (",") + "]}";
    const auto parsed = json::parse (text);
    EXPECT_TRUE (parsed.has_value()) << text;
    return parsed.value_or (juce::var());
}

HostedPluginState squash()
{
    HostedPluginState plugin;
    plugin.id = "p1";
    plugin.name = "Squash";
    plugin.status = "ready";
    plugin.presets = { "Warm", "Bright" };
    return plugin;
}

// A session whose bass hosts a plug-in with two presets, with three tracks in the request's scope.
struct Cards
{
    Cards()
    {
        track ("t-bass").plugins = { squash() };
        h.session.scope.trackIds = { "t-vox", "t-bass", "t-gtr1" };
    }

    TrackState& track (const char* fenloId)
    {
        for (auto& t : h.registry.tracks)
            if (t.fenloId == fenloId)
                return t;
        ADD_FAILURE() << fenloId;
        return h.registry.tracks.front();
    }

    juce::String propose (const juce::var& input)
    {
        const auto result = h.session.proposePlan (input);
        EXPECT_EQ (result["status"].toString(), "accepted") << juce::JSON::toString (result);
        return result["plan_id"].toString();
    }

    /** A trim on the vocal and a preset on the bass. */
    juce::String proposeBoth() { return propose (planInput ({ trim ("t-vox"), preset ("t-bass") }, R"(["t-vox","t-bass"])")); }

    Proposal& proposal (const juce::String& id)
    {
        for (auto& p : h.session.proposals)
            if (p.id == id)
                return p;
        ADD_FAILURE() << id;
        return h.session.proposals.front();
    }

    PlannerHarness h;
};

struct Proposals : ::testing::Test, Cards
{
};
} // namespace

TEST_F (Proposals, APlanThatDoesNotReadOrValidateIsRejectedWithItsViolationsAndChangesNothing)
{
    struct Case
    {
        const char* name;
        juce::var input;
        std::vector<std::pair<juce::String, int>> violations; // code, move index
    };
    const Case cases[] = {
        { "not an object", juce::var ("plan"), { { "malformed", -1 } } },
        { "several faults read as one violation", json::parse (R"({"intent":1,"targets":{},"moves":3})").value_or (juce::var()),
          { { "malformed", -1 } } },
        { "a target out of scope", planInput ({ trim ("t-gtr2") }, R"(["t-gtr2"])"), { { "out_of_scope", -1 } } },
        { "each violation in order with its move", planInput ({ trim ("t-vox"), trim ("t-bass", 40) }, R"(["t-vox"])", "i", 0.5),
          { { "low_confidence", -1 }, { "move_target_not_listed", 1 }, { "value_out_of_range", 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = h.session.proposePlan (c.input);
        EXPECT_EQ (result["status"].toString(), "rejected");
        const auto* violations = result["violations"].getArray();
        ASSERT_NE (violations, nullptr);
        ASSERT_EQ (violations->size(), (int) c.violations.size()) << juce::JSON::toString (result);
        for (int i = 0; i < violations->size(); ++i)
        {
            EXPECT_EQ ((*violations)[i]["code"].toString(), c.violations[(size_t) i].first);
            EXPECT_EQ ((int) (*violations)[i]["move_index"], c.violations[(size_t) i].second);
        }
        if (c.violations.front().first == "malformed")
        {
            MixPlan plan;
            EXPECT_EQ ((*violations)[0]["message"].toString(), MixPlan::parse (c.input, plan));
        }
    }

    EXPECT_TRUE (h.session.proposals.empty());
    EXPECT_TRUE (h.session.entries.empty());
    EXPECT_TRUE (h.session.focus.isEmpty());
    EXPECT_EQ (h.session.nextId, 0);
    EXPECT_TRUE (h.registry.calls.isEmpty());
}

TEST_F (Proposals, AnAcceptedPlanBecomesTheOnlyOpenCardAndEndsTheAuditionOfTheOneItSupersedes)
{
    h.session.requestCredits = 3;
    const auto result = h.session.proposePlan (planInput ({ trim ("t-vox") }, R"(["t-vox"])", "Calm the vocal"));
    EXPECT_EQ (juce::JSON::toString (result, true),
               R"({"status": "accepted", "plan_id": "p1", "note": "Shown to the user as a proposal card with A/B preview and your )"
               R"(explain line. Nothing is applied until they press Apply. This request is complete."})");
    ASSERT_EQ (h.session.proposals.size(), 1u);
    const auto& first = h.session.proposals[0];
    EXPECT_EQ (first.credits, std::optional<int> (3));
    EXPECT_EQ (first.targetNames, (std::map<juce::String, juce::String> { { "t-vox", "Lead Vox" } }));
    EXPECT_EQ (h.session.requestProposalId, "p1");
    EXPECT_EQ (h.session.focus, juce::StringArray ("t-vox"));
    ASSERT_EQ (h.session.entries.size(), 1u);
    EXPECT_EQ (h.session.entries[0].kind, ConversationEntry::Kind::proposal);
    EXPECT_EQ (h.session.entries[0].text, "Calm the vocal");
    EXPECT_EQ (h.session.entries[0].refId, "p1");
    EXPECT_EQ (h.session.entries[0].detail, "");
    EXPECT_EQ (h.changes, 0);

    ASSERT_TRUE (h.session.setAudition ("p1", true));
    h.registry.calls.clear();
    h.session.requestCredits = 0;
    const auto second = propose (planInput ({ preset ("t-bass") }, R"(["t-bass"])"));

    // The superseded card's own Fenlos end their preview, not the new plan's.
    EXPECT_EQ (h.registry.calls, juce::StringArray ("end t-vox aud_p1_3"));
    EXPECT_EQ (second, "p4");
    ASSERT_EQ (h.session.proposals.size(), 2u);
    EXPECT_EQ (h.session.proposals[0].status, Proposal::Status::superseded);
    EXPECT_FALSE (h.session.proposals[0].auditioning);
    const auto& made = h.session.proposals[1];
    EXPECT_EQ (made.status, Proposal::Status::proposed);
    EXPECT_EQ (made.amountPercent, 100);
    EXPECT_FALSE (made.auditioning);
    EXPECT_FALSE (made.credits.has_value());
    EXPECT_EQ (h.session.focus, juce::StringArray ("t-bass"));

    propose (planInput ({ trim ("t-gtr1") }, R"(["t-gtr1"])"));
    EXPECT_EQ (std::count_if (h.session.proposals.begin(), h.session.proposals.end(),
                              [] (const Proposal& p) { return p.status == Proposal::Status::proposed; }),
               1);
}

TEST_F (Proposals, AnAuditionSendsTheCardAsItStandsUntilItIsSwitchedOff)
{
    const auto id = proposeBoth();
    ASSERT_TRUE (h.session.setAudition (id, true));
    EXPECT_FALSE (h.session.setAudition (id, true));
    EXPECT_EQ (h.registry.calls, juce::StringArray ({ "settings 1 1 aud_p1_3 Tame the low end", "plugins 1 1 aud_p1_3 Tame the low end" }));

    // Leaving the vocal's only chain move out still sends the vocal its own settings.
    h.registry.calls.clear();
    ASSERT_TRUE (h.session.setMoveEnabled (id, 0, false));
    EXPECT_EQ (h.registry.calls[0], "settings 1 1 aud_p1_3 Tame the low end");

    h.session.proposals[0].previewWarning = "Lead Vox is peaking";
    h.registry.calls.clear();
    ASSERT_TRUE (h.session.setAudition (id, false));
    EXPECT_FALSE (h.session.setAudition (id, false));
    EXPECT_EQ (h.registry.calls, juce::StringArray ("end t-vox,t-bass aud_p1_3"));
    EXPECT_EQ (h.session.proposals[0].previewWarning, "");
    EXPECT_EQ (h.changes, 3);
}

TEST_F (Proposals, APreviewThatCannotReachItsFenlosOrNoLongerFitsStops)
{
    const auto id = proposeBoth();

    // Switching on while the plug-in is not running is refused before anything is sent.
    track ("t-bass").plugins[0].status = "crashed";
    EXPECT_FALSE (h.session.setAudition (id, true));
    EXPECT_TRUE (h.registry.calls.isEmpty());
    EXPECT_FALSE (proposal (id).auditioning);
    EXPECT_EQ (h.session.entries.back().text, "This proposal no longer fits the Fenlos' current settings.");
    EXPECT_TRUE (h.session.entries.back().detail.contains ("isn't running here"));

    // A running preview whose plug-in goes away stops on the next change of the card.
    track ("t-bass").plugins[0].status = "ready";
    ASSERT_TRUE (h.session.setAudition (id, true));
    const auto requestId = proposal (id).auditionRequestId;
    track ("t-bass").plugins.clear();
    h.registry.calls.clear();
    EXPECT_TRUE (h.session.setProposalAmount (id, 80));
    EXPECT_EQ (h.registry.calls, juce::StringArray ("end t-vox,t-bass " + requestId));
    EXPECT_FALSE (proposal (id).auditioning);
    EXPECT_TRUE (h.session.entries.back().detail.contains ("names plugin 'p1'"));

    // A send that fails stops the preview and ends what part of it may have arrived.
    track ("t-bass").plugins = { squash() };
    h.registry.answer = false;
    h.registry.calls.clear();
    EXPECT_TRUE (h.session.setAudition (id, true));
    EXPECT_FALSE (proposal (id).auditioning);
    EXPECT_EQ (h.session.entries.back().text, "Preview stopped: a Fenlo went offline.");
    EXPECT_EQ (h.registry.calls.size(), 2);
    EXPECT_TRUE (h.registry.calls[1].startsWith ("end t-vox,t-bass aud_p1_"));
}

TEST_F (Proposals, TheAmountIsLimitedAndResentOnlyWhilePreviewing)
{
    const auto id = proposeBoth();
    const std::pair<int, int> amounts[] = { { 20, 50 }, { 40, 50 }, { 400, 150 }, { 200, 150 }, { 75, 75 }, { 150, 150 } };
    for (const auto& [asked, stored] : amounts)
    {
        EXPECT_TRUE (h.session.setProposalAmount (id, asked));
        EXPECT_EQ (proposal (id).amountPercent, stored) << asked;
    }
    EXPECT_TRUE (h.registry.calls.isEmpty());

    ASSERT_TRUE (h.session.setAudition (id, true));
    h.registry.calls.clear();
    EXPECT_TRUE (h.session.setProposalAmount (id, 120));
    EXPECT_EQ (h.registry.calls.size(), 2);
}

TEST_F (Proposals, MoveSwitchesTakeOnlyAMoveOfThePlan)
{
    const auto id = proposeBoth();
    EXPECT_FALSE (h.session.setMoveEnabled (id, -1, false));
    EXPECT_FALSE (h.session.setMoveEnabled (id, 2, false));
    EXPECT_TRUE (proposal (id).plan.moves[0].enabled && proposal (id).plan.moves[1].enabled);
    EXPECT_EQ (h.changes, 0);

    EXPECT_TRUE (h.session.setMoveEnabled (id, 1, false));
    EXPECT_FALSE (proposal (id).plan.moves[1].enabled);
    EXPECT_TRUE (h.session.setMoveEnabled (id, 1, true));
    EXPECT_TRUE (proposal (id).plan.moves[1].enabled);
    EXPECT_TRUE (h.registry.calls.isEmpty());
}

TEST_F (Proposals, CardOperationsRefuseAnUnknownOrClosedCardAndAReadOnlyChat)
{
    const std::pair<const char*, std::function<bool (PlannerSession&, const juce::String&)>> operations[] = {
        { "audition", [] (PlannerSession& s, const juce::String& id) { return s.setAudition (id, true); } },
        { "move", [] (PlannerSession& s, const juce::String& id) { return s.setMoveEnabled (id, 0, false); } },
        { "amount", [] (PlannerSession& s, const juce::String& id) { return s.setProposalAmount (id, 80); } },
        { "apply", [] (PlannerSession& s, const juce::String& id) { return s.applyProposal (id); } },
        { "cancel", [] (PlannerSession& s, const juce::String& id) { return s.cancelProposal (id); } },
    };
    const auto id = proposeBoth();
    const auto entries = h.session.entries.size();

    for (const auto& [name, operation] : operations)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (operation (h.session, "p9"));
        EXPECT_FALSE (operation (h.session, "P1"));
        h.session.readOnly = true;
        EXPECT_FALSE (operation (h.session, id));
        h.session.readOnly = false;
        for (const auto status : { Proposal::Status::applied, Proposal::Status::cancelled, Proposal::Status::superseded,
                                   Proposal::Status::undone })
        {
            h.session.proposals[0].status = status;
            EXPECT_FALSE (operation (h.session, id));
        }
        h.session.proposals[0].status = Proposal::Status::proposed;
    }

    const auto& p = proposal (id);
    EXPECT_EQ (p.status, Proposal::Status::proposed);
    EXPECT_FALSE (p.auditioning);
    EXPECT_EQ (p.amountPercent, 100);
    EXPECT_TRUE (p.plan.moves[0].enabled);
    EXPECT_EQ (p.auditionRequestId, "");
    EXPECT_EQ (h.session.entries.size(), entries);
    EXPECT_TRUE (h.session.vortaNotes.isEmpty());
    EXPECT_TRUE (h.registry.calls.isEmpty());
    EXPECT_EQ (h.changes, 0);
}

TEST_F (Proposals, ApplyingSendsBothHalvesThenRecordsTheChangeAndEndsThePreview)
{
    const auto id = proposeBoth();
    ASSERT_TRUE (h.session.setAudition (id, true));
    h.registry.calls.clear();
    h.session.busy = true; // a request that runs does not hold the card back
    const auto entries = h.session.entries.size();

    ASSERT_TRUE (h.session.applyProposal (id));
    EXPECT_EQ (h.registry.calls, juce::StringArray ({ "settings 1 0 apply_p1 One sentence", "plugins 1 0 apply_p1 One sentence",
                                                     "end t-vox,t-bass aud_p1_3" }));
    ASSERT_EQ (h.history.getRecords().size(), 1u);
    const auto& record = h.history.getRecords()[0];
    const auto& p = proposal (id);
    EXPECT_EQ (p.status, Proposal::Status::applied);
    EXPECT_EQ (p.changeId, record.changeId);
    EXPECT_TRUE (p.appliedFromPreview);
    EXPECT_FALSE (p.auditioning);
    EXPECT_EQ (record.label, "Tame the low end");
    EXPECT_EQ (record.proposalId, "p1");
    EXPECT_EQ (record.requestId, "apply_p1");
    EXPECT_EQ (record.origin, ChangeOrigin::Vorta);
    EXPECT_EQ (record.trackNames, (std::map<juce::String, juce::String> { { "t-bass", "Bass DI" }, { "t-vox", "Lead Vox" } }));
    EXPECT_EQ (record.after.size(), 1u);
    EXPECT_FLOAT_EQ (record.after.at ("t-vox").trimDb, -2.0f);
    ASSERT_EQ (record.pluginPresets.size(), 1u);
    EXPECT_EQ (record.pluginPresets[0].preset, "Warm");
    EXPECT_EQ (h.session.entries.size(), entries);
    EXPECT_EQ (h.session.vortaNotes, juce::StringArray ("The user applied proposal p1 (Tame the low end) as change " + p.changeId + "."));
}

TEST_F (Proposals, ApplyingIsRefusedWholeWhenATargetIsOfflineOrAMoveNoLongerFits)
{
    const char* offline = "Couldn't apply: a target Fenlo is offline. Nothing was changed.";
    const char* noLongerFits = "This proposal no longer fits the Fenlos' current settings.";
    struct Case
    {
        const char* name;
        std::function<void (Cards&)> change;
        const char* text;
        const char* detail;
    };
    const Case cases[] = {
        { "the chain's Fenlo offline", [] (Cards& t) { t.track ("t-vox").connected = false; }, offline, "" },
        { "only the plug-in's Fenlo offline", [] (Cards& t) { t.track ("t-bass").connected = false; }, offline, "" },
        { "the trim set by hand", [] (Cards& t) { t.track ("t-vox").chain.trimOwner = Owner::User; }, noLongerFits,
          "Move 1: the output trim was set by hand" },
        { "the plug-in removed", [] (Cards& t) { t.track ("t-bass").plugins.clear(); }, noLongerFits,
          "Move 2 names plugin 'p1', which isn't in this track's Fenlo. Use a plugin_id from hosted_plugins" },
        { "the plug-in stopped", [] (Cards& t) { t.track ("t-bass").plugins[0].status = "crashed"; }, noLongerFits, "Squash isn't running" },
        { "the preset gone", [] (Cards& t) { t.track ("t-bass").plugins[0].presets = { "Bright" }; }, noLongerFits,
          "Squash has no preset 'Warm'" },
        { "both at once, joined", [] (Cards& t) {
              t.track ("t-vox").chain.trimOwner = Owner::User;
              t.track ("t-bass").plugins[0].presets = {};
          },
          noLongerFits, "Move 1: the output trim was set by hand; Squash has no preset 'Warm'" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Cards t;
        const auto id = t.proposeBoth();
        c.change (t);
        const auto changes = t.h.changes;

        EXPECT_FALSE (t.h.session.applyProposal (id));
        EXPECT_TRUE (t.h.registry.calls.isEmpty()) << t.h.registry.calls.joinIntoString ("\n");
        EXPECT_TRUE (t.h.history.getRecords().empty());
        EXPECT_EQ (t.proposal (id).status, Proposal::Status::proposed);
        EXPECT_EQ (t.h.session.entries.back().kind, ConversationEntry::Kind::error);
        EXPECT_EQ (t.h.session.entries.back().text, c.text);
        EXPECT_TRUE (t.h.session.entries.back().detail.startsWith (c.detail)) << t.h.session.entries.back().detail;
        EXPECT_EQ (t.h.changes, changes + 1);
        EXPECT_TRUE (t.h.session.vortaNotes.isEmpty());
    }
}

TEST_F (Proposals, CancellingEndsThePreviewAndTellsThePlannerNextTime)
{
    const auto id = proposeBoth();
    ASSERT_TRUE (h.session.setAudition (id, true));
    h.registry.calls.clear();
    const auto entries = h.session.entries.size();

    ASSERT_TRUE (h.session.cancelProposal (id));
    EXPECT_EQ (h.registry.calls, juce::StringArray ("end t-vox,t-bass aud_p1_3"));
    EXPECT_EQ (proposal (id).status, Proposal::Status::cancelled);
    EXPECT_FALSE (proposal (id).auditioning);
    EXPECT_EQ (h.session.entries.size(), entries);
    EXPECT_EQ (h.session.vortaNotes, juce::StringArray ("The user cancelled proposal p1 (Tame the low end); nothing was applied."));
}

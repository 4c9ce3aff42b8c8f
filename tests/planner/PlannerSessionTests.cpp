// The planner session's own state: ids, the start of a request and what refuses or answers it
// locally, answers to questions, the saved form of the chat, and destruction.
#include <mxo_core/planner/PlannerSession.h>
#include <mxo_core/support/Paths.h>

#include "PlannerHarness.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

using namespace mxo;
using mxo::test::PlannerHarness;
using mxo::test::turnAnswer;

namespace
{
using Kind = ConversationEntry::Kind;

juce::String oneLine (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

ChangeRecord record (ChangeOrigin origin, bool undone)
{
    ChangeRecord r;
    r.label = "Brighter vocals";
    r.origin = origin;
    r.undone = undone;
    return r;
}
} // namespace

TEST (PlannerSession, EveryIdComesFromOneCounterAndTheFirstEntryDatesTheChat)
{
    PlannerHarness h;
    EXPECT_EQ (h.session.createdMs, 0);
    h.session.addEntry (Kind::user, "Hello");
    ASSERT_EQ (h.session.entries.size(), 1u);
    EXPECT_EQ (h.session.entries[0].id, "e1");
    EXPECT_EQ (h.session.entries[0].timeMs, h.nowMs);
    EXPECT_EQ (h.session.createdMs, h.nowMs);

    EXPECT_EQ (h.session.drawId ("p"), "p2") << "proposals, questions and entries share the counter";
    const auto created = h.session.createdMs;
    h.nowMs += 5000;
    h.session.addEntry (Kind::assistant, "Hi");
    EXPECT_EQ (h.session.entries[1].id, "e3");
    EXPECT_EQ (h.session.createdMs, created);

    h.session.resetChat();
    h.session.addEntry (Kind::user, "Again");
    EXPECT_EQ (h.session.entries[0].id, "e4") << "a new chat keeps counting";
}

TEST (PlannerSession, ACommandIsRefusedWhenBlankWhileBusyOrInAReadOnlyChat)
{
    const struct
    {
        const char* name;
        const char* text;
        bool busy, readOnly;
    } cases[] = {
        { "blank", " \t\n ", false, false },
        { "busy", "Brighten the vocals", true, false },
        { "read-only", "Brighten the vocals", false, true },
        { "read-only undo", "undo", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlannerHarness h;
        h.session.busy = c.busy;
        h.session.readOnly = c.readOnly;
        EXPECT_FALSE (h.session.sendCommand (c.text));
        EXPECT_TRUE (h.session.entries.empty());
        EXPECT_EQ (h.changes, 0);
        EXPECT_TRUE (h.session.stateBeforeRequest.isVoid());
        mxo::test::drainMessageQueue();
        EXPECT_TRUE (h.server.requests().empty());
    }
}

class PlannerSessionAppSupport : public mxo::test::AppSupportTest
{
};

TEST_F (PlannerSessionAppSupport, WithoutAConfiguredServiceARequestSaysWhereToSetItUp)
{
    const struct
    {
        const char* name;
        bool url, token;
    } cases[] = { { "no token", true, false }, { "no address", false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlannerHarness h;
        h.client.configure (c.url ? juce::String (h.server.url()) : juce::String(), c.token ? "token" : "");
        ASSERT_TRUE (h.session.sendCommand ("  Brighten the vocals "));

        ASSERT_EQ (h.session.entries.size(), 2u);
        EXPECT_EQ (h.session.entries[0].kind, Kind::user);
        EXPECT_EQ (h.session.entries[0].text, "Brighten the vocals");
        EXPECT_EQ (h.session.entries[1].kind, Kind::error);
        EXPECT_EQ (h.session.entries[1].text, "Brevant is not connected to its planner yet.");
        EXPECT_EQ (h.session.entries[1].detail, "Set proxyUrl and proxyToken in "
                                                    + appSupport.folder().getChildFile ("config.json").getFullPathName()
                                                    + " (scripts/bootstrap.sh writes them), then reopen the Vorta.");
        EXPECT_FALSE (h.session.busy);
        EXPECT_EQ (h.changes, 1);
        mxo::test::drainMessageQueue();
        EXPECT_TRUE (h.server.requests().empty());
    }
}

TEST (PlannerSession, UndoPhrasesAreAnsweredHereWithoutAskingTheService)
{
    const juce::String undone ("Undone: Brighter vocals.");
    const juce::String nothing ("There is nothing to undo yet.");
    const struct
    {
        const char* text;
        std::vector<ChangeRecord> records;
        juce::String answer; // empty: the service is asked
        Kind kind;
    } cases[] = {
        { "  UNDO That  ", { record (ChangeOrigin::Vorta, false) }, undone, Kind::assistant },
        { "take that back!", { record (ChangeOrigin::Vorta, false), record (ChangeOrigin::User, false) }, undone, Kind::assistant },
        { "Revert", { record (ChangeOrigin::Vorta, true) }, nothing, Kind::assistant },
        { "undo", { record (ChangeOrigin::User, false) }, nothing, Kind::assistant },
        { "go back", {}, nothing, Kind::assistant },
        { "undo the last change", {}, nothing, Kind::assistant },
        { "undo the reverb on the vocals", { record (ChangeOrigin::Vorta, false) }, {}, Kind::assistant },
        { "undo that please", { record (ChangeOrigin::Vorta, false) }, {}, Kind::assistant },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        PlannerHarness h;
        h.answer (200, turnAnswer ("end_turn", "[]"));
        for (const auto& r : c.records)
            h.history.add (r);

        ASSERT_TRUE (h.session.sendCommand (c.text));
        ASSERT_FALSE (h.session.entries.empty());
        EXPECT_EQ (h.session.entries[0].text, juce::String (c.text).trim());
        if (c.answer.isEmpty())
        {
            EXPECT_TRUE (h.session.busy);
            ASSERT_TRUE (h.settle());
            EXPECT_EQ (h.server.requests().size(), 1u);
            continue;
        }

        EXPECT_FALSE (h.session.busy);
        ASSERT_EQ (h.session.entries.size(), 2u);
        EXPECT_EQ (h.session.entries[1].kind, c.kind);
        EXPECT_EQ (h.session.entries[1].text, c.answer);
        EXPECT_EQ (h.changes, 1);
        mxo::test::drainMessageQueue();
        EXPECT_TRUE (h.server.requests().empty());
    }
}

TEST (PlannerSession, ARequestThatNamesNoTrackWorksOnTheFocus)
{
    const struct
    {
        const char* text;
        juce::StringArray focus, scope;
        bool fromFocus;
    } cases[] = {
        { "Make it warmer", { "t-bass" }, { "t-bass" }, true },
        { "Make it warmer", {}, {}, false },
        { "Make the lead vox warmer", { "t-bass" }, { "t-vox" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        PlannerHarness h;
        h.answer (200, turnAnswer ("end_turn"));
        h.session.focus = c.focus;
        ASSERT_TRUE (h.session.sendCommand (c.text));
        EXPECT_EQ (h.session.scope.text, c.text);
        EXPECT_EQ (h.session.scope.trackIds, c.scope);
        EXPECT_EQ (h.session.scope.fromFocus, c.fromFocus);
        ASSERT_TRUE (h.settle());
    }
}

TEST (PlannerSession, OnlyTheAwaitedQuestionTakesAnAnswerWhichCarriesTheRequestOn)
{
    // The request waits on q2 of an ask_user call: busy, with no call outstanding.
    const auto waiting = [] (PlannerHarness& h) {
        h.session.busy = true;
        h.session.scope.trackIds = { "t-vox" };
        h.session.scope.ambiguousGroups = { { "t-gtr1", "t-gtr2" } };
        h.session.questions = { { "q2", "Which guitar?", { "Guitar L", "Guitar R" }, { "t-gtr1", "t-gtr2" }, {}, false } };
        h.session.awaitingQuestionId = "q2";
        h.session.awaitingToolUseId = "tu-ask";
        h.session.toolResults = { { "tu-list", juce::var ("listed"), false }, { "tu-ask", {}, false } };
    };

    const struct
    {
        const char* name;
        const char* questionId;
        const char* answer;
        bool busy, answeredBefore;
    } refusals[] = {
        { "not busy", "q2", "Guitar L", false, false },
        { "another question", "q1", "Guitar L", true, false },
        { "blank answer", "q2", "   ", true, false },
        { "already answered", "q2", "Guitar L", true, true },
    };
    for (const auto& c : refusals)
    {
        SCOPED_TRACE (c.name);
        PlannerHarness h;
        waiting (h);
        h.session.busy = c.busy;
        h.session.questions[0].answered = c.answeredBefore;
        EXPECT_FALSE (h.session.answerQuestion (c.questionId, c.answer));
        EXPECT_EQ (h.session.awaitingQuestionId, "q2");
        EXPECT_EQ (h.session.scope.trackIds, juce::StringArray ("t-vox"));
        EXPECT_TRUE (h.session.toolResults[1].content.isVoid());
        EXPECT_EQ (h.changes, 0);
    }

    PlannerHarness h;
    h.answer (200, turnAnswer ("end_turn"));
    waiting (h);
    ASSERT_TRUE (h.session.answerQuestion ("q2", "  guitar l "));
    EXPECT_TRUE (h.session.questions[0].answered);
    EXPECT_EQ (h.session.questions[0].answer, "guitar l");
    EXPECT_EQ (h.session.scope.trackIds, juce::StringArray ("t-vox", "t-gtr1"));
    EXPECT_TRUE (h.session.scope.ambiguousGroups.empty()) << "a group left with one track goes";
    EXPECT_EQ (h.session.focus, juce::StringArray ("t-vox", "t-gtr1"));
    EXPECT_TRUE (h.session.awaitingQuestionId.isEmpty());
    EXPECT_TRUE (h.session.awaitingToolUseId.isEmpty());
    ASSERT_TRUE (h.settle());

    // The whole batch goes back, the answer in the ask_user call's result.
    const auto turns = h.turns();
    ASSERT_EQ (turns.size(), 1u);
    const auto& results = turns[0]["messages"][0]["content"];
    ASSERT_EQ (results.size(), 2);
    EXPECT_EQ (results[0]["content"], juce::var ("listed"));
    EXPECT_EQ (results[1]["tool_use_id"], juce::var ("tu-ask"));
    EXPECT_EQ (results[1]["content"].toString(),
               oneLine (juce::JSON::parse (R"({"answer":"guitar l","selected_track_ids":["t-gtr1"],"note":"These tracks are now in scope."})")));
    EXPECT_TRUE (h.session.entries.back().kind != Kind::question) << "the answer adds no entry of its own";
}

TEST (PlannerSession, TheSavedChatCarriesEntriesQuestionsAndThePlannerStateAndOpensAgain)
{
    PlannerHarness h;
    h.answer (200, turnAnswer ("end_turn", R"([{"type":"text","text":"Brighter now."}])", R"("prompt_version":"v7",)"));
    ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
    ASSERT_TRUE (h.settle());
    h.session.questions = { { "q9", "Which one?", { "A", "B" }, { "t-gtr1" }, "A", true }, { "q10", "And?", { "C", "D" }, {}, {}, false } };
    h.session.owedResults = { { "tu1", juce::var ("owed"), true } };
    h.session.focus = { "t-vox" };
    h.session.vortaNotes = { "A note." };

    const auto chat = h.session.chatToVar();
    const auto saved = oneLine (chat);
    juce::StringArray keys;
    for (const auto& p : chat.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "version", "id", "projectId", "createdMs", "updatedMs", "interrupted", "nextId", "entries",
                                          "proposals", "questions", "planner" }));
    EXPECT_EQ (chat["version"], juce::var (1));
    EXPECT_EQ (chat["entries"][0]["kind"], juce::var ("user"));
    EXPECT_EQ (chat["interrupted"], juce::var (false));
    EXPECT_EQ (chat["questions"][1]["answer"], juce::var()) << "null while unanswered";
    EXPECT_EQ (oneLine (chat["planner"]), oneLine (h.session.plannerStateToVar()));
    EXPECT_EQ (chat["planner"]["conversation"]["promptVersion"], juce::var ("v7"));

    PlannerHarness other;
    other.session.projectId = h.session.projectId;
    ASSERT_TRUE (other.session.openChat (chat).wasOk());
    EXPECT_EQ (other.session.chatId, h.session.chatId);
    EXPECT_FALSE (other.session.readOnly);
    EXPECT_EQ (oneLine (other.session.chatToVar()), saved);
    EXPECT_EQ (other.changes, 1);

    // Another project's chat opens read-only, its counter raised above every restored id; a chat of
    // another version, or one opened while a request runs, is refused.
    const auto edited = [&chat] (const char* key, const juce::var& value) {
        juce::DynamicObject::Ptr copy = chat.getDynamicObject()->clone();
        copy->setProperty (key, value);
        return juce::var (copy.get());
    };
    PlannerHarness foreign;
    ASSERT_TRUE (foreign.session.openChat (edited ("nextId", 0)).wasOk());
    EXPECT_TRUE (foreign.session.readOnly);
    EXPECT_EQ ("e" + juce::String (foreign.session.nextId), h.session.entries.back().id);
    EXPECT_FALSE (foreign.session.sendCommand ("Brighten the vocals"));

    EXPECT_TRUE (foreign.session.openChat (edited ("version", 2)).failed());
    foreign.session.busy = true;
    EXPECT_TRUE (foreign.session.openChat (chat).failed());
}

TEST (PlannerSession, AChatSavedMidRequestKeepsThePlannerAsItWasAndReopensWithANotice)
{
    PlannerHarness h;
    h.answer (200, turnAnswer ("end_turn"), 3000);
    h.session.vortaNotes = { "Before the request." };
    ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
    const auto chat = h.session.chatToVar();
    EXPECT_EQ (chat["interrupted"], juce::var (true));
    EXPECT_EQ (oneLine (chat["planner"]), oneLine (h.session.stateBeforeRequest));
    EXPECT_EQ (chat["planner"]["vortaNotes"][0], juce::var ("Before the request."));

    PlannerHarness other;
    other.session.projectId = h.session.projectId;
    ASSERT_TRUE (other.session.openChat (chat).wasOk());
    EXPECT_EQ (other.session.entries.back().kind, Kind::error);
    EXPECT_EQ (other.session.entries.back().text, "The Vorta closed before this request finished. Send it again to carry on.");
    EXPECT_TRUE (other.session.conversation->messages.isEmpty());
    EXPECT_FALSE (other.session.busy);
}

TEST (PlannerSession, DestructionEndsRunningAuditionsAndDropsTheAnswerOnItsWay)
{
    PlannerHarness h;
    h.answer (200, turnAnswer ("end_turn"), 800);
    Proposal previewing, idle;
    previewing.id = "p3";
    previewing.plan.targets = { "t-vox", "t-bass" };
    previewing.auditioning = true;
    previewing.auditionRequestId = "aud_p3_4";
    idle.id = "p5";
    idle.plan.targets = { "t-gtr1" };
    h.session.proposals = { previewing, idle };

    ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
    ASSERT_TRUE (mxo::test::waitUntil ([&] { return ! h.server.requests().empty(); }, 20000));
    const auto changes = h.changes;
    h.owned.reset();

    EXPECT_EQ (h.registry.calls, juce::StringArray ("end t-vox,t-bass aud_p3_4"));
    mxo::test::runMessageLoopFor (1500);
    EXPECT_EQ (h.changes, changes);
}

// The planner session's turn loop against a stand-in planning service: what each model call
// carries, and how every kind of answer moves the request on or ends it.
#include <mxo_core/planner/PlannerSession.h>
#include <mxo_core/planner/TrackTools.h>
#include <mxo_dsp/VarNumbers.h>

#include "MessageBuilders.h"
#include "CapturedLog.h"
#include "PlannerHarness.h"

#include <gtest/gtest.h>

using namespace mxo;
using mxo::test::PlannerHarness;
using mxo::test::turnAnswer;

namespace
{
using Kind = ConversationEntry::Kind;

using test::keysOf;

juce::String oneLine (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

int countEntries (const PlannerSession& session, Kind kind, const juce::String& text = {})
{
    int n = 0;
    for (const auto& e : session.entries)
        n += e.kind == kind && (text.isEmpty() || e.text == text) ? 1 : 0;
    return n;
}

const juce::String tooManySteps ("The planner took too many steps on this request, so the Vorta stopped it.");
} // namespace

TEST (TurnLoop, EachCallCarriesTheConversationThePromptVersionOnceKnownAndTheRequestBlocksInOrder)
{
    PlannerHarness h;
    h.answer (200, turnAnswer ("end_turn", R"([{"type":"text","text":"Brighter now."}])", R"("prompt_version":"v1",)"));
    h.answer (200, turnAnswer ("end_turn", R"([{"type":"text","text":"Again."}])", R"("prompt_version":"v2",)"));

    const auto accepted = juce::JSON::parse (R"({"status":"accepted","plan_id":"p1"})");
    h.session.owedResults = { { "tu-plan", accepted, false }, { "tu-bad", "no such track", true } };
    h.session.vortaNotes = { "The user applied proposal p1.", "The user adjusted Bass DI by hand." };

    ASSERT_TRUE (h.session.sendCommand ("  Brighten the vocals  "));
    ASSERT_TRUE (h.settle());
    const auto firstSnapshot = oneLine (h.session.requestSnapshot);
    EXPECT_TRUE (h.session.owedResults.empty());
    EXPECT_TRUE (h.session.vortaNotes.isEmpty());
    ASSERT_TRUE (h.session.sendCommand ("And the bass"));
    ASSERT_TRUE (h.settle());
    ASSERT_TRUE (h.session.sendCommand ("Now the guitars"));
    ASSERT_TRUE (h.settle());

    const auto turns = h.turns();
    ASSERT_EQ (turns.size(), 3u);
    EXPECT_EQ (h.session.lastRequestPayload, juce::String (h.server.requests().back().body));
    EXPECT_EQ (h.server.requests()[0].path, "/v1/planner/turn");
    EXPECT_EQ (keysOf (turns[0]), juce::StringArray ("conversation_id", "prompt_version", "messages"));
    EXPECT_TRUE (turns[0]["prompt_version"].isVoid()) << "null until the service tells it";
    EXPECT_EQ (turns[1]["prompt_version"], juce::var ("v1"));
    EXPECT_EQ (turns[2]["prompt_version"], juce::var ("v1")) << "a known version is never replaced";
    for (const auto& turn : turns)
        EXPECT_EQ (turn["conversation_id"], juce::var (h.session.conversation->id));

    const auto& first = turns[0]["messages"][0];
    EXPECT_EQ (first["role"], juce::var ("user"));
    const auto* blocks = first["content"].getArray();
    ASSERT_NE (blocks, nullptr);
    ASSERT_EQ (blocks->size(), 5);
    EXPECT_EQ (keysOf ((*blocks)[0]), juce::StringArray ("type", "tool_use_id", "content"));
    EXPECT_EQ ((*blocks)[0]["tool_use_id"], juce::var ("tu-plan"));
    EXPECT_EQ ((*blocks)[0]["content"], juce::var (oneLine (accepted)));
    EXPECT_EQ (keysOf ((*blocks)[1]), juce::StringArray ("type", "tool_use_id", "content", "is_error"));
    EXPECT_EQ ((*blocks)[1]["content"], juce::var ("no such track"));
    EXPECT_EQ ((*blocks)[1]["is_error"], juce::var (true));
    EXPECT_EQ ((*blocks)[2]["text"], juce::var ("<session_snapshot>\n" + firstSnapshot + "\n</session_snapshot>"));
    EXPECT_EQ ((*blocks)[3]["text"],
               juce::var ("<vorta_context>\nThe user applied proposal p1.\nThe user adjusted Bass DI by hand.\n</vorta_context>"));
    EXPECT_EQ ((*blocks)[4]["text"], juce::var ("Brighten the vocals"));

    // Later requests owe nothing and have no notes: the snapshot and the text only.
    const auto& later = turns[1]["messages"][2]["content"];
    ASSERT_EQ (later.size(), 2);
    EXPECT_TRUE (later[0]["text"].toString().startsWith ("<session_snapshot>\n"));
    EXPECT_EQ (later[1]["text"], juce::var ("And the bass"));
    EXPECT_EQ (h.session.conversation->userTurns, 3);
}

TEST (TurnLoop, AFinalAnswerAddsItsTextAsAssistantEntriesAndTheThinkingStepGoes)
{
    const char* stops[] = { "end_turn", "tool_use", "", "stop_sequence" }; // "tool_use" without a call ends the request too
    for (const auto* stop : stops)
    {
        SCOPED_TRACE (stop);
        PlannerHarness h;
        const std::string content = R"([{"type":"text","text":"  Lifted 3 kHz.  "},{"type":"text","text":"   "},{"type":"thinking","thinking":"hm"}])";
        h.answer (200, turnAnswer (stop, content));
        ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
        EXPECT_TRUE (h.session.busy);
        EXPECT_EQ (h.session.step, "Thinking");
        ASSERT_TRUE (h.settle());

        ASSERT_EQ (h.session.entries.size(), 2u);
        EXPECT_EQ (h.session.entries[0].kind, Kind::user);
        EXPECT_EQ (h.session.entries[1].kind, Kind::assistant);
        EXPECT_EQ (h.session.entries[1].text, "Lifted 3 kHz.");
        EXPECT_TRUE (h.session.step.isEmpty());
        EXPECT_TRUE (h.session.stepEntryId.isEmpty());
        EXPECT_EQ (h.statuses, juce::StringArray (""));
        ASSERT_EQ (h.session.conversation->messages.size(), 2);
        EXPECT_EQ (oneLine (h.session.conversation->messages[1]),
                   oneLine (juce::JSON::parse (R"({"role":"assistant","content":)" + juce::String (content) + "}")));
        EXPECT_EQ (h.changes, 2); // the request's start and its end
    }
}

TEST (TurnLoop, EveryFailedAnswerEndsTheRequestWithItsTextAndDetailAndANewConversation)
{
    const juce::String problem ("The planner hit a problem. Your session is untouched.");
    const struct
    {
        const char* name;
        int status; // -1: nothing listens on the port
        std::string body;
        juce::String text, detail, serviceStatus, outOfCredits;
    } cases[] = {
        { "network", -1, "", "Can't reach the Brevant planner. Your session is untouched; you can still undo and A/B.", "", "network_error", "" },
        { "unauthorized", 401, R"({"error":{"type":"unauthorized","message":"Key revoked"}})", "Sign in, please.",
          "unauthorized: Key revoked", "unauthorized", "" },
        { "credits", 402,
          R"({"error":{"type":"insufficient_credits","message":"Not enough credits"},"credits":{"balance":3,"needed":10},"top_up_url":"https://top.up/x"})",
          "You're out of credits for this request. Top up to keep going; your session is untouched, and undo and A/B still work.",
          "insufficient_credits: Not enough credits", "insufficient_credits", "3 10 https://top.up/x" },
        { "credits without details", 402, R"({"error":{"type":"insufficient_credits","message":"No"}})",
          "You're out of credits for this request. Top up to keep going; your session is untouched, and undo and A/B still work.",
          "insufficient_credits: No", "insufficient_credits", "0 0 " },
        { "rate limited", 429, R"({"error":{"type":"rate_limited","message":"Slow down","retryable":true}})",
          "Too many requests right now. Try again in a moment.", "rate_limited: Slow down", "rate_limited", "" },
        { "other status", 500, "<html>oops</html>", problem, "http_500: The proxy answered HTTP 500", "http_500", "" },
        { "a type of the service's own", 503, R"({"error":{"type":"overloaded","message":"Busy"}})", problem, "overloaded: Busy",
          "overloaded", "" },
        { "not an object", 200, "[1,2]", problem, "invalid_response: The proxy's answer was not valid JSON", "invalid_response", "" },
        { "refusal", 200,
          R"({"message":{"content":[{"type":"text","text":"I won't."}],"stop_reason":"refusal","stop_details":{"explanation":"Not a mixing request"}}})",
          "The planner declined this request.", "Not a mixing request", "", "" },
        { "max tokens", 200, turnAnswer ("max_tokens", "[]"),
          "The planner ran out of room for this request. Try asking for one thing at a time.", "stop_reason: max_tokens", "", "" },
        { "no content", 200, R"({"message":{"stop_reason":"end_turn"}})", "The planner sent an answer the Vorta could not read.",
          "message.content missing", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlannerHarness h;
        h.session.unauthorizedText = "Sign in, please.";
        auto detail = c.detail;
        if (c.status < 0)
        {
            int port = 0;
            {
                mxo::test::StandInHttpServer gone;
                port = gone.port();
            }
            const auto url = "http://127.0.0.1:" + juce::String (port);
            h.client.configure (url, "token");
            detail = "network_error: Could not reach the Brevant proxy at " + url + "/v1/planner/turn";
        }
        else
        {
            h.answer (c.status, c.body);
        }

        const auto conversationBefore = h.session.conversation->id;
        mxo::test::CapturedLog log;
        ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
        ASSERT_TRUE (h.settle());

        EXPECT_EQ (h.lastEntry().kind, Kind::error);
        EXPECT_EQ (h.lastEntry().text, c.text);
        EXPECT_EQ (h.lastEntry().detail, detail);
        EXPECT_EQ (countEntries (h.session, Kind::error), 1);
        EXPECT_EQ (countEntries (h.session, Kind::assistant), 0) << "a refused answer's text is not shown";
        EXPECT_EQ (countEntries (h.session, Kind::status), 0);
        EXPECT_EQ (log.count ("WARN ", "Planner error: " + c.text + " (" + detail + ")"), 1);
        EXPECT_EQ (h.statuses, juce::StringArray (c.serviceStatus));
        EXPECT_EQ (h.outOfCredits, c.outOfCredits.isEmpty() ? juce::StringArray() : juce::StringArray (c.outOfCredits));
        EXPECT_NE (h.session.conversation->id, conversationBefore);
        EXPECT_TRUE (h.session.conversation->messages.isEmpty());
        EXPECT_EQ (h.server.requests().size(), c.status < 0 ? 0u : 1u) << "no call is repeated";
    }
}

TEST (TurnLoop, CreditsChargedOverOneRequestAddUpAndEachReportedBalanceIsPassedOn)
{
    PlannerHarness h;
    h.answer (200, turnAnswer ("tool_use", R"([{"type":"tool_use","id":"tu1","name":"list_tracks","input":{}}])",
                               R"("credits":{"charged":2,"balance":98},)"));
    h.answer (200, turnAnswer ("end_turn", R"([])", R"("credits":{"charged":3,"balance":95.7},)"));
    h.answer (200, turnAnswer ("end_turn", R"([])", R"("credits":{"charged":1,"balance":"plenty"},)"));

    // Stands in for a plan accepted during the request: its card shows the running total.
    Proposal card;
    card.id = "p9";
    h.session.proposals.push_back (card);
    h.session.onServiceStatus = [&h] (const juce::String&) { h.session.requestProposalId = "p9"; };

    ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
    ASSERT_TRUE (h.settle());
    EXPECT_EQ (h.session.requestCredits, 5);
    EXPECT_EQ (h.session.proposals[0].credits, std::optional<int> (5));
    EXPECT_EQ (h.balances, (std::vector<int> { 98, 95 }));

    ASSERT_TRUE (h.session.sendCommand ("And the bass"));
    ASSERT_TRUE (h.settle());
    EXPECT_EQ (h.session.requestCredits, 1) << "counted per request";
    EXPECT_EQ (h.balances.size(), 2u) << "a balance that is not a number is not reported";
}

TEST (TurnLoop, APromptVersionMismatchRestartsTheRequestOnceInANewConversation)
{
    const std::string mismatch = R"({"error":{"type":"prompt_version_mismatch","message":"Prompt v1 is gone"}})";
    const struct
    {
        bool secondMismatch;
    } cases[] = { { false }, { true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.secondMismatch ? "twice" : "once");
        PlannerHarness h;
        h.answer (200, turnAnswer ("end_turn", "[]", R"("prompt_version":"v1",)"));
        h.answer (409, mismatch);
        if (c.secondMismatch)
            h.answer (409, mismatch);
        else
            h.answer (200, turnAnswer ("end_turn", R"([{"type":"text","text":"Done with v2."}])", R"("prompt_version":"v2",)"));

        ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
        ASSERT_TRUE (h.settle());
        h.session.vortaNotes = { "A note." };
        ASSERT_TRUE (h.session.sendCommand ("And the bass"));
        ASSERT_TRUE (h.settle());

        const auto turns = h.turns();
        ASSERT_EQ (turns.size(), 3u);
        const auto& refused = turns[1];
        const auto& restart = turns[2];
        EXPECT_EQ (refused["prompt_version"], juce::var ("v1"));
        EXPECT_TRUE (restart["prompt_version"].isVoid());
        EXPECT_NE (restart["conversation_id"], refused["conversation_id"]);
        ASSERT_EQ (restart["messages"].size(), 1) << "only the request itself goes again";
        EXPECT_EQ (oneLine (restart["messages"][0]), oneLine (refused["messages"][2])) << "same text, notes and snapshot";

        if (c.secondMismatch)
        {
            EXPECT_EQ (h.lastEntry().text, "The planner hit a problem. Your session is untouched.");
            EXPECT_TRUE (h.lastEntry().detail.startsWith ("prompt_version_mismatch: "));
            EXPECT_EQ (h.statuses, juce::StringArray ("")) << "a mismatch is not a service status";
        }
        else
        {
            EXPECT_EQ (h.lastEntry().text, "Done with v2.");
            EXPECT_EQ (h.session.conversation->promptVersion, std::optional<juce::String> ("v2"));
            EXPECT_EQ (h.statuses, juce::StringArray ("", ""));
        }
    }
}

TEST (TurnLoop, APauseIsFollowedAtOnceByTheNextCallWithTheAnswerAppended)
{
    PlannerHarness h;
    h.answer (200, turnAnswer ("pause_turn", R"([{"type":"text","text":"Still listening."}])"));
    h.answer (200, turnAnswer ("end_turn", R"([{"type":"text","text":"Done."}])"));

    ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
    ASSERT_TRUE (h.settle());

    const auto turns = h.turns();
    ASSERT_EQ (turns.size(), 2u);
    ASSERT_EQ (turns[1]["messages"].size(), 2) << "no new user message";
    EXPECT_EQ (oneLine (turns[1]["messages"][0]), oneLine (turns[0]["messages"][0]));
    EXPECT_EQ (turns[1]["messages"][1]["role"], juce::var ("assistant"));
    EXPECT_EQ (h.session.conversation->userTurns, 1);
    EXPECT_EQ (countEntries (h.session, Kind::assistant, "Still listening."), 1);
    EXPECT_EQ (h.lastEntry().text, "Done.");
}

TEST (TurnLoop, ARequestMakesAtMostTwelveModelCallsWhateverTheServiceAnswers)
{
    const struct
    {
        const char* name;
        std::string answer;
    } cases[] = {
        { "pausing", turnAnswer ("pause_turn", R"([{"type":"text","text":"Hm."}])") },
        { "calling tools", turnAnswer ("tool_use", R"([{"type":"tool_use","id":"tu","name":"list_tracks","input":{}}])") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlannerHarness h;
        h.answer (200, c.answer); // repeated for every call
        ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&h] { return ! h.session.busy || h.server.requests().size() > 12; }, 60000));
        ASSERT_FALSE (h.session.busy) << "still calling after " << h.server.requests().size() << " calls";

        const auto turns = h.turns();
        EXPECT_EQ (turns.size(), 12u);
        EXPECT_EQ (h.session.modelCalls, 12);
        EXPECT_EQ (h.lastEntry().kind, Kind::error);
        EXPECT_EQ (h.lastEntry().text, tooManySteps);
        EXPECT_EQ (h.lastEntry().detail, "More than 12 model calls");
        ASSERT_FALSE (turns.empty());
        EXPECT_NE (juce::var (h.session.conversation->id), turns.back()["conversation_id"]) << "the next request starts afresh";
        EXPECT_TRUE (h.session.conversation->messages.isEmpty());
    }
}

TEST (TurnLoop, ToolCallsRunLocallyAndTheirResultsGoBackInTheNextCall)
{
    PlannerHarness h;
    h.answer (200, turnAnswer ("tool_use", R"([{"type":"text","text":"Let me look."},
        {"type":"tool_use","id":"tu1","name":"list_tracks","input":{}},
        {"type":"tool_use","id":"tu2","name":"analyze_track","input":{"track_id":"t-vox"}},
        {"type":"tool_use","id":"tu3","name":"analyze_track","input":{"track_id":"t-none"}},
        {"type":"tool_use","id":"tu4","name":"sing_along","input":{}}])"));
    h.answer (200, turnAnswer ("end_turn", R"([{"type":"text","text":"All read."}])"));

    ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
    ASSERT_TRUE (h.settle());

    const auto turns = h.turns();
    ASSERT_EQ (turns.size(), 2u);
    const auto& messages = turns[1]["messages"];
    ASSERT_EQ (messages.size(), 3);
    EXPECT_EQ (messages[1]["content"].size(), 5) << "the assistant message as received";
    EXPECT_EQ (messages[2]["role"], juce::var ("user"));
    const auto& results = messages[2]["content"];
    ASSERT_EQ (results.size(), 4);

    const struct
    {
        const char* toolUseId;
        juce::var content;
        bool error;
    } expected[] = {
        { "tu1", tools::listTracks (h.session.model, h.session.resolver, h.session.scope), false },
        { "tu2", tools::analyzeTrack (h.session.model, "t-vox"), false },
        { "tu3", tools::analyzeTrack (h.session.model, "t-none"), true },
        { "tu4", tools::error ("Unknown tool 'sing_along'"), true },
    };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (expected[i].toolUseId);
        EXPECT_EQ (results[i]["type"], juce::var ("tool_result"));
        EXPECT_EQ (results[i]["tool_use_id"], juce::var (expected[i].toolUseId));
        EXPECT_EQ (results[i]["content"], juce::var (oneLine (expected[i].content))) << "one line of JSON";
        EXPECT_EQ (mxo::detail::hasMember (results[i], "is_error"), expected[i].error);
        if (expected[i].error)
        {
            EXPECT_EQ (results[i]["is_error"], juce::var (true));
        }
    }

    // The steps stay in the chat, finished; the Thinking steps go.
    juce::StringArray steps;
    for (const auto& e : h.session.entries)
        if (e.kind == Kind::status)
        {
            steps.add (e.text);
            EXPECT_TRUE (e.done);
        }
    EXPECT_EQ (steps, juce::StringArray ("Reading the session", "Listening to Lead Vox", "Listening to the track", "Working"));
    EXPECT_EQ (countEntries (h.session, Kind::assistant), 2);
    EXPECT_TRUE (h.session.toolResults.empty());
    EXPECT_EQ (h.session.conversation->userTurns, 1) << "tool results are no user turn";
}

TEST (TurnLoop, AConversationOfTwentyUserTurnsGivesWayToANewOneBeforeTheNextRequest)
{
    const struct
    {
        int turnsBefore;
        bool fresh;
    } cases[] = { { 19, false }, { 20, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.turnsBefore);
        PlannerHarness h;
        h.answer (200, turnAnswer ("end_turn"));
        h.session.conversation->userTurns = c.turnsBefore;
        h.session.conversation->promptVersion = "v1";
        h.session.addEntry (Kind::assistant, "Earlier answer.");
        const auto before = h.session.conversation->id;

        ASSERT_TRUE (h.session.sendCommand ("Brighten the vocals"));
        ASSERT_TRUE (h.settle());

        const auto turn = h.turns().at (0);
        EXPECT_EQ (turn["conversation_id"] == juce::var (before), ! c.fresh);
        EXPECT_EQ (turn["prompt_version"].isVoid(), c.fresh);
        EXPECT_EQ (h.session.conversation->userTurns, c.fresh ? 1 : c.turnsBefore + 1);
        EXPECT_EQ (h.session.entries.front().text, "Earlier answer.") << "the visible chat stays";
    }
}

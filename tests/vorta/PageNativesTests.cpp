// The page's native functions on a real processor: the calling form every one of them keeps (one
// answer, whatever the arguments), how arguments are read, the selection, the last request body,
// the sign-in against a stand-in account site, which pages from the network are opened, and the
// chat list.
#include "PageNatives.h"
#include "VortaProcessor.h"

#include <mxo_core/support/Identity.h>
#include <mxo_core/support/Json.h>

#include "CapturedLog.h"
#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "PrivateKeyring.h"
#include "StandInHttpServer.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Args = std::vector<juce::var>;
using Kind = mxo::ConversationEntry::Kind;
using State = mxo::VortaAccount::State;
// An upper limit for the waits, not a pause: each wait ends as soon as its condition holds, and
// the test asserts that it did. It has to stay well above the longest scripted delay, 1500 ms.
constexpr int answerWaitMs = 20000;

/** A device-code answer; without `complete` the account opens the plain verification page. */
std::string codeAnswer (const std::string& userCode, const std::string& complete)
{
    // The values are pasted in without JSON escaping, so a quote or backslash in either argument
    // would break the body. The interval counts seconds between polls for the token; 60 keeps
    // polls out of the short time a test runs, so the request counts below hold only the code
    // requests.
    return R"({"device_code": "dc-)" + userCode + R"(", "user_code": ")" + userCode
           + R"(", "verification_uri": "https://accounts.test/device", )"
           + (complete.empty() ? std::string() : R"("verification_uri_complete": ")" + complete + R"(", )") + R"("interval": 60})";
}

// Puts the arguments on one line of JSON, so that a failing row of a table can be told by its
// trace.
juce::String argumentsText (const Args& arguments)
{
    juce::Array<juce::var> list;
    for (const auto& a : arguments)
        list.add (a);
    return juce::JSON::toString (juce::var (list), true);
}

/** The functions as the editor registers them, called as the page calls them. */
struct Page
{
    // The tests declare the processor before the page, so it is destroyed after the functions that
    // were built from it.
    explicit Page (VortaProcessor& p) : functions (vortaUi::nativeFunctions (p)) {}

    // Keeps the order of registration, which matters because juce::StringArray compares element by
    // element.
    juce::StringArray names() const
    {
        juce::StringArray all;
        for (const auto& f : functions)
            all.add (f.first);
        return all;
    }

    /** The one answer of the call; a test failure when there are none or several. */
    juce::var call (const juce::String& name, const Args& given = {})
    {
        // The arguments go over exactly as given, neither padded nor cut, so a function sees the
        // real count and has to cope with missing and surplus ones itself.
        juce::Array<juce::var> arguments;
        for (const auto& a : given)
            arguments.add (a);
        for (const auto& [fname, function] : functions)
        {
            if (fname != name)
                continue;
            // The answer must come before the function returns. The completion captures these two
            // locals by reference, and the count is checked right after the call; an answer given
            // later would be counted as none and would write to variables that no longer exist.
            int answers = 0;
            juce::var result;
            EXPECT_NO_THROW (function (arguments, [&] (juce::var v) {
                ++answers;
                result = std::move (v);
            }));
            // This check does not stop the test: with no answer the result is a void var, with
            // several it is the last one.
            EXPECT_EQ (answers, 1) << name;
            return result;
        }
        // A misspelt name is reported here and the test goes on with a void var, so the caller's
        // own check usually fails as well.
        ADD_FAILURE() << "no native function " << name;
        return {};
    }

    // A list of pairs rather than a map, so that the order of registration can be tested.
    std::vector<std::pair<juce::String, mxo::web::NativeFunction>> functions;
};

// GoogleTest builds a new fixture for each test, so the scripted answers, the recorded requests
// and the lists of opened pages never carry over from one test to the next.
class PageNativesTest : public mxo::test::AppSupportTest
{
protected:
    /** The account site and the planning service are the stand-in; `token` gives the Vorta no account. */
    void configure (bool token = false)
    {
        // Has to run before the VortaProcessor is constructed, as every test here does, so that
        // the processor finds these settings. Both addresses lead to the same site object, so its
        // request list holds sign-in and planning calls alike.
        ASSERT_TRUE (appSupport.folder().getChildFile ("config.json").replaceWithText (
            R"({"siteUrl": ")" + site.url() + R"(", "proxyUrl": ")" + site.url() + "\"" + (token ? R"(, "proxyToken": "t0ken"})" : "}")));
    }

    /** The browser replaced by a list, for the page's opener and the account's own. */
    void recordPages (VortaProcessor& p)
    {
        // The two openers fill separate lists, so a test can tell a page opened by a native
        // function from one the account opened by itself when a code arrived.
        p.openPage = [this] (const juce::String& url) { opened.add (url); };
        // With a token there is no account, hence the null check. With false, juce::URL leaves out
        // parameters it holds apart from the address, so a query in a recorded page was part of
        // the address text itself.
        if (auto* account = p.getAccount())
            account->openPage = [this] (const juce::URL& url) { openedByAccount.add (url.toString (false)); };
    }

    // Configuring does not create this folder. The tests use that: after deleting it, its mere
    // existence shows that a chat was saved.
    juce::File chats() const { return appSupport.folder().getChildFile ("Chats"); }

    mxo::test::StandInHttpServer site;
    juce::StringArray opened, openedByAccount;
};

TEST_F (PageNativesTest, EveryFunctionAnswersOnceWithoutWithWrongAndWithExtraArguments)
{
    const mxo::test::PrivateKeyring keyring; // signing out must not touch the user's own keyring
    ASSERT_EQ (keyring.error(), "");
    configure();
    VortaProcessor p;
    recordPages (p);
    Page page (p);

    // The comparison is by order as well as by name. A function that is added, renamed or moved
    // needs the same change here, and rows of its own in the table below.
    EXPECT_EQ (page.names(),
               juce::StringArray ({ "mxo_getCurveAxis", "mxo_getState", "mxo_sendCommand", "mxo_answerQuestion", "mxo_applyProposal",
                                    "mxo_cancelProposal", "mxo_setAudition", "mxo_setMoveEnabled", "mxo_setProposalAmount",
                                    "mxo_undo", "mxo_selectTrack", "mxo_getLastRequestPayload", "mxo_signIn", "mxo_cancelSignIn",
                                    "mxo_signOut", "mxo_openSignInPage", "mxo_openTopUp", "mxo_listChats", "mxo_openChat",
                                    "mxo_newChat" }));

    // A marker that cannot be mistaken for an expected answer: a string answer would appear in
    // JSON with quotes around it, and this text has none.
    const auto object = juce::String ("an object");
    // All rows run on one processor, so their order counts. For example, selecting 7 moves the
    // revision by one, and selecting "7" after it moves nothing, because the number was already
    // stored as that text. Likewise the first cancel ends the running sign-in and moves the
    // revision, while the second finds nothing to cancel.
    const struct
    {
        const char* name;
        Args arguments;
        juce::String answer; // its JSON text, or `object`
        int revisionMoves;   // by how much the call moves the state revision
    } cases[] = {
        { "mxo_getCurveAxis", {}, object, 0 },
        { "mxo_getCurveAxis", { "x", 3 }, object, 0 },
        { "mxo_getState", {}, object, 0 },
        { "mxo_getState", { true }, object, 0 },
        { "mxo_sendCommand", {}, "false", 0 },
        { "mxo_sendCommand", { juce::var() }, "false", 0 },
        { "mxo_sendCommand", { "   ", "Brighten the vocals" }, "false", 0 },
        { "mxo_answerQuestion", {}, "false", 0 },
        { "mxo_answerQuestion", { 7, true }, "false", 0 },
        { "mxo_answerQuestion", { "q1", "Yes", "more" }, "false", 0 },
        { "mxo_applyProposal", {}, "false", 0 },
        { "mxo_applyProposal", { 7 }, "false", 0 },
        { "mxo_applyProposal", { "p9", true }, "false", 0 },
        { "mxo_cancelProposal", {}, "false", 0 },
        { "mxo_cancelProposal", { 7.5 }, "false", 0 },
        { "mxo_cancelProposal", { "p9", "p9" }, "false", 0 },
        { "mxo_setAudition", {}, "false", 0 },
        { "mxo_setAudition", { "p9", "on" }, "false", 0 },
        { "mxo_setAudition", { "p9", true, 3 }, "false", 0 },
        { "mxo_setMoveEnabled", {}, "false", 0 },
        { "mxo_setMoveEnabled", { "p9", "first", true }, "false", 0 },
        { "mxo_setMoveEnabled", { "p9", 0, true, "x" }, "false", 0 },
        { "mxo_setProposalAmount", {}, "false", 0 },
        { "mxo_setProposalAmount", { "p9", "lots" }, "false", 0 },
        { "mxo_setProposalAmount", { "p9", 120, 1 }, "false", 0 },
        // An unknown change is refused with an error entry for the user.
        { "mxo_undo", {}, "false", 1 },
        { "mxo_undo", { 7 }, "false", 1 },
        { "mxo_undo", { "chg_000000000000", true }, "false", 1 },
        { "mxo_selectTrack", {}, "true", 0 },
        { "mxo_selectTrack", { 7 }, "true", 1 },
        { "mxo_selectTrack", { "7", "x" }, "true", 0 },
        { "mxo_getLastRequestPayload", {}, "null", 0 },
        { "mxo_getLastRequestPayload", { "x", 1 }, "null", 0 },
        { "mxo_signIn", {}, "true", 1 },
        { "mxo_signIn", { "x", 2 }, "true", 2 }, // the first sign-in cancelled, then the new one
        { "mxo_cancelSignIn", { false }, "true", 1 },
        { "mxo_cancelSignIn", {}, "true", 0 },
        { "mxo_signOut", {}, "true", 1 },
        { "mxo_signOut", { "x" }, "true", 1 },
        { "mxo_openSignInPage", {}, "true", 0 },
        { "mxo_openSignInPage", { "https://elsewhere.test" }, "true", 0 },
        { "mxo_openTopUp", {}, "true", 0 },
        { "mxo_openTopUp", { "https://elsewhere.test", 1 }, "true", 0 },
        { "mxo_listChats", {}, "[]", 0 },
        { "mxo_listChats", { 1, 2, 3 }, "[]", 0 },
        { "mxo_openChat", {}, "false", 0 },
        { "mxo_openChat", { 7 }, "false", 0 },
        { "mxo_openChat", { "../x", "y" }, "false", 0 },
        { "mxo_newChat", {}, "true", 1 },
        { "mxo_newChat", { "x" }, "true", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " with " + argumentsText (c.arguments));
        p.getSession()->entries.clear(); // what an earlier call added is no chat to save
        // JUCE also reports success when the folder is not there, so this holds on the rows before
        // which nothing was written.
        EXPECT_TRUE (chats().deleteRecursively());
        // Read just before the call and compared just after it, with no message loop run in
        // between, so the difference is what the call does at once and not what a reply does
        // later.
        const auto revision = p.getStateRevision();
        const auto result = page.call (c.name, c.arguments);
        if (c.answer == object)
        {
            EXPECT_TRUE (result.isObject()) << juce::JSON::toString (result, true);
        }
        else
        {
            // Comparing JSON text keeps the types apart: null, false and an empty list give three
            // different texts, where a converting comparison could take one for another.
            EXPECT_EQ (juce::JSON::toString (result, true), c.answer);
        }
        EXPECT_EQ (p.getStateRevision() - revision, c.revisionMoves);
        EXPECT_FALSE (chats().exists()) << "an empty chat is never written";
    }
    // Two rows call the top-up, and both give this page, so the address passed as an argument was
    // ignored. The sign-in rows add nothing to the list because no code has arrived.
    const auto accountPage = juce::String (site.url()) + "/account";
    EXPECT_EQ (opened.joinIntoString (" "), accountPage + " " + accountPage) << "only the top-up opened a page";
}

TEST_F (PageNativesTest, TheCurveAxisIsThe128DisplayFrequencies)
{
    configure (true);
    VortaProcessor p;
    Page page (p);
    const auto first = page.call ("mxo_getCurveAxis");
    EXPECT_EQ (mxo::test::keysOf (first), juce::StringArray ({ "frequenciesHz" }));
    // Points into the array held by `first`, which therefore has to stay alive; it is null when
    // the property is not an array.
    const auto* hz = first["frequenciesHz"].getArray();
    ASSERT_NE (hz, nullptr);
    // Stops the test on a wrong size, before the first and last elements are read.
    ASSERT_EQ (hz->size(), 128);
    EXPECT_NEAR ((double) hz->getFirst(), 20.0, 1.0e-3);
    EXPECT_NEAR ((double) hz->getLast(), 20000.0, 1.0e-2);
    // Strictly rising, so two equal neighbours fail as well.
    for (int i = 1; i < hz->size(); ++i)
        EXPECT_LT ((double) (*hz)[i - 1], (double) (*hz)[i]) << i;
    EXPECT_EQ (juce::JSON::toString (page.call ("mxo_getCurveAxis"), true), juce::JSON::toString (first, true)) << "the same on every call";
}

TEST_F (PageNativesTest, ArgumentsAreReadByPositionWithJuceConversionsAndNumbersKeptInRange)
{
    configure (true);
    VortaProcessor p;
    Page page (p);
    auto& session = *p.getSession();
    mxo::Proposal proposal;
    proposal.id = "p1";
    // The moves keep their default state, which the first rows of the table expect to be enabled.
    proposal.plan.moves.resize (2);
    session.proposals.push_back (proposal);
    // Refers to the session's own copy, the one the calls change; the local `proposal` stays as it
    // was. The reference relies on no proposal being added or removed during the loop.
    const auto& kept = session.proposals.front();

    // Each row starts from what the row before left. Amounts are cut to whole numbers and held
    // within 50 to 150: 87.9 gives 87, -87.9 gives 50. The limit must apply before narrowing to 32
    // bits: 1'000'000'000'000 would wrap to -727379968 and end at 50, not 150. In the same way
    // move index 4'294'967'296 would wrap to 0 and switch the first move back on, so the row
    // expects a refusal with that move still off. A missing flag reads as false.
    const struct
    {
        const char* name;
        Args arguments;
        bool answer;
        int amount;             // the proposal's amount afterwards
        bool firstOn, secondOn; // its moves' enabled flags afterwards
    } cases[] = {
        { "mxo_setProposalAmount", { "p1", 87.9 }, true, 87, true, true },
        { "mxo_setProposalAmount", { "p1", -87.9 }, true, 50, true, true },
        { "mxo_setProposalAmount", { "p1", "120" }, true, 120, true, true },
        { "mxo_setProposalAmount", { "p1", (juce::int64) 1'000'000'000'000 }, true, 150, true, true },
        { "mxo_setProposalAmount", { "p1", 1.0e300 }, true, 150, true, true },
        { "mxo_setProposalAmount", { "p1", -1.0e300 }, true, 50, true, true },
        { "mxo_setProposalAmount", { "p1", std::numeric_limits<double>::quiet_NaN() }, true, 50, true, true },
        { "mxo_setProposalAmount", { "P1", 100 }, false, 50, true, true },
        { "mxo_setMoveEnabled", { "p1", 1.9, false }, true, 50, true, false },
        { "mxo_setMoveEnabled", { "p1", "1", "true" }, true, 50, true, true },
        { "mxo_setMoveEnabled", { "p1", 0 }, true, 50, false, true },
        { "mxo_setMoveEnabled", { "p1", 2, true }, false, 50, false, true },
        { "mxo_setMoveEnabled", { "p1", (juce::int64) 4'294'967'296, true }, false, 50, false, true },
        { "mxo_setAudition", { "p1" }, false, 50, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " with " + argumentsText (c.arguments));
        EXPECT_EQ (page.call (c.name, c.arguments), juce::var (c.answer));
        EXPECT_EQ (kept.amountPercent, c.amount);
        EXPECT_EQ (kept.plan.moves[0].enabled, c.firstOn);
        EXPECT_EQ (kept.plan.moves[1].enabled, c.secondOn);
    }
}

TEST_F (PageNativesTest, SelectingATrackMovesTheRevisionOncePerChange)
{
    configure (true);
    VortaProcessor p;
    Page page (p);
    // Ids are compared with regard to case, so "Fenlo-A" after "fenlo-a" is a change. A void
    // argument reads as empty text, which is why it moves nothing once "" is selected.
    const struct
    {
        juce::var id;
        int revisionMoves;
    } steps[] = { { "fenlo-a", 1 }, { "fenlo-a", 0 }, { "Fenlo-A", 1 }, { "fenlo-b", 1 }, { "", 1 }, { juce::var(), 0 }, { "", 0 } };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.id.toString());
        const auto revision = p.getStateRevision();
        EXPECT_EQ (page.call ("mxo_selectTrack", { s.id }), juce::var (true));
        EXPECT_EQ (p.getStateRevision() - revision, s.revisionMoves);
        EXPECT_EQ (p.getSelectedTrackId(), s.id.toString());
    }
}

TEST_F (PageNativesTest, TheLastRequestPayloadIsNullUntilATurnIsSentThenTheBodyAsSent)
{
    // Scripted before the command is sent, so that the answer is ready when the request comes. It
    // ends the turn at once, with plain text, and so only one request is expected.
    site.script ("POST", "/v1/planner/turn",
                 { 200, R"({"prompt_version":"v1","message":{"stop_reason":"end_turn","content":[{"type":"text","text":"Done."}]}})" });
    configure (true);
    VortaProcessor p;
    Page page (p);
    EXPECT_EQ (page.call ("mxo_getLastRequestPayload"), juce::var());

    ASSERT_EQ (page.call ("mxo_sendCommand", { "Make the kick punchier" }), juce::var (true));
    // The command answers true as soon as it is accepted. The turn itself finishes while the
    // message loop runs, and the session stops being busy then.
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return ! p.getSession()->busy; }, answerWaitMs));
    const auto payload = page.call ("mxo_getLastRequestPayload");
    ASSERT_TRUE (payload.isString());
    // Must hold before front() is used, and it also shows that the recorded request is the one the
    // payload should match.
    ASSERT_EQ (site.requests().size(), 1u);
    // The page gets the body as text, not as a parsed object, so it can be compared character by
    // character with what the site received.
    EXPECT_EQ (payload.toString(), juce::String (site.requests().front().body));
    EXPECT_TRUE (mxo::json::parse (payload.toString()).has_value());
}

TEST_F (PageNativesTest, ASecondQuickSignInDropsTheFirstReply)
{
    // The account's requests run one after the other: the first answer comes late, then the second.
    site.script ("POST", "/api/device/code", { 200, codeAnswer ("FIRST", "https://accounts.test/device?user_code=FIRST"), 1500 });
    site.script ("POST", "/api/device/code", { 200, codeAnswer ("SECOND", "https://accounts.test/device?user_code=SECOND") });
    configure();
    VortaProcessor p;
    recordPages (p);
    Page page (p);
    auto& account = *p.getAccount();

    EXPECT_EQ (page.call ("mxo_signIn"), juce::var (true));
    EXPECT_EQ (page.call ("mxo_signIn"), juce::var (true));
    // No reply has been handled yet, because the message loop has not run since the calls.
    EXPECT_EQ (account.getState(), State::Starting);
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return account.getState() != State::Starting; }, answerWaitMs));
    // Gives a dropped reply or a second opening time to show itself after the state has changed.
    mxo::test::runMessageLoopFor (300);

    // Both requests reach the site: the second sign-in discards the first one's reply but does not
    // keep its request from being sent.
    EXPECT_EQ (site.requests().size(), 2u);
    EXPECT_EQ (account.getState(), State::Waiting);
    EXPECT_EQ (account.getCode().userCode, "SECOND");
    // The joined text holds one address only, so it also shows that the first code's page was
    // never opened.
    EXPECT_EQ (openedByAccount.joinIntoString (" "), "https://accounts.test/device?user_code=SECOND");

    // Opening the page again opens the code's page once more.
    EXPECT_EQ (page.call ("mxo_openSignInPage"), juce::var (true));
    EXPECT_EQ (opened.joinIntoString (" "), "https://accounts.test/device?user_code=SECOND");
}

TEST_F (PageNativesTest, WithATokenTheSignInFunctionsRefuseAndTheTopUpStillOpens)
{
    configure (true);
    VortaProcessor p;
    // The null account is the condition this test rests on: a token in the settings leaves nothing
    // to sign in to.
    ASSERT_EQ (p.getAccount(), nullptr);
    recordPages (p);
    Page page (p);
    const auto revision = p.getStateRevision();
    for (const auto* name : { "mxo_signIn", "mxo_cancelSignIn", "mxo_signOut", "mxo_openSignInPage" })
        EXPECT_EQ (page.call (name), juce::var (false)) << name;
    EXPECT_EQ (page.call ("mxo_openTopUp"), juce::var (true));

    // Lets anything a refused call might have queued run first, so that the unchanged revision and
    // the empty request list mean something.
    mxo::test::runMessageLoopFor (200);
    EXPECT_EQ (p.getStateRevision(), revision);
    EXPECT_TRUE (site.requests().empty());
    EXPECT_EQ (opened.joinIntoString (" "), juce::String (site.url()) + "/account");
}

TEST_F (PageNativesTest, PagesNamedByTheNetworkOpenOnlyAtSafeAddressesElseTheAccountPage)
{
    const juce::String topUpWarning = "Not opening the top-up page the service gave: only https addresses (or http on this computer) are opened";
    const juce::String signInWarning = "Not opening the sign-in page the service gave: only https addresses (or http on this computer) are opened";
    const struct
    {
        const char* given; // empty: none given
        bool safe;
    } addresses[] = {
        { "", true }, // before any address: the account page, silently
        { "https://pay.test/top-up?plan=a%20b", true },
        { "http://127.0.0.1:8080/top-up", true },
        { "http://localhost/top-up", true },
        { "http://pay.test/top-up", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "https://pay.test/top up", false },
        { "https://pay.test/$(reboot)", false },
        { "https:///top-up", false },
    };

    // One answer per row, queued in the order of the table, because the loop below signs in once
    // per row and takes them in turn.
    for (const auto& a : addresses)
        site.script ("POST", "/api/device/code",
                     { 200, codeAnswer ("CODE", a.given) });
    configure();
    VortaProcessor p;
    recordPages (p);
    Page page (p);
    auto& account = *p.getAccount();
    const auto accountPage = juce::String (site.url()) + "/account";

    // Before any code arrived nothing is opened.
    EXPECT_EQ (page.call ("mxo_openSignInPage"), juce::var (true));
    EXPECT_TRUE (opened.isEmpty());

    for (const auto& a : addresses)
    {
        SCOPED_TRACE (a.given);
        const juce::String given (a.given);
        const auto expected = given.isNotEmpty() && a.safe ? given : accountPage;
        // Made anew for each row, so that the counts below cover this row alone.
        mxo::test::CapturedLog log;

        opened.clear();
        // Hands the address straight to the session, as its third argument, without a planning
        // request.
        if (given.isNotEmpty())
            p.getSession()->onOutOfCredits (0, 1, given);
        EXPECT_EQ (page.call ("mxo_openTopUp"), juce::var (true));
        EXPECT_EQ (opened.joinIntoString (" "), expected);
        EXPECT_EQ (vortaUi::topUpPage (p), expected) << "what the page shows is what opens";
        // The count spans both the opening and the lookup of the page just above, so a refused
        // address is reported once for the two together.
        EXPECT_EQ (log.count ("WARN ", topUpWarning), a.safe ? 0 : 1);

        // The same address as the sign-in page of a code.
        ASSERT_EQ (page.call ("mxo_signIn"), juce::var (true));
        // From the second row on, the sign-in replaces one that was still waiting. Leaving
        // Starting means that this row's code has arrived.
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return account.getState() != State::Starting; }, answerWaitMs));
        // Without a complete address the code falls back to the plain verification page. A refused
        // address is still kept as given; it is judged when the page is to be opened.
        ASSERT_EQ (account.getCode().verificationUriComplete, given.isNotEmpty() ? given : "https://accounts.test/device");
        opened.clear();
        EXPECT_EQ (page.call ("mxo_openSignInPage"), juce::var (true));
        EXPECT_EQ (opened.joinIntoString (" "), given.isNotEmpty() ? expected : juce::String ("https://accounts.test/device"));
        // Also covers the arrival of the code, so only one such warning comes from the whole
        // sign-in.
        EXPECT_EQ (log.count ("WARN ", signInWarning), a.safe ? 0 : 1);
    }
}

TEST_F (PageNativesTest, ChatsAreListedOpenedAndStartedThroughThePage)
{
    configure (true);
    VortaProcessor p;
    Page page (p);
    auto& session = *p.getSession();

    // Two saved chats written as the store writes them, and an open chat with no user entry.
    const struct
    {
        juce::String id, projectId, title;
        juce::int64 updatedMs;
        int messageCount;
    } saved[] = {
        { "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b", p.getVortaId(), "Brighten the vocals", 1'700'000'100'000, 4 },
        { "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "", "", 1'700'000'200'000, 1 },
    };
    ASSERT_TRUE (chats().createDirectory());
    for (const auto& s : saved)
    {
        // The chat file is an empty object, yet its row shows a title and a count, so the list is
        // built from the summary file beside it.
        ASSERT_TRUE (chats().getChildFile (s.id + ".chat.json").replaceWithText ("{}"));
        ASSERT_TRUE (chats().getChildFile (s.id + ".summary.json")
                         .replaceWithText (R"({"version":1,"id":")" + s.id + R"(","projectId":")" + s.projectId + R"(","title":")"
                                           + s.title + R"(","createdMs":1700000000000,"updatedMs":)" + juce::String (s.updatedMs)
                                           + R"(,"messageCount":)" + juce::String (s.messageCount) + "}"));
    }
    // An assistant entry counts as a message but gives the chat no title, hence "Untitled chat"
    // with a count of 1 below.
    session.addEntry (Kind::assistant, "Hello");
    session.onChange();

    const auto rows = page.call ("mxo_listChats");
    ASSERT_EQ (rows.size(), 3);
    EXPECT_EQ (rows[0]["id"], juce::var (session.chatId)) << "saved just now, so the newest";
    EXPECT_EQ (rows[0]["title"], juce::var ("Untitled chat"));
    EXPECT_EQ (rows[0]["messageCount"], juce::var (1));
    EXPECT_EQ (rows[0]["thisProject"], juce::var (true));
    EXPECT_EQ (rows[0]["open"], juce::var (true));
    EXPECT_TRUE (rows[0]["updatedAt"].isDouble());
    // The newer chat comes first, the reverse of the order in which the files were written.
    // Comparing the text also fixes the names and order of the properties the page receives.
    EXPECT_EQ (juce::JSON::toString (juce::var (juce::Array<juce::var> { rows[1], rows[2] }), true),
               R"([{"id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "title": "Untitled chat", "updatedAt": 1.7000002e12, )"
               R"("messageCount": 1, "thisProject": false, "open": false}, {"id": "3f2b8c1e-9d4a-4e7b-a6c5-1b2d3e4f5a6b", )"
               R"("title": "Brighten the vocals", "updatedAt": 1.7000001e12, "messageCount": 4, "thisProject": true, "open": false}])");

    // The open chat opens without a file written or read, and without a change.
    const auto openId = session.chatId;
    // Added without a call to onChange, so that a later save can be recognised by this text.
    session.addEntry (Kind::assistant, "Unsaved");
    EXPECT_TRUE (chats().deleteRecursively());
    const auto revision = p.getStateRevision();
    EXPECT_EQ (page.call ("mxo_openChat", { openId }), juce::var (true));
    EXPECT_FALSE (chats().exists());
    EXPECT_EQ (p.getStateRevision(), revision);

    // An unknown chat: refused with one warning, the open chat neither saved nor changed.
    mxo::test::CapturedLog log;
    // A well-formed id that no file has, so the refusal comes from the failed read and not from
    // the form of the id.
    const auto unknown = mxo::newIdentity();
    EXPECT_EQ (page.call ("mxo_openChat", { unknown }), juce::var (false));
    EXPECT_EQ (log.count ("WARN ", "Chat " + unknown + " could not be read"), 1);
    // The folder has been gone since the deletion above, so a save of the open chat would have
    // brought it back.
    EXPECT_FALSE (chats().exists());
    EXPECT_EQ (session.chatId, openId);

    // Nothing opens or starts while a request runs.
    session.busy = true;
    EXPECT_EQ (page.call ("mxo_newChat"), juce::var (false));
    EXPECT_EQ (page.call ("mxo_openChat", { saved[0].id }), juce::var (false));
    session.busy = false;
    EXPECT_EQ (session.chatId, openId);

    // A new chat leaves the open one saved.
    EXPECT_EQ (page.call ("mxo_newChat"), juce::var (true));
    EXPECT_NE (session.chatId, openId);
    EXPECT_TRUE (session.entries.empty());
    // The save creates the deleted folder again and includes the entry that had not been written
    // before.
    EXPECT_TRUE (chats().getChildFile (openId + ".chat.json").loadFileAsString().contains ("Unsaved"));
}

} // namespace

// The page's state object of a live Vorta, compared as whole JSON texts. The track summaries and
// proposal cards inside it have builders (and tests) of their own: here each must equal what its
// builder gives, and then stands in the expected text by its id.
#include "PageState.h"
#include "ProposalJson.h"
#include "TrackSummary.h"
#include "VortaProcessor.h"

#include <mxo_core/discovery/VortaDirectory.h>
#include <mxo_core/transport/SocketEndpoint.h>

#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "StandInHttpServer.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace
{
// By id Kick comes before Bass, by name Bass comes before Kick. The expected texts rely on this to
// tell the two orders apart.
const juce::String kickId = "11111111-1111-4111-8111-111111111111";
const juce::String bassId = "22222222-2222-4222-8222-222222222222";
const juce::String chatId = "33333333-3333-4333-8333-333333333333";
constexpr juce::int64 evening = 1700000000000; // 2023-11-14 22:13:20 UTC

// Puts the whole value on one line, with properties in the order they were set, so a comparison
// also covers property order.
juce::String text (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

/** The process's time zone for one test; clock times are local. */
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone (const char* zone)
    {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // once setenv has run.
        if (const auto* old = std::getenv ("TZ"))
            previous = old;
        set (zone);
    }

    // A variable that was not set before is removed again instead of being left empty, since the
    // two can mean different zones.
    ~ScopedTimeZone()
    {
        if (previous.has_value())
            set (previous->c_str());
        else
        {
            ::unsetenv ("TZ");
            ::tzset();
        }
    }

    // tzset makes the C library read the variable again. Being static, this can switch zones in
    // the middle of a test; the object that saved the old value still restores it at the end.
    static void set (const char* zone)
    {
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> previous;
};

/** Fenlos that said hello to the processor's registry over real sockets, one after the other,
    each under a fixed id. */
struct Fenlos
{
    // Starts the registry, finds the processor's own announcement, then connects one endpoint for
    // each pair. A constructor cannot use ASSERT, so a missing announcement is reported with
    // EXPECT and followed by a return before it is dereferenced.
    Fenlos (VortaProcessor& processor, std::initializer_list<std::pair<juce::String, juce::String>> idsAndNames)
    {
        auto& registry = processor.getRegistry();
        EXPECT_EQ (registry.start (processor.getVortaId()), juce::String());

        std::optional<mxo::VortaAnnouncement> announcement;
        // Other live Vortas may be listed on the same machine, so the entry is picked by id and
        // not by position.
        for (const auto& a : mxo::vortaDirectory::listLive())
            if (a.vortaId == processor.getVortaId())
                announcement = a;
        EXPECT_TRUE (announcement.has_value());
        if (! announcement.has_value())
            return;

        for (const auto& [id, name] : idsAndNames)
        {
            auto& endpoint = *endpoints.emplace_back (std::make_unique<mxo::SocketEndpoint>());
            endpoint.onMessage = [] (const juce::var&) {};
            EXPECT_TRUE (endpoint.connect (announcement->socketPort, 2000));
            endpoint.send (mxo::protocol::makeHello (mxo::test::socketHello (*announcement, id, name)));
            // Waits until the registry knows this track before the next one connects, so tracks
            // register in the order of the list. The init-capture gives the lambda an ordinary
            // variable, as some compilers refuse to capture a structured binding.
            EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&, fenloId = id] { return registry.getTrack (fenloId).has_value(); }))
                << name;
        }
    }

    // Keeps the connections open for as long as this object lives. The tests declare it after the
    // processor, so it is destroyed first and the endpoints go before the registry they are
    // connected to.
    std::vector<std::unique_ptr<mxo::SocketEndpoint>> endpoints;
};

// The trailing defaults let a test name only what its kind of entry uses; refId holds the id of a
// question or proposal kept elsewhere in the session.
mxo::ConversationEntry entry (const juce::String& id, mxo::ConversationEntry::Kind kind, const juce::String& entryText,
                              juce::int64 timeMs = 0, const juce::String& refId = {}, const juce::String& detail = {},
                              bool done = false)
{
    mxo::ConversationEntry e;
    e.id = id;
    e.kind = kind;
    e.text = entryText;
    e.timeMs = timeMs;
    e.refId = refId;
    e.detail = detail;
    e.done = done;
    return e;
}

mxo::PendingQuestion question (const juce::String& id, const juce::String& asked, const juce::StringArray& options,
                               const juce::String& answer = {})
{
    mxo::PendingQuestion q;
    q.id = id;
    q.question = asked;
    q.options = options;
    q.answer = answer;
    // Derived from the answer, so a question built here cannot be marked as answered while its
    // answer is empty.
    q.answered = answer.isNotEmpty();
    return q;
}

// The names are a map keyed by track id, so they iterate in id order however the caller lists
// them.
mxo::ChangeRecord record (const juce::String& changeId, juce::int64 timeMs, const juce::String& label,
                          std::map<juce::String, juce::String> trackNames, mxo::ChangeOrigin origin, bool undone)
{
    mxo::ChangeRecord r;
    r.changeId = changeId;
    r.timeMs = timeMs;
    r.label = label;
    r.trackNames = std::move (trackNames);
    r.origin = origin;
    r.undone = undone;
    return r;
}
} // namespace

class PageState : public mxo::test::AppSupportTest
{
protected:
    // Called before a processor is constructed, so that the settings are in place when it starts.
    // A failed write ends only this helper, not the test that called it.
    void writeConfig (const juce::String& json) const
    {
        ASSERT_TRUE (appSupport.folder().getChildFile ("config.json").replaceWithText (json));
    }

    // Each test of this fixture starts in UTC, which keeps the expected clock times independent of
    // the machine, and the former zone returns when the fixture is destroyed.
    ScopedTimeZone zone { "UTC" };
};

TEST_F (PageState, AFreshVortaWithAServiceTokenShowsAnEmptyPage)
{
    writeConfig (R"({"proxyToken": "t0ken", "proxyUrl": "https://planner.test"})");
    VortaProcessor p;
    // The expected text below reads the chat id from the session, so a null session has to stop
    // the test here.
    ASSERT_NE (p.getSession(), nullptr);

    EXPECT_EQ (text (vortaUi::buildState (p)),
               R"({"bridgeVersion": 6, "hostName": "Unknown", "tier": 1, "proxy": {"status": "unconfigured", "message": null}, )"
               R"("account": {"mode": "token"}, "tracks": [], "selectedTrackId": null, )"
               R"("chat": {"id": ")" + p.getSession()->chatId + R"(", "title": null, "readOnly": false}, )"
               R"("conversation": [], "busy": {"active": false, "step": null}, "history": []})");
}

TEST_F (PageState, TwoTracksAChatOfEveryKindAndTheHistoryInTheirOrder)
{
    VortaProcessor p;
    Fenlos fenlos (p, { { kickId, "Kick" }, { bassId, "Bass" } });
    // Kick is chosen because Bass, first by name, is what the page would select without a choice.
    p.selectTrack (kickId);

    auto& session = *p.getSession();
    session.onServiceStatus ("network_error");
    session.chatId = chatId;
    session.readOnly = true;
    session.busy = true;
    session.step = "Thinking";

    using Kind = mxo::ConversationEntry::Kind;
    // The first question stays open and must show a null answer. The second is answered with text
    // that is not among its options, and that text must come through unchanged.
    session.questions = { question ("q3", "Which drums?", { "Kick", "Snare" }),
                          question ("q11", "Which of them?", { "All of them", "The kick" }, "Only the snare") };
    mxo::Proposal proposal;
    proposal.id = "p4";
    proposal.plan.targets.add (bassId);
    session.proposals = { proposal };
    // Twelve entries go in and ten are expected: e6 and e8 refer to ids that the session does not
    // hold. With evening at 22:13:20, e5 is at 22:13:50 and still shows 22:13, while e10 is at
    // 22:14:30 and shows 22:14. The expected chat title is the text of the first user entry.
    session.entries = {
        entry ("e1", Kind::user, "Tighter drums, please", evening),
        entry ("e2", Kind::status, "Thinking", evening, {}, {}, true),
        entry ("e3", Kind::question, {}, evening, "q3"),
        entry ("e4", Kind::proposal, {}, evening, "p4"),
        entry ("e5", Kind::assistant, "Here is a plan.", evening + 30000),
        entry ("e6", Kind::question, {}, evening, "q99"), // its question is gone
        entry ("e7", Kind::error, "The planner is busy", evening),
        entry ("e8", Kind::proposal, {}, evening, "p99"), // its proposal is gone
        entry ("e9", Kind::error, "Preview stopped", evening, {}, "A Fenlo went offline."),
        entry ("e10", Kind::user, "Only the snare", evening + 70000),
        entry ("e11", Kind::question, {}, evening, "q11"),
        entry ("e12", Kind::status, "Planning", evening),
    };

    // Names go by track id, not by the order the change touched them; a change of an earlier day
    // shows only its clock time.
    auto& history = p.getHistory();
    // 100000 seconds are 1 day, 3 hours, 46 minutes and 40 seconds, so this change falls at
    // 18:26:40 on the day before and shows as 18:26. Bass is listed first, yet Kick is expected
    // first because its id is lower.
    history.add (record ("chg_0123456789ab", evening - 100000000, "Brighter vocals", { { bassId, "Bass" }, { kickId, "Kick" } },
                         mxo::ChangeOrigin::Vorta, true));
    history.add (record ("chg_ba9876543210", evening + 70000, "Hand edit", { { bassId, "Bass" } }, mxo::ChangeOrigin::User, false));

    const auto state = vortaUi::buildState (p);

    const auto tracks = p.getRegistry().getTracks();
    ASSERT_EQ (tracks.size(), 2u);
    ASSERT_TRUE (state["tracks"].isArray());
    ASSERT_EQ (state["tracks"].size(), 2);
    juce::Array<juce::var> trackIds;
    for (int i = 0; i < 2; ++i)
    {
        // Compares position by position with the registry's own list, so both the content and the
        // order of the summaries are covered.
        EXPECT_EQ (text (state["tracks"][i]), text (vortaUi::trackSummary (tracks[(size_t) i], session.resolver))) << i;
        trackIds.add (tracks[(size_t) i].fenloId);
    }
    // Setting an existing property replaces its value and keeps its place, so the property order
    // of the whole text is unchanged.
    state.getDynamicObject()->setProperty ("tracks", trackIds);

    // Guards the index below. Position 3 is e4, as the two entries that are left out come later.
    ASSERT_GT (state["conversation"].size(), 3);
    const auto proposalItem = state["conversation"][3];
    ASSERT_EQ (proposalItem["kind"].toString(), "proposal");
    EXPECT_EQ (text (proposalItem["proposal"]), text (vortaUi::proposalJson (session.proposals[0], session, p.getRegistry())));
    // The item shares its object with the state, so this change also appears in the text compared
    // below.
    proposalItem.getDynamicObject()->setProperty ("proposal", "p4");

    EXPECT_EQ (text (state),
               R"({"bridgeVersion": 6, "hostName": "Unknown", "tier": 1, )"
               R"("proxy": {"status": "unreachable", "message": "Can't reach https://planner.brevant.example"}, )"
               R"("account": {"mode": "account", "status": "signedOut", "userCode": null, "verificationUrl": null, "expiresAt": null, )"
               R"("message": null, "balance": null, "outOfCredits": false, "topUpUrl": "https://brevant.example/account"}, )"
               R"("tracks": [")" + bassId + R"(", ")" + kickId + R"("], "selectedTrackId": ")" + kickId + R"(", )"
               R"("chat": {"id": ")" + chatId + R"(", "title": "Tighter drums, please", "readOnly": true}, )"
               R"("conversation": [)"
               R"({"id": "e1", "kind": "user", "text": "Tighter drums, please", "time": "22:13"}, )"
               R"({"id": "e2", "kind": "status", "text": "Thinking", "done": true}, )"
               R"({"id": "e3", "kind": "question", "question": {"id": "q3", "question": "Which drums?", "options": ["Kick", "Snare"], "answered": null}}, )"
               R"({"id": "e4", "kind": "proposal", "proposal": "p4"}, )"
               R"({"id": "e5", "kind": "assistant", "text": "Here is a plan.", "time": "22:13"}, )"
               R"({"id": "e7", "kind": "error", "text": "The planner is busy", "detail": null}, )"
               R"({"id": "e9", "kind": "error", "text": "Preview stopped", "detail": "A Fenlo went offline."}, )"
               R"({"id": "e10", "kind": "user", "text": "Only the snare", "time": "22:14"}, )"
               R"({"id": "e11", "kind": "question", "question": {"id": "q11", "question": "Which of them?", )"
               R"("options": ["All of them", "The kick"], "answered": "Only the snare"}}, )"
               R"({"id": "e12", "kind": "status", "text": "Planning", "done": false}], )"
               R"("busy": {"active": true, "step": "Thinking"}, )"
               R"("history": [)"
               R"({"changeId": "chg_0123456789ab", "time": "18:26", "label": "Brighter vocals", "trackNames": ["Kick", "Bass"], "source": "ai", "undone": true}, )"
               R"({"changeId": "chg_ba9876543210", "time": "22:14", "label": "Hand edit", "trackNames": ["Bass"], "source": "user", "undone": false}]})");
}

// The fallback applies only when nothing has been chosen. An id the registry does not know is sent
// as it is, not replaced by the first track.
TEST_F (PageState, TheSelectedTrackIsTheChosenOneElseTheFirstByName)
{
    VortaProcessor p;
    Fenlos fenlos (p, { { kickId, "Kick" }, { bassId, "Bass" } });

    const struct
    {
        juce::String chosen, sent;
    } cases[] = {
        { {}, bassId }, // "Bass" comes before "Kick"
        { kickId, kickId },
        { "44444444-4444-4444-8444-444444444444", "44444444-4444-4444-8444-444444444444" }, // gone from the registry
    };
    // One processor serves the three cases, and each call replaces the previous choice.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        p.selectTrack (c.chosen);
        EXPECT_EQ (vortaUi::buildState (p)["selectedTrackId"].toString(), c.sent);
        EXPECT_EQ (p.getSelectedTrackId(), c.chosen) << "the page's fallback is not the processor's choice";
    }
}

// Each case writes its settings, builds a new processor, optionally acts on it and compares the
// account part alone. The order of the cases matters, because the two that sign in use up the
// scripted answers one after the other.
TEST_F (PageState, TheAccountShowsTheSignInAndTheCredits)
{
    mxo::test::StandInHttpServer site;
    site.script ("POST", "/api/device/code",
                 { 200, R"({"device_code": "dc-1", "user_code": "WDJB-MJHT", "verification_uri": "https://accounts.test/device", )"
                        R"("verification_uri_complete": "https://accounts.test/device?user_code=WDJB-MJHT", "expires_in": 600})" });
    // The second answer on the same path is for the "sign-in failed" case, which must therefore
    // stay after "waiting for approval".
    site.script ("POST", "/api/device/code", { 500, "{}" });
    const juce::String siteUrl = site.url();

    // The clock and the page opener are replaced before the sign-in starts, so the expiry can be
    // predicted and no browser opens. With expires_in at 600 seconds, 1700000000000 + 600000 gives
    // the expected 1700000600000. The wait ends as soon as the state leaves Starting, whether the
    // request succeeded or failed.
    const auto signIn = [] (VortaProcessor& p) {
        auto* account = p.getAccount();
        ASSERT_NE (account, nullptr);
        account->now = [] { return evening; };
        account->openPage = [] (const juce::URL&) {};
        account->startSignIn();
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return account->getState() != mxo::VortaAccount::State::Starting; }, 20000));
    };
    // An unfinished object: the cases append the balance, the credit flag and the top-up address.
    // It is a plain character pointer, so what is added to it has to be a juce::String for the
    // concatenation to compile.
    const auto signedOut = R"({"mode": "account", "status": "signedOut", "userCode": null, "verificationUrl": null, "expiresAt": null, "message": null, )";

    // An empty config stands for the default one written in the loop, and an empty act leaves the
    // processor as constructed. The last two cases differ only in the scheme of the top-up page:
    // the https address is shown, while the http one gives way to the site's own account page.
    const struct
    {
        const char* name;
        juce::String config;
        std::function<void (VortaProcessor&)> act;
        juce::String expected;
    } cases[] = {
        { "a service token", R"({"proxyToken": "t0ken"})", {}, R"({"mode": "token"})" },
        { "signed out", {}, {}, signedOut + juce::String (R"("balance": null, "outOfCredits": false, "topUpUrl": ")") + siteUrl + R"(/account"})" },
        { "waiting for approval", {}, signIn,
          R"({"mode": "account", "status": "waiting", "userCode": "WDJB-MJHT", "verificationUrl": "https://accounts.test/device", )"
          R"("expiresAt": 1700000600000, "message": null, "balance": null, "outOfCredits": false, "topUpUrl": ")" + siteUrl + R"(/account"})" },
        { "sign-in failed", {}, signIn,
          R"({"mode": "account", "status": "failed", "userCode": null, "verificationUrl": null, "expiresAt": null, )"
          R"("message": "The website couldn't start a sign-in just now. Try again in a moment.", )"
          R"("balance": null, "outOfCredits": false, "topUpUrl": ")" + siteUrl + R"(/account"})" },
        { "a known balance", {}, [] (VortaProcessor& p) { p.getSession()->onBalance (42); },
          signedOut + juce::String (R"("balance": 42, "outOfCredits": false, "topUpUrl": ")") + siteUrl + R"(/account"})" },
        { "out of credits", {}, [] (VortaProcessor& p) { p.getSession()->onOutOfCredits (0, 3, "https://accounts.test/top-up"); },
          signedOut + juce::String (R"("balance": 0, "outOfCredits": true, "topUpUrl": "https://accounts.test/top-up"})") },
        { "a top-up page in the clear", {}, [] (VortaProcessor& p) { p.getSession()->onOutOfCredits (0, 3, "http://accounts.test/top-up"); },
          signedOut + juce::String (R"("balance": 0, "outOfCredits": true, "topUpUrl": ")") + siteUrl + R"(/account"})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The site address is written with a trailing slash, while the expected addresses have a
        // single slash before "account", so the slash must not be doubled.
        writeConfig (c.config.isNotEmpty() ? c.config : R"({"siteUrl": ")" + siteUrl + R"(/"})");
        // A new processor for each case keeps a balance or a sign-in from reaching the next one.
        VortaProcessor p;
        if (c.act)
            c.act (p);
        EXPECT_EQ (text (vortaUi::buildState (p)["account"]), c.expected);
    }
}

// The entry and the change are stored once as milliseconds and the state is built again for each
// zone, so the clock text has to be worked out at build time.
TEST_F (PageState, ClockTimesAreOfTheMachinesTimeZone)
{
    VortaProcessor p;
    auto& session = *p.getSession();
    session.entries = { entry ("e1", mxo::ConversationEntry::Kind::user, "Louder", evening) };
    p.getHistory().add (record ("chg_0123456789ab", evening + 70000, "Louder", { { kickId, "Kick" } }, mxo::ChangeOrigin::Vorta, false));

    // In TZ values the sign counts westwards: "IST-5:30" lies 5 hours 30 minutes ahead of UTC, so
    // 22:13 becomes 03:43, and "EST+5" lies 5 hours behind, which gives 17:13.
    const struct
    {
        const char* zone;
        const char* entryTime;
        const char* changeTime;
    } cases[] = {
        { "UTC", "22:13", "22:14" },
        { "IST-5:30", "03:43", "03:44" }, // the next day there: no date is shown
        { "EST+5", "17:13", "17:14" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zone);
        // Changes the zone of the whole process. The fixture's own zone object puts the former one
        // back after the test, so nothing is restored between cases.
        ScopedTimeZone::set (c.zone);
        const auto state = vortaUi::buildState (p);
        EXPECT_EQ (state["conversation"][0]["time"].toString(), c.entryTime);
        EXPECT_EQ (state["history"][0]["time"].toString(), c.changeTime);
    }
}

// The account's sign-in with a device code against a stand-in account service: the grant from
// code to key, what each answer of the service does, the deadline, answers that come too late,
// signing out, and the key kept in (or refused by) the store.
#include <mxo_core/planner/VortaAccount.h>
#include <mxo_core/support/Json.h>

#include "CapturedLog.h"
#include "MessageLoop.h"
#include "StandInHttpServer.h"

#include <gtest/gtest.h>

#include <vector>

using mxo::VortaAccount;
using mxo::test::StandInHttpServer;
using State = mxo::VortaAccount::State;
using Answer = mxo::test::StandInHttpServer::Answer;

namespace
{
// Milliseconds, like the account's clock, so deadlines can be checked as startTime plus a span.
constexpr juce::int64 startTime = 1'700'000'000'000;
// An upper limit for the waits, which end as soon as their condition holds; a passing test doesn't
// spend this time.
constexpr int answerWaitMs = 20000;

const juce::String pageAddress = "https://accounts.test/device";
const juce::String completeAddress = "https://accounts.test/device?user_code=WDJB-MJHT";
const juce::String expiredText = "The sign-in code expired before it was approved. Start again to get a new one.";
const juce::String notAcceptedText = "The website didn't accept this sign-in. Start again.";
const juce::String cannotStartText = "The website couldn't start a sign-in just now. Try again in a moment.";

/** A device-code answer; `extra` adds fields (each with its leading comma). */
std::string codeAnswer (const std::string& extra = R"(, "verification_uri_complete": "https://accounts.test/device?user_code=WDJB-MJHT")")
{
    // The object is left open after verification_uri so that `extra` can go on from there. Passing
    // another `extra` replaces the default one, so codeAnswer (R"(, "interval": 2)") has no
    // verification_uri_complete.
    return R"({"device_code": "dc-1", "user_code": "WDJB-MJHT", "verification_uri": "https://accounts.test/device")" + extra
           + "}";
}

// The default status is 400, with which the service reports even a sign-in that is merely pending;
// the error text decides what happens.
Answer tokenError (const std::string& error, int status = 400)
{
    return { status, R"({"error": ")" + error + R"("})" };
}

Answer token (const std::string& key)
{
    return { 200, R"({"access_token": ")" + key + R"(", "token_type": "Bearer"})" };
}

/** A store that can be told to fail its saving or removing. */
class FaultyStore : public mxo::SecretStore
{
public:
    std::optional<juce::String> load() override { return kept; }

    // An empty return means success. On an error the kept key stays as it was, so a test can see
    // that nothing was stored.
    juce::String save (const juce::String& key) override
    {
        if (saveError.isEmpty())
            kept = key;
        return saveError;
    }

    // With removeError set, the key stays in the store although the caller asked for it to go.
    juce::String remove() override
    {
        if (removeError.isEmpty())
            kept.reset();
        return removeError;
    }

    std::optional<juce::String> kept;
    juce::String saveError, removeError;
};

/** An account signing in to a stand-in service, on a clock of the test's, with every callback
    recorded and the browser replaced by a list of the pages it was asked to open. */
struct Harness
{
    explicit Harness (mxo::SecretStore* customStore = nullptr, const juce::String& site = {})
        : account (std::make_unique<VortaAccount> (customStore != nullptr ? *customStore : store,
                                                   site.isNotEmpty() ? site : juce::String (server->url()), "Live on studio"))
    {
        account->now = [this] { return clock; };
        account->onChange = [this] { states.push_back (account->getState()); };
        account->onKeyChanged = [this] (const juce::String& key) { keys.add (key); };
        // With false, JUCE leaves out GET parameters it holds apart from the address. A query
        // shows up in this list only if the account kept it as part of the address itself.
        account->openPage = [this] (const juce::URL& page) { opened.add (page.toString (false)); };
    }

    /** Starts a sign-in and runs the message loop until its code answer is in. */
    void start()
    {
        // startSignIn is in Starting by the time it returns, or has already failed, so leaving
        // Starting means the outcome is known. A failed ASSERT here ends just this helper, not the
        // test that called it.
        account->startSignIn();
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return account->getState() != State::Starting; }, answerWaitMs));
    }

    /** One tick of the poll timer, and the message loop until its answer is in. */
    void poll()
    {
        // Calls the timer's callback directly, so no test waits the real five seconds. It must be
        // used only when a poll is due to go out, as the next check fails if no request was sent.
        account->timerCallback();
        ASSERT_TRUE (account->isPollInFlight());
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return ! account->isPollInFlight(); }, answerWaitMs));
    }

    /** Waits (without running the message loop) until the service has seen `count` requests. */
    void awaitRequests (size_t count) const
    {
        // Answers are taken in on the message loop, so while it stands still the request has
        // arrived but its answer can't have been handled. The tests use this gap to interrupt a
        // sign-in.
        ASSERT_TRUE (mxo::test::waitUntil ([&] { return server->requests().size() >= count; }, answerWaitMs));
    }

    // What must be left after any end of a sign-in, good or bad: no timer, no code to show and a
    // deadline of 0.
    void expectNoSignInRunning() const
    {
        EXPECT_FALSE (account->isPollArmed());
        EXPECT_TRUE (account->getCode().userCode.isEmpty());
        EXPECT_TRUE (account->getCode().verificationUriComplete.isEmpty());
        EXPECT_EQ (account->getDeadline(), 0);
    }

    // A pointer so that a test can take the service away halfway through. It comes first because
    // the constructor reads its address.
    std::unique_ptr<StandInHttpServer> server = std::make_unique<StandInHttpServer>();
    mxo::MemorySecretStore store;
    juce::int64 clock = startTime;
    std::vector<State> states; // at each onChange
    juce::StringArray keys;    // at each onKeyChanged
    juce::StringArray opened;
    // Declared last so that it is destroyed first: its callbacks write to the clock and lists
    // above, and it uses the store.
    std::unique_ptr<VortaAccount> account;
};

// Gives the names in the order they were set and an empty list for anything but an object.
// Comparing the whole list also catches a field that shouldn't be sent.
juce::StringArray propertyNames (const juce::var& object)
{
    juce::StringArray names;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            names.add (property.name.toString());
    return names;
}
} // namespace

TEST (VortaAccount, SignsInThroughPendingAndSlowDownAnswersAndKeepsTheKey)
{
    Harness h;
    h.server->script ("POST", "/api/device/code", { 200, codeAnswer() });
    h.server->script ("POST", "/api/device/code", { 200, codeAnswer (R"(, "interval": 2)") }); // the second sign-in
    // Answers for one path are used up in order. Five polls meet these four answers, so the second
    // sign-in relies on the last one being given again and receives the same key.
    for (const auto& answer : { tokenError ("authorization_pending"), tokenError ("slow_down"), tokenError ("slow_down"), token ("key-1") })
        h.server->script ("POST", "/api/device/token", answer);

    h.start();
    EXPECT_EQ (h.account->getState(), State::Waiting);
    EXPECT_EQ (h.account->getCode().userCode, "WDJB-MJHT");
    EXPECT_EQ (h.account->getCode().verificationUri, pageAddress);
    EXPECT_EQ (h.opened, juce::StringArray (completeAddress)); // with its query

    // The poll timer: 5 s, stretched by 5 s at each slow_down.
    for (const auto intervalSeconds : { 5, 10, 15 })
    {
        // "Pending" leaves the interval at 5 s; the two slow_down answers add 5 s each, giving 10
        // and then 15. The timer must be armed again after each answer, or polling would stop.
        SCOPED_TRACE (intervalSeconds);
        h.poll();
        EXPECT_EQ (h.account->getState(), State::Waiting);
        EXPECT_EQ (h.account->getIntervalSeconds(), intervalSeconds);
        EXPECT_TRUE (h.account->isPollArmed());
        EXPECT_EQ (h.account->getPollIntervalMs(), intervalSeconds * 1000);
    }

    h.poll();
    EXPECT_EQ (h.account->getState(), State::SignedIn);
    EXPECT_EQ (h.account->getKey(), "key-1");
    EXPECT_TRUE (h.account->getMessage().isEmpty());
    EXPECT_EQ (h.store.load(), std::optional<juce::String> ("key-1"));
    EXPECT_EQ (h.keys, juce::StringArray ("key-1"));
    // Pending and slow_down answers don't call onChange; three entries cover the whole sign-in
    // with its four polls.
    EXPECT_EQ (h.states, (std::vector { State::Starting, State::Waiting, State::SignedIn }));
    h.expectNoSignInRunning();

    const auto requests = h.server->requests();
    // One request for the code and four polls.
    ASSERT_EQ (requests.size(), 5u);
    for (size_t i = 0; i < requests.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& r = requests[i];
        EXPECT_EQ (r.method, "POST");
        EXPECT_EQ (r.path, i == 0 ? "/api/device/code" : "/api/device/token");
        EXPECT_EQ (r.headers.count ("Accept"), 1u);
        EXPECT_EQ (r.headers.find ("Accept")->second, "application/json");
        EXPECT_EQ (r.headers.count ("Content-Type"), 1u);
        EXPECT_EQ (r.headers.find ("Content-Type")->second, "application/json");
        // The sign-in is what obtains the key, so none of its requests carries one.
        EXPECT_EQ (r.headers.count ("Authorization"), 0u);
        EXPECT_EQ (r.body.find ('\n'), std::string::npos);

        const auto body = mxo::json::parse (juce::String (r.body)).value_or (juce::var());
        if (i == 0)
        {
            EXPECT_EQ (propertyNames (body), juce::StringArray ("client_name"));
            EXPECT_EQ (body["client_name"].toString(), "Live on studio");
        }
        else
        {
            EXPECT_EQ (propertyNames (body), juce::StringArray ("grant_type", "device_code"));
            EXPECT_EQ (body["grant_type"].toString(), "urn:ietf:params:oauth:grant-type:device_code");
            EXPECT_EQ (body["device_code"].toString(), "dc-1");
        }
    }

    // Signed in again with the same key: stored again, but the key did not change. The new
    // sign-in's interval replaces the stretched one.
    h.store.remove();
    // The store was emptied just before, so finding the key there afterwards proves a new save,
    // while the unchanged key list proves that onKeyChanged stayed silent.
    h.start();
    EXPECT_EQ (h.account->getIntervalSeconds(), 2);
    EXPECT_EQ (h.account->getPollIntervalMs(), 2000);
    h.poll();
    EXPECT_EQ (h.account->getState(), State::SignedIn);
    EXPECT_EQ (h.store.load(), std::optional<juce::String> ("key-1"));
    EXPECT_EQ (h.keys, juce::StringArray ("key-1"));
}

// Covers the limits on what the service may ask for: a code lives at least 60 s, polls are at
// least 1 s apart, and absent values become 600 s and 5 s.
TEST (VortaAccount, TheCodeAnswerSetsTheDeadlineTheIntervalAndThePage)
{
    struct Case
    {
        const char* name;
        Answer answer;
        State state;
        juce::int64 deadlineAfterMs; // when waiting
        int intervalSeconds;
        juce::String page;
        juce::String message;
    };
    // Example: "expires_in": 30 is raised to 60'000 ms, while 900 is kept as 900'000. Rows that
    // pass their own fields without the complete address expect the plain page instead. The 503
    // row has a well-formed body, so it is the status that fails it.
    const std::vector<Case> cases {
        { "absent times", { 200, codeAnswer() }, State::Waiting, 600'000, 5, completeAddress, {} },
        { "a short code lives a minute",
          { 200, codeAnswer (R"(, "verification_uri_complete": "https://accounts.test/device?user_code=WDJB-MJHT", "expires_in": 30, "interval": 3)") },
          State::Waiting, 60'000, 3, completeAddress, {} },
        { "interval 0", { 200, codeAnswer (R"(, "expires_in": 900, "interval": 0)") }, State::Waiting, 900'000, 1, pageAddress, {} },
        { "negative interval", { 200, codeAnswer (R"(, "interval": -4)") }, State::Waiting, 600'000, 1, pageAddress, {} },
        { "not 200", { 503, codeAnswer() }, State::Failed, 0, 0, {}, cannotStartText },
        { "no user code", { 200, R"({"device_code": "dc-1", "verification_uri": "https://accounts.test/device"})" }, State::Failed, 0, 0, {}, cannotStartText },
        { "device code not a text", { 200, R"({"device_code": 7, "user_code": "WDJB-MJHT"})" }, State::Failed, 0, 0, {}, cannotStartText },
        { "not JSON", { 200, "device_code=dc-1", 0, "text/plain" }, State::Failed, 0, 0, {}, cannotStartText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Harness h;
        h.server->script ("POST", "/api/device/code", c.answer);
        h.start();

        EXPECT_EQ (h.account->getState(), c.state);
        EXPECT_EQ (h.account->getMessage(), c.message);
        // A bad code answer goes straight from Starting to Failed, with no Waiting in between.
        EXPECT_EQ (h.states, (std::vector { State::Starting, c.state }));
        if (c.state == State::Waiting)
        {
            EXPECT_EQ (h.account->getDeadline(), startTime + c.deadlineAfterMs);
            EXPECT_EQ (h.account->getIntervalSeconds(), c.intervalSeconds);
            EXPECT_TRUE (h.account->isPollArmed());
            EXPECT_EQ (h.account->getPollIntervalMs(), c.intervalSeconds * 1000);
            // When the service sent no complete address, the plain one is stored in its place, so
            // this field can be used for opening the page either way.
            EXPECT_EQ (h.account->getCode().verificationUriComplete, c.page);
            EXPECT_EQ (h.opened, juce::StringArray (c.page));
        }
        else
        {
            h.expectNoSignInRunning();
            EXPECT_TRUE (h.opened.isEmpty());
        }
    }
}

TEST (VortaAccount, ASignInPageInTheClearOpensTheAccountPageInstead)
{
    Harness h;
    h.server->script ("POST", "/api/device/code",
                      { 200, codeAnswer (R"(, "verification_uri_complete": "http://accounts.test/device?user_code=WDJB-MJHT")") });
    const mxo::test::CapturedLog log;
    h.start();

    EXPECT_EQ (h.account->getState(), State::Waiting) << "the code is still shown";
    // The page opened instead is built from the account's own site, not from anything in the
    // answer.
    EXPECT_EQ (h.opened, juce::StringArray (juce::String (h.server->url()) + "/account"));
    EXPECT_EQ (log.count ("WARN ", "Not opening the sign-in page the website gave: only https addresses (or http on this computer) are opened"), 1);
}

TEST (VortaAccount, AServiceOutOfReachOrInTheClearGetsNoRequest)
{
    // A server is started and destroyed to obtain a port that was just free, so that connecting to
    // it fails.
    int deadPort = 0;
    {
        StandInHttpServer gone;
        deadPort = gone.port();
    }
    const auto deadSite = "http://127.0.0.1:" + juce::String (deadPort);

    struct Case
    {
        juce::String site, shownSite;
        bool refused; // sent nothing, and said why
    };
    // Both rows end with the same message to the user; only the log tells a site that was tried
    // from one that was refused. The second row also shows that the trailing slash is dropped from
    // the site's name.
    const std::vector<Case> cases {
        { deadSite, deadSite, false },
        { "http://example.invalid/", "http://example.invalid", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.site);
        // A new capture for each row, so that the count belongs to this site alone.
        const mxo::test::CapturedLog log;
        Harness h (nullptr, c.site);
        h.start();
        EXPECT_EQ (h.account->getState(), State::Failed);
        EXPECT_EQ (h.account->getMessage(), "Couldn't reach " + c.shownSite + " to start signing in.");
        EXPECT_EQ (log.count ("WARN ", "Not signing in through " + c.shownSite
                                           + ": the account service must use https (or http on this computer)"),
                   c.refused ? 1 : 0);
    }
}

// Separates answers that say nothing final, which leave the sign-in polling, from those that end
// it. A key already held survives a failed new sign-in.
TEST (VortaAccount, TokenAnswersKeepPollingOrEndTheSignIn)
{
    struct Case
    {
        const char* name;
        Answer answer;
        bool keyHeld;
        bool serviceGone; // no connection
        State state;
        juce::String message;
    };
    const std::vector<Case> cases {
        { "no connection", {}, false, true, State::Waiting, {} },
        { "503", { 503, "<html>down</html>", 0, "text/html" }, false, false, State::Waiting, {} },
        { "400 pending", tokenError ("authorization_pending"), false, false, State::Waiting, {} },
        { "refused", tokenError ("access_denied"), false, false, State::Failed, "The sign-in was refused on the website." },
        { "refused, key held", tokenError ("access_denied"), true, false, State::SignedIn, "The sign-in was refused on the website." },
        { "expired", tokenError ("expired_token"), false, false, State::Failed, expiredText },
        { "400 other error", tokenError ("invalid_grant"), false, false, State::Failed, notAcceptedText },
        { "200 without a token", { 200, R"({"token_type": "Bearer"})" }, false, false, State::Failed, notAcceptedText },
        { "token with a space", token ("abc def"), false, false, State::Failed, notAcceptedText },
        { "token with a control character", token ("abc\\u007f"), false, false, State::Failed, notAcceptedText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Harness h;
        if (c.keyHeld)
        {
            h.store.save ("held");
            h.account->restore();
        }
        h.server->script ("POST", "/api/device/code", { 200, codeAnswer() });
        h.server->script ("POST", "/api/device/token", c.answer);
        h.start();
        // The service goes away only after the code answer has arrived; earlier, the sign-in would
        // fail in Starting instead of meeting a failed poll.
        if (c.serviceGone)
            h.server.reset();
        h.poll();

        // With a key held, a refusal returns to SignedIn rather than Failed, but the message still
        // says what happened.
        EXPECT_EQ (h.account->getState(), c.state);
        EXPECT_EQ (h.account->getMessage(), c.message);
        EXPECT_EQ (h.account->getKey(), c.keyHeld ? "held" : "");
        EXPECT_EQ (h.store.load(), c.keyHeld ? std::optional<juce::String> ("held") : std::nullopt);
        // "held" was announced once by restore; the failed sign-in adds nothing.
        EXPECT_EQ (h.keys, c.keyHeld ? juce::StringArray ("held") : juce::StringArray());
        if (c.state == State::Waiting)
        {
            EXPECT_TRUE (h.account->isPollArmed());
            // Trouble with the service doesn't stretch the interval as slow_down does, and none of
            // these answers moves the deadline.
            EXPECT_EQ (h.account->getPollIntervalMs(), 5000);
            EXPECT_EQ (h.account->getDeadline(), startTime + 600'000);
        }
        else
        {
            h.expectNoSignInRunning();
        }
    }
}

TEST (VortaAccount, TheDeadlineEndsTheSignInWithoutAnotherRequest)
{
    Harness h;
    h.server->script ("POST", "/api/device/code", { 200, codeAnswer() });
    h.server->script ("POST", "/api/device/token", tokenError ("authorization_pending"));
    h.start();

    // One millisecond before the deadline a poll still goes out and a pending answer keeps the
    // sign-in waiting.
    h.clock = h.account->getDeadline() - 1;
    h.poll();
    EXPECT_EQ (h.account->getState(), State::Waiting);

    // The deadline itself already counts as expired. The callback is called directly because
    // poll() would insist on a request being sent.
    h.clock = h.account->getDeadline();
    h.account->timerCallback();
    EXPECT_FALSE (h.account->isPollInFlight());
    EXPECT_EQ (h.account->getState(), State::Failed);
    EXPECT_EQ (h.account->getMessage(), expiredText);
    h.expectNoSignInRunning();
    // The code request and the one poll before the deadline; the expired tick added none.
    EXPECT_EQ (h.server->requests().size(), 2u);
}

namespace
{
// The three ways to end a running sign-in have the same signature, so the tests below can run them
// from one table.
struct Interruption
{
    const char* name;
    void (VortaAccount::*interrupt)();
};

const std::vector<Interruption> interruptions {
    { "cancel", &VortaAccount::cancelSignIn },
    { "sign-out", &VortaAccount::signOut },
    { "new sign-in", &VortaAccount::startSignIn },
};
} // namespace

TEST (VortaAccount, ACodeAnswerAfterCancelSignOutOrANewSignInChangesNothing)
{
    for (const auto& c : interruptions)
    {
        SCOPED_TRACE (c.name);
        Harness h;
        h.server->script ("POST", "/api/device/code", { 200, codeAnswer(), 300 });
        h.server->script ("POST", "/api/device/code", { 200, R"({"device_code": "dc-2", "user_code": "NEW", "verification_uri": "https://accounts.test/device"})" });
        h.account->startSignIn();
        // The service has the request, but the message loop hasn't run, so the interruption surely
        // comes before the answer is handled.
        h.awaitRequests (1);
        ((*h.account).*c.interrupt)();

        // Just the new sign-in is in Starting here; cancelling and signing out lead to SignedOut.
        if (h.account->getState() == State::Starting)
        {
            // The new sign-in's answer comes after the late one (one request at a time).
            ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return h.account->getCode().userCode == "NEW"; }, answerWaitMs));
            // A single page, without a query, is that of the second code. Had the late answer been
            // used, the complete address would be in the list.
            EXPECT_EQ (h.opened, juce::StringArray (pageAddress));
            // Starting again first ends the running sign-in, hence the SignedOut between the two
            // Startings.
            EXPECT_EQ (h.states, (std::vector { State::Starting, State::SignedOut, State::Starting, State::Waiting }));
        }
        else
        {
            // Long enough for the answer to come in; it must change nothing.
            EXPECT_FALSE (mxo::test::runMessageLoopUntil ([&] { return h.account->getState() != State::SignedOut; }, 2500));
            EXPECT_TRUE (h.opened.isEmpty());
            EXPECT_FALSE (h.account->isPollArmed());
        }
    }
}

TEST (VortaAccount, ATokenAnswerAfterCancelSignOutOrANewSignInChangesNothing)
{
    for (const auto& c : interruptions)
    {
        SCOPED_TRACE (c.name);
        Harness h;
        h.server->script ("POST", "/api/device/code", { 200, codeAnswer() });
        h.server->script ("POST", "/api/device/token", { 200, R"({"access_token": "late"})", 300 });
        h.server->script ("POST", "/api/device/token", tokenError ("authorization_pending"));
        h.start();
        // Not poll(), which would run the message loop until the answer was handled and leave
        // nothing to interrupt.
        h.account->timerCallback();
        h.awaitRequests (2);
        ((*h.account).*c.interrupt)();

        // A sign-in after it, whose requests queue behind the late answer.
        if (h.account->getState() == State::Starting)
            ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return h.account->getState() == State::Waiting; }, answerWaitMs));
        else
            h.start();
        // This poll receives the second scripted answer, "pending". If the late token were taken
        // for the new sign-in's answer, the state would be SignedIn and the key "late".
        h.poll();

        EXPECT_EQ (h.account->getState(), State::Waiting);
        EXPECT_TRUE (h.account->getKey().isEmpty());
        EXPECT_TRUE (h.keys.isEmpty());
        EXPECT_EQ (h.store.load(), std::nullopt);
    }
}

TEST (VortaAccount, ATokenAnswerAfterTheSignInEndedOnlyClearsTheRequest)
{
    Harness h;
    h.server->script ("POST", "/api/device/code", { 200, codeAnswer() });
    h.server->script ("POST", "/api/device/token", { 200, R"({"access_token": "fresh"})", 300 });
    h.start();
    h.account->timerCallback();
    h.awaitRequests (2);

    // A key from the store arrives while the token request is on its way.
    h.store.save ("stored");
    // Restoring the key ends the waiting sign-in and signs in with "stored", while the token
    // request is still out.
    h.account->restore();
    // The answer with "fresh" must still clear the in-flight mark, or this wait would run out, but
    // it may not replace the key or call the callbacks.
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return ! h.account->isPollInFlight(); }, answerWaitMs));

    EXPECT_EQ (h.account->getState(), State::SignedIn);
    EXPECT_EQ (h.account->getKey(), "stored");
    EXPECT_EQ (h.store.load(), std::optional<juce::String> ("stored"));
    EXPECT_EQ (h.keys, juce::StringArray ("stored"));
    EXPECT_EQ (h.states, (std::vector { State::Starting, State::Waiting, State::SignedIn }));
}

// Cancelling goes back to what held before the sign-in: SignedIn with a key, otherwise SignedOut.
// A sign-in that already failed keeps its state and its message.
TEST (VortaAccount, CancelLeavesAnEndedSignInAsItWas)
{
    struct Case
    {
        const char* name;
        Answer code;
        bool keyHeld;
        State before, after;
        juce::String message;
    };
    const std::vector<Case> cases {
        { "waiting", { 200, codeAnswer() }, false, State::Waiting, State::SignedOut, {} },
        { "waiting, key held", { 200, codeAnswer() }, true, State::Waiting, State::SignedIn, {} },
        { "failed", { 503, "{}" }, false, State::Failed, State::Failed, cannotStartText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Harness h;
        if (c.keyHeld)
        {
            h.store.save ("held");
            h.account->restore();
        }
        h.server->script ("POST", "/api/device/code", c.code);
        h.start();
        ASSERT_EQ (h.account->getState(), c.before);
        // Counted after the sign-in, so that just the effect of cancelling is measured: one
        // onChange if the state moves, none if it doesn't.
        const auto changes = h.states.size();

        h.account->cancelSignIn();
        EXPECT_EQ (h.account->getState(), c.after);
        EXPECT_EQ (h.account->getMessage(), c.message);
        EXPECT_EQ (h.states.size(), changes + (c.before != c.after ? 1 : 0));
        h.expectNoSignInRunning();
    }

    // A new sign-in clears the message of the failed one.
    Harness h;
    h.server->script ("POST", "/api/device/code", { 503, "{}" });
    h.start();
    h.account->cancelSignIn();
    h.account->startSignIn();
    // Checked without running the message loop: the message is cleared when the sign-in starts,
    // not when its answer comes.
    EXPECT_EQ (h.account->getState(), State::Starting);
    EXPECT_TRUE (h.account->getMessage().isEmpty());
}

TEST (VortaAccount, SignOutAndARejectedKey)
{
    {
        // Without a key: the message goes, the key callback stays silent.
        Harness h;
        h.server->script ("POST", "/api/device/code", { 503, "{}" });
        h.start();
        // Drops the states of the failed sign-in so that the list below shows sign-out alone.
        h.states.clear();
        h.account->signOut();
        EXPECT_EQ (h.account->getState(), State::SignedOut);
        EXPECT_TRUE (h.account->getMessage().isEmpty());
        EXPECT_EQ (h.states, (std::vector { State::SignedOut }));
        EXPECT_TRUE (h.keys.isEmpty());

        // Without a key there is nothing to reject: no callback and no message, so the count stays
        // at the 1 from the sign-out.
        h.account->keyRejected();
        EXPECT_EQ (h.states.size(), 1u);
        EXPECT_TRUE (h.account->getMessage().isEmpty());
    }
    {
        // A store that can't forget the key: logged, signed out all the same.
        const mxo::test::CapturedLog log;
        // Declared before the harness, whose account refers to it until it is destroyed.
        FaultyStore store;
        store.kept = "k";
        store.removeError = "the keychain is locked";
        Harness h (&store);
        h.account->restore();
        h.account->signOut();
        EXPECT_EQ (h.account->getState(), State::SignedOut);
        EXPECT_TRUE (h.account->getKey().isEmpty());
        // "k" comes from restore and the empty text from signing out; an empty key tells the
        // listener that there is none any more.
        EXPECT_EQ (h.keys, juce::StringArray ("k", ""));
        EXPECT_EQ (log.count ("WARN ", "Removing the Vorta's sign-in failed: the keychain is locked"), 1);
    }
    {
        Harness h;
        h.store.save ("k");
        h.account->restore();
        h.states.clear();
        h.account->keyRejected();
        EXPECT_EQ (h.account->getState(), State::SignedOut);
        EXPECT_EQ (h.account->getMessage(), "This Vorta was signed out of its account. Sign in again to keep using Brevant.");
        EXPECT_EQ (h.keys, juce::StringArray ("k", ""));
        // A rejected key calls onChange twice, both times already in SignedOut, so a listener must
        // cope with the repeat.
        EXPECT_EQ (h.states, (std::vector { State::SignedOut, State::SignedOut }));
        EXPECT_EQ (h.store.load(), std::nullopt);
    }
}

TEST (VortaAccount, RestoreSignsInOnlyWithAStoredKey)
{
    struct Case
    {
        std::optional<juce::String> stored;
        State state;
    };
    const std::vector<Case> cases {
        { std::nullopt, State::SignedOut },
        { juce::String(), State::SignedOut },
        { juce::String ("k"), State::SignedIn },
    };

    for (const auto& c : cases)
    {
        // An absent key and an empty one are both treated as no key, and restoring then calls
        // neither callback.
        SCOPED_TRACE (c.stored.value_or ("<none>"));
        FaultyStore store;
        store.kept = c.stored;
        Harness h (&store);
        h.account->restore();
        EXPECT_EQ (h.account->getState(), c.state);
        EXPECT_EQ (h.account->getKey(), c.stored.value_or (juce::String()));
        EXPECT_EQ (h.keys.size(), c.state == State::SignedIn ? 1 : 0);
        EXPECT_EQ (h.states.size(), c.state == State::SignedIn ? 1u : 0u);
    }
}

// A failed save doesn't undo the sign-in: the key is held in memory and announced as usual, and
// the message carries the store's reason.
TEST (VortaAccount, AKeyTheStoreCannotKeepServesThisSession)
{
    FaultyStore store;
    store.saveError = "the keychain is locked";
    Harness h (&store);
    h.server->script ("POST", "/api/device/code", { 200, codeAnswer() });
    h.server->script ("POST", "/api/device/token", token ("key-1"));
    h.start();
    h.poll();

    EXPECT_EQ (h.account->getState(), State::SignedIn);
    EXPECT_EQ (h.account->getKey(), "key-1");
    EXPECT_EQ (h.keys, juce::StringArray ("key-1"));
    EXPECT_EQ (h.account->getMessage(),
               "Signed in, but the Vorta couldn't save the sign-in: the keychain is locked. You'll need to sign in again next time.");
    // The store has nothing, so a restore at the next start would find no key, which is what the
    // message warns of.
    EXPECT_EQ (store.kept, std::nullopt);
    h.expectNoSignInRunning();
}

TEST (VortaAccount, DestroyedWithARequestOnItsWayItsAnswerIsDropped)
{
    Harness h;
    // The delay of 500 ms keeps the request open while the account is destroyed.
    h.server->script ("POST", "/api/device/code", { 200, codeAnswer(), 500 });
    h.account->startSignIn();
    h.awaitRequests (1);

    h.account.reset(); // waits for the request
    // Delivers whatever the finished request had queued. Such an answer must not reach the
    // destroyed account or its callbacks.
    ASSERT_TRUE (mxo::test::drainMessageQueue());
    // Starting was recorded before the account went away; a Waiting or Failed after it would mean
    // that the answer was still handled.
    EXPECT_EQ (h.states, (std::vector { State::Starting }));
    EXPECT_TRUE (h.opened.isEmpty());
}

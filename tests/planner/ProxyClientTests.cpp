/*
 * Runs a ProxyClient against a small scripted HTTP server on this computer and checks both ends:
 * the Response a callback gets and the requests the server recorded. A test scripts answers by
 * method and path, configures the client, queues requests with run and then runs the message loop
 * until a callback has filled its Outcome. Requests are expected to be handled one after another
 * in the order of the run calls, so the first test waits for its last request alone. The cancel
 * and destruction tests use delayed answers to act while a request is under way.
 */
#include <mxo_core/planner/ProxyClient.h>

#include "MessageLoop.h"
#include "StandInHttpServer.h"

#include <gtest/gtest.h>

using mxo::ProxyClient;
using mxo::test::StandInHttpServer;

namespace
{
// Callbacks write here through a captured reference, so an Outcome has to outlive its wait. The
// flag separates an answer that arrived from a Response still holding its defaults.
struct Outcome
{
    bool called = false;
    ProxyClient::Response response;
};

std::string headerOf (const StandInHttpServer::Recorded& request, const char* name)
{
    const auto found = request.headers.find (name);
    return found == request.headers.end() ? std::string ("<none>") : found->second;
}
} // namespace

TEST (ProxyClient, SendsItsHeadersAndReadsEveryKindOfAnswer)
{
    StandInHttpServer server;
    server.script ("GET", "/healthz", { 200, R"({"ok":true})" });
    server.script ("POST", "/v1/planner/turn", { 401, R"({"error":{"type":"unauthorized","message":"Sign in again"}})" });
    // Neither this body nor the next one is JSON. Here the status is a failure, so the error is
    // made from it: 502 gives http_502. The 200 below has no failing status to report and becomes
    // invalid_response.
    server.script ("GET", "/v1/account", { 502, "<html>Bad gateway</html>", 0, "text/html" });
    server.script ("GET", "/broken", { 200, "not json" });

    ProxyClient client;
    EXPECT_FALSE (client.isConfigured());
    // The three trailing slashes are cut off, as getBaseUrl shows; kept, they would pile up in
    // front of paths that bring their own slash.
    client.configure (juce::String (server.url()) + "///", "secret-token");
    EXPECT_TRUE (client.isConfigured());
    EXPECT_EQ (client.getBaseUrl(), juce::String (server.url()));

    Outcome health, turn, account, broken;
    client.run ("/healthz", {}, false, 2000, [&] (const auto& r) { health = { true, r }; });
    // With true as third argument the request is a POST carrying the second argument as its body;
    // the calls with false and an empty text go out as GET.
    client.run ("/v1/planner/turn", R"({"turn":1})", true, 20000, [&] (const auto& r) { turn = { true, r }; });
    client.run ("/v1/account", {}, false, 10000, [&] (const auto& r) { account = { true, r }; });
    client.run ("/broken", {}, false, 2000, [&] (const auto& r) { broken = { true, r }; });
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return broken.called; }, 20000));

    EXPECT_EQ (health.response.status, 200);
    EXPECT_TRUE (health.response.errorType.isEmpty());
    EXPECT_EQ (health.response.body["ok"], juce::var (true));

    EXPECT_EQ (turn.response.status, 401);
    EXPECT_EQ (turn.response.errorType, "unauthorized");
    EXPECT_EQ (turn.response.errorMessage, "Sign in again");
    // A 401 is not worth repeating as it stands, unlike the closed port in the next test, where
    // this flag is true.
    EXPECT_FALSE (turn.response.retryable);

    EXPECT_EQ (account.response.status, 502);
    EXPECT_EQ (account.response.errorType, "http_502");
    EXPECT_EQ (account.response.errorMessage, "The proxy answered HTTP 502");

    EXPECT_EQ (broken.response.errorType, "invalid_response");
    EXPECT_EQ (broken.response.errorMessage, "The proxy's answer was not valid JSON");

    const auto requests = server.requests();
    // Has to hold before the indexing below, where 0 is the first run call and 1 the POST.
    ASSERT_EQ (requests.size(), 4u);
    EXPECT_EQ (requests[0].path, "/healthz");
    EXPECT_EQ (headerOf (requests[0], "Accept"), "application/json");
    EXPECT_EQ (headerOf (requests[0], "Content-Type"), "<none>"); // a GET has none
    EXPECT_EQ (headerOf (requests[0], "Authorization"), "Bearer secret-token");
    EXPECT_EQ (requests[1].method, "POST");
    EXPECT_EQ (requests[1].body, R"({"turn":1})");
    EXPECT_EQ (headerOf (requests[1], "Content-Type"), "application/json");

    // Without a token no Authorization header goes out.
    client.configure (juce::String (server.url()), {});
    Outcome again;
    client.run ("/healthz", {}, false, 2000, [&] (const auto& r) { again = { true, r }; });
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return again.called; }, 20000));
    // The four earlier requests are still recorded, so the fifth one is at the back.
    EXPECT_EQ (headerOf (server.requests().back(), "Authorization"), "<none>");
}

TEST (ProxyClient, AClosedPortIsANetworkErrorWorthRetrying)
{
    int port = 0;
    {
        // Lends a port number: the server is destroyed at the closing brace, before the client
        // tries to connect there.
        StandInHttpServer gone;
        port = gone.port();
    }
    ProxyClient client;
    client.configure ("http://127.0.0.1:" + juce::String (port), "t");
    Outcome outcome;
    client.run ("/healthz", {}, false, 2000, [&] (const auto& r) { outcome = { true, r }; });
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return outcome.called; }, 20000));
    // Zero means that no HTTP status exists, because no answer came.
    EXPECT_EQ (outcome.response.status, 0);
    EXPECT_EQ (outcome.response.errorType, "network_error");
    EXPECT_EQ (outcome.response.errorMessage, "Could not reach the Brevant proxy at http://127.0.0.1:" + juce::String (port) + "/healthz");
    EXPECT_TRUE (outcome.response.retryable);
}

TEST (ProxyClient, ACancelDropsWhatIsRunningAndQueuedButNotWhatComesAfter)
{
    StandInHttpServer server;
    server.script ("GET", "/slow", { 200, R"({"late":true})", 1500 });
    server.script ("GET", "/healthz", { 200, R"({"ok":true})" });

    ProxyClient client;
    client.configure (juce::String (server.url()), "t");
    bool slowCalled = false, queuedCalled = false;
    Outcome after;
    client.run ("/slow", {}, false, 10000, [&] (const auto&) { slowCalled = true; });
    client.run ("/healthz", {}, false, 10000, [&] (const auto&) { queuedCalled = true; });
    // Without this wait the cancel could come before the first request has left the queue, and the
    // test would cover queued requests alone.
    ASSERT_TRUE (mxo::test::waitUntil ([&] { return ! server.requests().empty(); }, 10000)); // the slow one is running
    client.cancel();
    // Uses the same path as the dropped request, so what counts is when a request was queued, not
    // what it asks for.
    client.run ("/healthz", {}, false, 10000, [&] (const auto& r) { after = { true, r }; });

    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return after.called; }, 20000));
    // Delivers whatever still waits in the message queue, giving a callback that should have been
    // dropped the chance to set its flag before the checks.
    mxo::test::drainMessageQueue();
    EXPECT_FALSE (slowCalled);
    EXPECT_FALSE (queuedCalled);
    EXPECT_EQ (after.response.status, 200);
}

TEST (ProxyClient, AnAnswerOnItsWayWhenTheClientGoesIsNeverDelivered)
{
    StandInHttpServer server;
    server.script ("GET", "/slow", { 200, R"({"late":true})", 800 });
    // Declared outside the client's scope because the lambda refers to it and a late call would
    // come after the client is gone.
    bool called = false;
    {
        ProxyClient client;
        client.configure (juce::String (server.url()), "t");
        client.run ("/slow", {}, false, 10000, [&] (const auto&) { called = true; });
        ASSERT_TRUE (mxo::test::waitUntil ([&] { return ! server.requests().empty(); }, 10000));
    }
    // Longer than the 800 ms the answer is held back, so it has had time to return while the loop
    // could still deliver it.
    mxo::test::runMessageLoopFor (1200);
    EXPECT_FALSE (called);
}

TEST (ProxyClient, ATokenGoesOnlyOverHttpsOrToThisComputerAndNeverIntoExtraHeaderLines)
{
    ProxyClient client;
    client.configure ("https://planner.example", "abc\r\nX-Evil: 1");
    EXPECT_FALSE (client.isConfigured()); // a token that would add header lines is refused

    // Plain http to another host: refused before anything is sent.
    client.configure ("http://planner.example", "abc");
    Outcome outcome;
    client.run ("/healthz", {}, false, 2000, [&] (const auto& r) { outcome = { true, r }; });
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return outcome.called; }, 20000));
    // The refusal arrives through the callback like an answer, so a caller waiting for one is not
    // left hanging.
    EXPECT_EQ (outcome.response.errorType, "insecure_url");

    // A redirect from this computer is not followed with the token.
    StandInHttpServer server;
    // Location names a path the same server answers, so following it would show up as a second
    // recorded request and a 200 in place of the 302.
    server.script ("GET", "/healthz", { 302, "", 0, "text/plain", { { "Location", server.url() + "/elsewhere" } } });
    server.script ("GET", "/elsewhere", { 200, R"({"ok":true})" });
    client.configure (juce::String (server.url()), "abc");
    Outcome redirected;
    client.run ("/healthz", {}, false, 2000, [&] (const auto& r) { redirected = { true, r }; });
    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return redirected.called; }, 20000));
    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (redirected.response.status, 302);
}

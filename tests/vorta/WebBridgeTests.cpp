/*
 * Starts a real bridge on a local port and talks to it with an HTTP client, to pin down who may
 * call it, what it answers and what stopping it does. Native functions and the page provider run
 * on the message thread, which is also the test's thread, so requests go out from a second thread
 * while the test dispatches messages. Functions are registered first, then the bridge starts, and
 * then the port and token are read for the client. Results cross between the threads through
 * atomics or under a mutex.
 */
#include "WebBridge.h"

#include "MessageLoop.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace
{

using mxo::web::Bridge;

// Passed to a Bridge as its second argument, and sent by the tests as the Origin that the bridge
// should let in.
constexpr auto devServer = "http://localhost:5173";

/** Runs the client's requests on a thread of their own while this (message) thread dispatches. */
template <typename Work>
void whileTheMessageLoopRuns (Work&& work)
{
    // The client's last act is to set this flag, which ends the dispatching. An ASSERT that fails
    // inside the work leaves just that lambda, so the flag is still set and the wait ends at once.
    std::atomic<bool> done { false };
    std::thread client ([&] { work(); done = true; });
    // EXPECT rather than ASSERT, because a timeout must still reach the join below: destroying a
    // thread that has not been joined ends the whole program.
    EXPECT_TRUE (mxo::test::runMessageLoopUntil ([&] { return done.load(); }, 30000)) << "the client did not finish";
    client.join();
}

/** JSON text in one spelling, so that answers compare by value. */
std::string normalJson (const std::string& text)
{
    // Parsing and printing again drops differences of spacing, so {"a":1} and { "a": 1 } become
    // equal. The order of the properties is kept and still counts.
    return juce::JSON::toString (juce::JSON::parse (juce::String (text)), true).toStdString();
}

// Takes the rest of the first URL after "mxoToken=", so the token has to be the last thing in it.
// A URL without that text gives an empty string.
std::string tokenOf (const Bridge& bridge)
{
    const auto url = bridge.firstUrl();
    return url.fromFirstOccurrenceOf ("mxoToken=", false, false).toStdString();
}

// Connects by number, not by name: the client builds its Host header from this address, and the
// bridge refuses "localhost". Reads may take 30 seconds, since an answer can depend on the message
// thread getting round to the call.
httplib::Client clientFor (const Bridge& bridge)
{
    httplib::Client client ("127.0.0.1", bridge.getPort());
    client.set_read_timeout (30, 0);
    return client;
}

mxo::web::Resource resourceOf (const std::string& text, const juce::String& mimeType)
{
    mxo::web::Resource resource;
    for (const auto c : text)
        resource.data.push_back ((std::byte) c);
    resource.mimeType = mimeType;
    return resource;
}

// The page files the bridge asks for, with nullopt standing for a missing one. The three documents
// differ in where a script can go: after a head tag with odd capitals and an attribute, after a
// bare doctype, and before a fragment whose <header> merely begins like <head>.
std::optional<mxo::web::Resource> pageFiles (const juce::String& path)
{
    EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread()) << "the provider ran off the message thread";
    if (path == "/")
        return resourceOf ("<!doctype html><HTML><Head lang=en><script src=./a.js></script></head></html>", "text/html");
    if (path == "/bare.html")
        return resourceOf ("<!DOCTYPE html><p>bare", "text/html");
    if (path == "/fragment.html")
        return resourceOf ("<header>x</header>", "text/html");
    if (path == "/assets/app.css")
        return resourceOf ("body{}", "text/css");
    // The length is given because the data holds a zero byte. Built from the literal alone, the
    // string would stop after four bytes instead of six.
    if (path == "/assets/logo.png")
        return resourceOf (std::string ("\x89PNG\0\x01", 6), "image/png");
    return std::nullopt;
}

/** A bridge with one function that counts its calls, started. */
struct StartedBridge
{
    StartedBridge()
    {
        // The function captures this fixture, so a StartedBridge has to stay where it was built.
        // It is registered before start, so no request can come in ahead of it.
        bridge.addNativeFunction ("mxo_count", [this] (const juce::Array<juce::var>&, mxo::web::NativeFunctionCompletion done)
        {
            // The count goes up before it is handed back, so the first call is answered with 1.
            done (++calls);
        });
        const auto error = bridge.start();
        EXPECT_TRUE (error.isEmpty()) << error;
    }

    Bridge bridge { pageFiles, devServer };
    std::atomic<int> calls { 0 };
};

TEST (WebBridge, RequestsWithoutTheTokenTheExactHostOrAnAllowedOriginAreRefused)
{
    StartedBridge fixture;
    auto& bridge = fixture.bridge;
    const auto token = tokenOf (bridge);
    ASSERT_EQ (token.size(), 32u);
    const auto own = "http://127.0.0.1:" + std::to_string (bridge.getPort());
    // As long as the real token, so a refusal can't come from the length alone. The 31-character
    // case below covers the length.
    const auto wrongToken = std::string (32, '0');

    struct Case
    {
        const char* label;
        std::string path;
        httplib::Headers headers;
        int status;
        std::string allowOrigin; // the Access-Control-Allow-Origin answered, empty for none
    };
    // Takes the headers by value and adds the right token, so a case built with it can be refused
    // just for its host or origin.
    const auto withToken = [&] (httplib::Headers headers) { headers.emplace ("X-Mxo-Token", token); return headers; };
    // Several refused cases are near misses that a looser comparison would let in. With 5173
    // allowed, a test by prefix would also accept port 51730 and the host
    // "localhost:5173.example". Cases that succeed are sent with the token in a header or a
    // cookie, since the query does not count for a call.
    const Case cases[] {
        { "no token", "/__mxo__/invoke", {}, 403, {} },
        { "wrong token in the header", "/__mxo__/invoke", { { "X-Mxo-Token", wrongToken } }, 403, {} },
        { "wrong token in the cookie", "/__mxo__/invoke", { { "Cookie", "mxoToken=" + wrongToken } }, 403, {} },
        { "a shorter token", "/__mxo__/invoke", { { "X-Mxo-Token", token.substr (0, 31) } }, 403, {} },
        { "the token in the query of a call", "/__mxo__/invoke?mxoToken=" + token, {}, 403, {} },
        { "token in the header", "/__mxo__/invoke", withToken ({}), 200, {} },
        { "token in the cookie", "/__mxo__/invoke", { { "Cookie", "theme=dark; mxoToken=" + token } }, 200, {} },
        { "host named localhost", "/__mxo__/invoke", withToken ({ { "Host", "localhost:" + std::to_string (bridge.getPort()) } }), 403, {} },
        { "host without the port", "/__mxo__/invoke", withToken ({ { "Host", "127.0.0.1" } }), 403, {} },
        { "an outside origin", "/__mxo__/invoke", withToken ({ { "Origin", "http://evil.example" } }), 403, {} },
        { "a longer port than the dev server's", "/__mxo__/invoke", withToken ({ { "Origin", "http://localhost:51730" } }), 403, {} },
        { "a host that starts with the dev server's", "/__mxo__/invoke", withToken ({ { "Origin", "http://localhost:5173.example" } }), 403, {} },
        { "the dev server over https", "/__mxo__/invoke", withToken ({ { "Origin", "https://localhost:5173" } }), 403, {} },
        { "an opaque origin", "/__mxo__/invoke", withToken ({ { "Origin", "null" } }), 403, {} },
        { "the dev server's origin", "/__mxo__/invoke", withToken ({ { "Origin", devServer } }), 200, devServer },
        { "the dev server's origin without the token", "/__mxo__/invoke", { { "Origin", devServer } }, 403, {} },
        { "the bridge's own origin", "/__mxo__/invoke", withToken ({ { "Origin", own } }), 200, {} },
    };

    // Counted from the table, so that a new row needs no second edit. The rows as they stand give
    // 4.
    auto expectedCalls = 0;
    for (const auto& c : cases)
        expectedCalls += c.status == 200 ? 1 : 0;

    whileTheMessageLoopRuns ([&]
    {
        auto client = clientFor (bridge);
        for (const auto& c : cases)
        {
            const auto result = client.Post (c.path, c.headers, R"({"name":"mxo_count","params":[],"resultId":1})", "application/json");
            // A result is empty when the connection itself failed, and reading its status would
            // then be invalid, so this check has to stop the lambda.
            ASSERT_TRUE (result) << c.label;
            EXPECT_EQ (result->status, c.status) << c.label;
            EXPECT_EQ (result->get_header_value ("Access-Control-Allow-Origin"), c.allowOrigin) << c.label;
            // Calls never hand out the cookie, not even when they succeed. The next test gets it
            // from the first page.
            EXPECT_FALSE (result->has_header ("Set-Cookie")) << c.label;
        }
    });

    // Status codes alone would not show a function that ran before its request was refused. The
    // total does, once all the requests are over.
    EXPECT_EQ (fixture.calls.load(), expectedCalls) << "a refused request ran its function";
}

TEST (WebBridge, TheFirstUrlMovesTheTokenIntoAStrictHttpOnlyCookieThatLaterRequestsCarry)
{
    StartedBridge fixture;
    auto& bridge = fixture.bridge;
    const auto firstUrl = bridge.firstUrl().toStdString();
    const auto own = "http://127.0.0.1:" + std::to_string (bridge.getPort());
    // Searching backwards from position 0 can match at the start alone, so this tests for a prefix
    // without scanning the rest of the URL.
    ASSERT_EQ (firstUrl.rfind (own + "/?mxoToken=", 0), 0u) << firstUrl;

    whileTheMessageLoopRuns ([&]
    {
        auto client = clientFor (bridge);
        // Cutting off the scheme, host and port leaves "/?mxoToken=" and the token, which is the
        // path the client wants.
        const auto first = client.Get (firstUrl.substr (own.size()));
        ASSERT_TRUE (first);
        EXPECT_EQ (first->status, 200);
        const auto setCookie = first->get_header_value ("Set-Cookie");
        EXPECT_NE (setCookie.find ("HttpOnly"), std::string::npos) << setCookie;
        EXPECT_NE (setCookie.find ("SameSite=Strict"), std::string::npos) << setCookie;
        // The part before the first semicolon is the name and value. A browser sends back just
        // that, without attributes such as HttpOnly.
        const auto cookie = setCookie.substr (0, setCookie.find (';'));
        EXPECT_EQ (cookie, "mxoToken=" + tokenOf (bridge));

        const auto later = client.Get ("/assets/app.css", { { "Cookie", cookie } });
        ASSERT_TRUE (later);
        EXPECT_EQ (later->status, 200);

        // The query carries the token only on the first page, never on its files.
        const auto queried = client.Get ("/assets/app.css" + firstUrl.substr (firstUrl.find ('?')));
        ASSERT_TRUE (queried);
        EXPECT_EQ (queried->status, 403);
    });
}

TEST (WebBridge, CallsRunOnTheMessageThreadAndAnswerWithTheirPromiseId)
{
    Bridge bridge { pageFiles };
    // Joins whatever it is given, which shows that the parameters arrive in order and with their
    // types readable: "a", 2 and "c" become "a+2+c", and no parameters give an empty text.
    bridge.addNativeFunction ("mxo_join", [] (const juce::Array<juce::var>& arguments, mxo::web::NativeFunctionCompletion done)
    {
        EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread()) << "a native function ran off the message thread";
        juce::StringArray parts;
        for (const auto& a : arguments)
            parts.add (a.toString());
        done (parts.joinIntoString ("+"));
    });
    // Completes later, from a message of its own.
    bridge.addNativeFunction ("mxo_later", [] (const juce::Array<juce::var>&, mxo::web::NativeFunctionCompletion done)
    {
        // The completion is copied into the message because the function has returned by the time
        // it runs. The HTTP request stays open until then, so this case depends on the message
        // loop still dispatching.
        juce::MessageManager::callAsync ([done] { done (juce::var (true)); });
    });
    ASSERT_TRUE (bridge.start().isEmpty());
    const auto token = tokenOf (bridge);

    struct Case
    {
        std::string body;
        int status;
        std::string answer; // empty: not checked
    };
    // The resultId comes back as promiseId with its type kept, the number 7 as well as the text
    // "r-1". An unknown name is told apart from a bad request: 404 for the first, 400 for a
    // missing name or a body that isn't JSON.
    const Case cases[] {
        { R"({"name":"mxo_join","params":["a",2,"c"],"resultId":7})", 200, R"({"promiseId":7,"result":"a+2+c"})" },
        { R"({"name":"mxo_join","params":[],"resultId":"r-1"})", 200, R"({"promiseId":"r-1","result":""})" },
        { R"({"name":"mxo_later","params":[],"resultId":8})", 200, R"({"promiseId":8,"result":true})" },
        { R"({"name":"mxo_missing","params":[],"resultId":9})", 404, {} },
        { R"({"params":[],"resultId":10})", 400, {} },
        { R"(not json)", 400, {} },
    };

    whileTheMessageLoopRuns ([&]
    {
        auto client = clientFor (bridge);
        for (const auto& c : cases)
        {
            const auto result = client.Post ("/__mxo__/invoke", { { "X-Mxo-Token", token } }, c.body, "application/json");
            ASSERT_TRUE (result) << c.body;
            EXPECT_EQ (result->status, c.status) << c.body;
            if (! c.answer.empty())
            {
                EXPECT_EQ (normalJson (result->body), normalJson (c.answer)) << c.body;
            }
        }
    });
}

TEST (WebBridge, ACallPendingWhenTheBridgeStopsIsAnswered503AndNeverCompletes)
{
    Bridge bridge { pageFiles };
    std::atomic<bool> entered { false };
    mxo::web::NativeFunctionCompletion held;
    bridge.addNativeFunction ("mxo_hang", [&] (const juce::Array<juce::var>&, mxo::web::NativeFunctionCompletion done)
    {
        // Keeping the completion without calling it leaves the request open. It is stored before
        // the flag is set, so whoever sees the flag can rely on it being there.
        held = std::move (done);
        entered = true;
    });
    ASSERT_TRUE (bridge.start().isEmpty());
    const auto token = tokenOf (bridge);

    std::atomic<int> status { 0 };
    // The usual helper would dispatch until the client finished, and this client can't finish
    // before the bridge stops. Its thread is therefore handled here, leaving the message thread
    // free to call stop.
    std::thread client ([&]
    {
        auto c = clientFor (bridge);
        // A connection that breaks without an answer is recorded as -1. That ends the wait below
        // as well as a status does, but fails the comparison with 503.
        if (const auto result = c.Post ("/__mxo__/invoke", { { "X-Mxo-Token", token } }, R"({"name":"mxo_hang","params":[],"resultId":1})", "application/json"))
            status = result->status;
        else
            status = -1;
    });

    ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return entered.load(); }, 30000));
    bridge.stop(); // on the message thread, with the call still pending
    EXPECT_TRUE (mxo::test::waitUntil ([&] { return status.load() != 0; }, 30000));
    client.join();
    EXPECT_EQ (status.load(), 503);
    EXPECT_FALSE (bridge.isRunning());

    held (juce::var (1)); // a late completion is dropped
}

TEST (WebBridge, EmittedEventsReachEveryOpenStreamUntilTheBridgeStops)
{
    Bridge bridge { pageFiles };
    ASSERT_TRUE (bridge.start().isEmpty());
    const auto token = tokenOf (bridge);

    // One client's side of an event stream. The client's thread appends to the text while the test
    // reads it, so both go through the mutex.
    struct Listener
    {
        std::mutex mutex;
        std::string received;
        std::atomic<bool> ended { false };
        std::thread thread;

        // Hands out a copy, so the caller can search it at leisure without holding up the
        // receiving thread.
        std::string text()
        {
            const std::lock_guard guard (mutex);
            return received;
        }
    };
    Listener listeners[2];
    for (auto& l : listeners)
        l.thread = std::thread ([&bridge, &token, &l]
        {
            auto c = clientFor (bridge);
            // With a receiver this call returns when the stream is over, not when it opens, so the
            // flag set after it marks the end of the stream.
            c.Get ("/__mxo__/events", { { "X-Mxo-Token", token } }, [&l] (const char* data, size_t size)
            {
                const std::lock_guard guard (l.mutex);
                l.received.append (data, size);
                // Returning false here would make the client cancel the stream.
                return true;
            });
            l.ended = true;
        });

    // The first bytes prove that a stream is open. Emitting before both are would leave it to
    // chance who gets the event.
    for (auto& l : listeners)
        ASSERT_TRUE (mxo::test::waitUntil ([&l] { return ! l.text().empty(); }, 30000)) << "a stream did not open";

    // The track id contains a line break on purpose. Unescaped, it would split the data line and
    // spoil the event's framing.
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("trackId", "t\n1");
    payload->setProperty ("levelsDb", juce::Array<juce::var> { -12.5, -60 });
    // The var takes over the released object and counts its references from here on.
    bridge.emit ("mxo_spectrum", juce::var (payload.release()));

    const std::string expected = "event: mxo_spectrum\ndata: {\"trackId\": \"t\\n1\", \"levelsDb\": [-12.5, -60]}\n\n";
    for (auto& l : listeners)
    {
        // An event can arrive in pieces, so seeing its start is not enough. The wait goes on until
        // the blank line that ends it has come too.
        EXPECT_TRUE (mxo::test::waitUntil ([&] { return l.text().find ("event:") != std::string::npos && l.text().find ("\n\n", l.text().find ("event:")) != std::string::npos; }, 30000));
        const auto text = l.text();
        // Whatever the stream sent on opening is skipped. From the event to the end of the text
        // everything must match, so a second copy would fail.
        EXPECT_EQ (text.substr (text.find ("event:")), expected);
    }

    bridge.stop();
    for (auto& l : listeners)
    {
        EXPECT_TRUE (mxo::test::waitUntil ([&l] { return l.ended.load(); }, 30000)) << "a stream outlived the bridge";
        l.thread.join();
    }
}

TEST (WebBridge, PageFilesAreServedWithTheirTypeAndMissingOnesAnswer404)
{
    StartedBridge fixture;
    auto& bridge = fixture.bridge;
    const auto token = tokenOf (bridge);

    struct Case
    {
        std::string path;
        int status;
        std::string contentType, body;
    };
    const std::string script = "<script src=\"/__mxo__/juce-backend.js\"></script>";
    // A GET for the invoke path is answered 404 even with the token, though a POST there runs
    // functions. The image checks that a zero byte passes through unchanged.
    const Case cases[] {
        // A document runs the bridge's script before anything of its own.
        { "/", 200, "text/html", "<!doctype html><HTML><Head lang=en>" + script + "<script src=./a.js></script></head></html>" },
        { "/bare.html", 200, "text/html", "<!DOCTYPE html>" + script + "<p>bare" },
        { "/fragment.html", 200, "text/html", script + "<header>x</header>" },
        { "/assets/app.css", 200, "text/css", "body{}" },
        { "/assets/logo.png", 200, "image/png", std::string ("\x89PNG\0\x01", 6) },
        { "/assets/missing.js", 404, {}, {} },
        { "/__mxo__/invoke", 404, {}, {} },
    };

    whileTheMessageLoopRuns ([&]
    {
        auto client = clientFor (bridge);
        for (const auto& c : cases)
        {
            const auto result = client.Get (c.path, { { "X-Mxo-Token", token } });
            ASSERT_TRUE (result) << c.path;
            EXPECT_EQ (result->status, c.status) << c.path;
            // For a missing file the status alone counts; its type and body are left open.
            if (c.status == 200)
            {
                // The type has to match exactly, so an added charset would fail here.
                EXPECT_EQ (result->get_header_value ("Content-Type"), c.contentType) << c.path;
                EXPECT_EQ (result->body, c.body) << c.path;
            }
        }

        // The script itself, which gives the page window.__JUCE__; like everything, only with the token.
        const auto shim = client.Get ("/__mxo__/juce-backend.js", { { "X-Mxo-Token", token } });
        ASSERT_TRUE (shim);
        EXPECT_EQ (shim->status, 200);
        EXPECT_EQ (shim->get_header_value ("Content-Type"), "text/javascript");
        EXPECT_NE (shim->body.find ("window.__JUCE__ ="), std::string::npos);
        const auto withoutToken = client.Get ("/__mxo__/juce-backend.js");
        ASSERT_TRUE (withoutToken);
        EXPECT_EQ (withoutToken->status, 403);
    });
}

// Before a page posts JSON with a header of its own to another origin, the browser asks by OPTIONS
// whether it may. That question can't carry the token, so the bridge has to decide by Origin and
// Host alone.
TEST (WebBridge, OnlyTheDevServersPageIsToldItMaySendTheTokenAndTheQuestionRunsNothing)
{
    StartedBridge fixture;
    auto& bridge = fixture.bridge;

    struct Case
    {
        const char* label;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] {
        { "the dev server", { { "Origin", devServer } }, 204 },
        { "another port", { { "Origin", "http://localhost:5174" } }, 403 },
        { "an outside origin", { { "Origin", "http://evil.example" } }, 403 },
        { "no origin", {}, 403 },
        { "the dev server, another host header", { { "Origin", devServer }, { "Host", "localhost:" + std::to_string (bridge.getPort()) } }, 403 },
    };

    whileTheMessageLoopRuns ([&]
    {
        auto client = clientFor (bridge);
        for (const auto& c : cases)
        {
            // The table is constant, so the two headers a browser adds to such a question go into
            // a copy.
            auto headers = c.headers;
            headers.emplace ("Access-Control-Request-Method", "POST");
            headers.emplace ("Access-Control-Request-Headers", "content-type,x-mxo-token");
            const auto result = client.Options ("/__mxo__/invoke", headers);
            ASSERT_TRUE (result) << c.label;
            EXPECT_EQ (result->status, c.status) << c.label;
            if (c.status != 204)
            {
                // Without this header the browser keeps the page from going on, so a refusal must
                // not carry it.
                EXPECT_FALSE (result->has_header ("Access-Control-Allow-Origin")) << c.label;
                continue;
            }
            EXPECT_EQ (result->get_header_value ("Access-Control-Allow-Origin"), devServer);
            EXPECT_NE (result->get_header_value ("Access-Control-Allow-Headers").find ("X-Mxo-Token"), std::string::npos);
        }
    });
    // Neither the accepted question nor the refused ones may count as a call.
    EXPECT_EQ (fixture.calls.load(), 0);

    // A bridge without a development server answers no such question.
    Bridge alone { pageFiles };
    ASSERT_EQ (alone.start(), juce::String());
    whileTheMessageLoopRuns ([&]
    {
        httplib::Client client ("127.0.0.1", alone.getPort());
        // The same origin was answered 204 above. Here it gets 403, because this bridge was built
        // without a second argument.
        const auto result = client.Options ("/__mxo__/invoke", { { "Origin", devServer }, { "Access-Control-Request-Method", "POST" } });
        ASSERT_TRUE (result);
        EXPECT_EQ (result->status, 403);
    });
}

} // namespace

/*
 * Serves the page, its calls and its events from a loopback HTTP server and carries work between
 * the server's threads and the message thread. Requests pass screen first, then go to invoke,
 * openStream or serveResource. Calls and page files go through callOnMessageThread, which waits on
 * `changed`; event streams wait on the same condition variable, which emit and stop notify. One
 * mutex guards the calls, the streams and `stopping`. The Shared block lives on after the Bridge
 * while a posted message or an open stream still holds it.
 */
#include "WebBridge.h"

#include <juce_events/juce_events.h>

#include <MxoWebShim.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace mxo::web
{
namespace
{

constexpr auto tokenCookieName = "mxoToken";
constexpr auto tokenHeaderName = "X-Mxo-Token";
constexpr auto invokePath = "/__mxo__/invoke";
constexpr auto eventsPath = "/__mxo__/events";
constexpr auto ownPathPrefix = "/__mxo__/";
constexpr auto shimPath = "/__mxo__/juce-backend.js";

/** An origin reduced to what origins are compared by. */
struct Origin
{
    std::string scheme, host;
    int port = 0;

    bool operator== (const Origin&) const = default;
};

// Changes ASCII letters only, so every position in the result matches the input; insertShim finds
// offsets in the lowered copy and uses them on the original.
std::string lowerCase (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return text;
}

/** "scheme://host[:port]" and, when allowPath, anything from the first "/", "?" or "#" after the
    host on (dropped). Nothing for any other text, a port that is not all digits included. */
std::optional<Origin> parseOrigin (const std::string& text, bool allowPath)
{
    const auto schemeEnd = text.find ("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return std::nullopt;

    Origin origin;
    origin.scheme = lowerCase (text.substr (0, schemeEnd));
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;

    auto authority = text.substr (schemeEnd + 3);
    if (const auto end = authority.find_first_of ("/?#"); end != std::string::npos)
    {
        if (! allowPath)
            return std::nullopt;
        authority.resize (end);
    }
    // Refuses user names ("user@host"), bracketed IPv6 addresses and spaces. What is left has its
    // port after the first colon, and a second colon fails the digit check below.
    if (authority.find_first_of ("?#@[] ") != std::string::npos)
        return std::nullopt;

    const auto colon = authority.find (':');
    origin.host = lowerCase (authority.substr (0, colon));
    if (origin.host.empty())
        return std::nullopt;

    if (colon == std::string::npos)
    {
        origin.port = origin.scheme == "https" ? 443 : 80;
        return origin;
    }

    const auto portText = authority.substr (colon + 1);
    // At most five digits keep std::stoi within int. "99999" gets past this line and fails the
    // range check below; "host:" with nothing after the colon fails here.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of ("0123456789") != std::string::npos)
        return std::nullopt;
    origin.port = std::stoi (portText);
    if (origin.port < 1 || origin.port > 65535)
        return std::nullopt;
    return origin;
}

// Goes through all the bytes even after a mismatch, so the time taken does not tell how much of
// the token was right. Only a different length returns early.
bool equalInConstantTime (const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= (unsigned char) (a[i] ^ b[i]);
    return difference == 0;
}

/** 128 bits from the system's secure source, as hex; empty when it cannot be read. */
std::string makeToken()
{
    unsigned char bytes[16] {};
    std::ifstream source ("/dev/urandom", std::ios::binary);
    if (! source.read (reinterpret_cast<char*> (bytes), sizeof (bytes)))
        return {};

    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (const auto byte : bytes)
    {
        // High half first: the byte 0xA7 becomes "a7". Sixteen bytes give 32 characters that need
        // no escaping in a cookie, a header or an address.
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

// Collects the values of all cookies with this name, over all Cookie headers and duplicates
// included, since a browser may send several cookies of one name. From "a=1; mxoToken=ab" the
// items are "a=1" and " mxoToken=ab"; the leading space is dropped and the result is "ab".
std::vector<std::string> cookieValues (const httplib::Request& request, const std::string& name)
{
    std::vector<std::string> values;
    const auto count = request.get_header_value_count ("Cookie");
    for (size_t n = 0; n < count; ++n)
    {
        const auto header = request.get_header_value ("Cookie", n);
        size_t start = 0;
        while (start <= header.size())
        {
            auto end = header.find (';', start);
            if (end == std::string::npos)
                end = header.size();
            auto item = header.substr (start, end - start);
            const auto first = item.find_first_not_of (' ');
            item = first == std::string::npos ? std::string() : item.substr (first);
            if (const auto equals = item.find ('='); equals != std::string::npos && item.substr (0, equals) == name)
                values.push_back (item.substr (equals + 1));
            start = end + 1;
        }
    }
    return values;
}

/** The document with the bridge's script as the first thing its head runs (before the page's
    own scripts); without a head, right after the document type, or in front of it all. */
std::string insertShim (std::string html)
{
    static const std::string tag = std::string ("<script src=\"") + shimPath + "\"></script>";
    const auto lower = lowerCase (html);
    // Tags that merely begin the same way, such as "<header>", fail the check of the next
    // character, and the search goes on five characters later. The script goes in after the
    // closing ">", so attributes of the head stay intact.
    for (auto head = lower.find ("<head"); head != std::string::npos; head = lower.find ("<head", head + 5))
    {
        const auto next = head + 5 < lower.size() ? lower[head + 5] : '\0';
        if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r')
            if (const auto end = lower.find ('>', head); end != std::string::npos)
                return html.insert (end + 1, tag);
    }
    // The script must not come before the document type, or the browser would lay the page out in
    // quirks mode.
    if (lower.rfind ("<!doctype", 0) == 0)
        if (const auto end = lower.find ('>'); end != std::string::npos)
            return html.insert (end + 1, tag);
    return tag + html;
}

// emit writes this text after "data: ", where a line break would end the field; line breaks inside
// strings come out escaped.
std::string oneLineJson (const juce::var& value)
{
    return juce::JSON::toString (value, true).toStdString();
}

} // namespace

struct Bridge::Shared : std::enable_shared_from_this<Shared>
{
    // The defaults are the answer of a stopped bridge, so an empty `{}` returned anywhere means
    // 503.
    struct Answer
    {
        int status = 503;
        std::string body = "The bridge has stopped";
        std::string contentType = "text/plain";
    };

    /** One request handed to the message thread. */
    struct Call
    {
        // Guarded by `mutex`. It turns true once, with the first answer; later answers to the same
        // call are ignored.
        bool finished = false;
        Answer answer;
    };

    // The events still to be sent on one open connection. Guarded by `mutex`, since emit fills the
    // queue while a server thread empties it.
    struct Stream
    {
        std::deque<std::string> queued;
        bool greeted = false;
    };

    using Work = std::function<void (std::function<void (Answer)> answer)>;

    ResourceProvider provider;
    std::optional<Origin> devOrigin;

    // Message thread only.
    std::map<juce::String, NativeFunction> functions;

    // Set by start before the server runs, read only afterwards.
    std::string token;
    int port = 0;
    std::optional<Origin> ownOrigin;

    httplib::Server server;
    std::thread serverThread;
    bool started = false;

    std::mutex mutex;
    std::condition_variable changed;
    // Turns true once and never back. Whoever waits on `changed` tests it too, so stop can release
    // them all.
    bool stopping = false;
    std::vector<std::shared_ptr<Stream>> streams;

    std::atomic<bool> running { false };

    /** Runs the work on the message thread and waits for its answer; 503 when the bridge stops
        first (the work is then dropped, not run). */
    Answer callOnMessageThread (Work work)
    {
        // Shared between the waiting thread and the posted message: the wait can end first, when
        // the bridge stops, and the message must then still find a Call to look at.
        auto call = std::make_shared<Call>();
        {
            const std::lock_guard guard (mutex);
            if (stopping)
                return {};
        }

        auto self = shared_from_this();
        const auto posted = juce::MessageManager::callAsync ([self, call, work = std::move (work)]
        {
            {
                // The lock is let go before the work runs. Work may answer at once, and the answer
                // takes this same mutex, so holding it here would deadlock.
                const std::lock_guard guard (self->mutex);
                if (self->stopping || call->finished)
                    return;
            }
            work ([self, call] (Answer answer)
            {
                const std::lock_guard guard (self->mutex);
                if (call->finished || self->stopping)
                    return;
                call->answer = std::move (answer);
                call->finished = true;
                self->changed.notify_all();
            });
        });
        // No message is coming, so waiting would last until the bridge stops.
        if (! posted)
            return {};

        std::unique_lock lock (mutex);
        // The test for `stopping` lets this thread leave while the message thread is busy in stop.
        // An answer that was in before the stop is still delivered.
        changed.wait (lock, [&] { return call->finished || stopping; });
        return call->finished ? call->answer : Answer {};
    }

    // Text that does not parse, such as the origin "null", is on no origin. The has_value checks
    // matter because two empty optionals compare equal.
    bool isAllowedOrigin (const std::string& text) const
    {
        const auto origin = parseOrigin (text, false);
        return origin.has_value() && (origin == ownOrigin || (devOrigin.has_value() && origin == devOrigin));
    }

    bool carriesToken (const httplib::Request& request) const
    {
        auto matched = false;
        // A repeated header counts as none, whichever values it has.
        if (request.get_header_value_count (tokenHeaderName) == 1)
            matched = equalInConstantTime (request.get_header_value (tokenHeaderName), token);
        for (const auto& value : cookieValues (request, tokenCookieName))
            matched = equalInConstantTime (value, token) || matched;
        return matched;
    }

    // The token in the address counts only for a GET of "/" that has it exactly once:
    // "/?mxoToken=..." can pass, the same query on "/index.html" cannot.
    bool carriesFirstUrlToken (const httplib::Request& request) const
    {
        return request.method == "GET" && request.path == "/" && request.get_param_value_count (tokenCookieName) == 1
            && equalInConstantTime (request.get_param_value (tokenCookieName), token);
    }

    // Runs before routing. Handled ends the request with the answer set here; Unhandled passes it
    // on to the routes. The order is host, preflight question, origin, token, so a request refused
    // early never gets the cookie.
    httplib::Server::HandlerResponse screen (const httplib::Request& request, httplib::Response& response) const
    {
        const auto forbid = [&response]
        {
            response.status = 403;
            response.set_content ("Forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        };

        if (request.get_header_value_count ("Host") != 1 || request.get_header_value ("Host") != "127.0.0.1:" + std::to_string (port))
            return forbid();

        // The development server's page asks before it sends the token in its header; the
        // question carries no token and runs nothing.
        if (request.method == "OPTIONS")
        {
            // Without the has_value check, an Origin that does not parse would equal an unset
            // devOrigin, and the question would be answered.
            if (request.get_header_value_count ("Origin") != 1 || ! devOrigin.has_value()
                || parseOrigin (request.get_header_value ("Origin"), false) != devOrigin)
                return forbid();
            response.status = 204;
            // Browsers do not accept "*" together with credentials, so the answer repeats the one
            // origin that asked.
            response.set_header ("Access-Control-Allow-Origin", request.get_header_value ("Origin"));
            response.set_header ("Access-Control-Allow-Credentials", "true");
            response.set_header ("Access-Control-Allow-Methods", "GET, POST");
            response.set_header ("Access-Control-Allow-Headers", std::string ("Content-Type, ") + tokenHeaderName);
            response.set_header ("Access-Control-Max-Age", "600");
            response.set_header ("Vary", "Origin");
            return httplib::Server::HandlerResponse::Handled;
        }

        // A request without an Origin header goes on to the token check, because browsers leave it
        // out of ordinary GETs for a page's own files.
        std::string crossOrigin;
        if (const auto origins = request.get_header_value_count ("Origin"); origins > 0)
        {
            const auto origin = request.get_header_value ("Origin");
            if (origins != 1 || ! isAllowedOrigin (origin))
                return forbid();
            if (parseOrigin (origin, false) != ownOrigin)
                crossOrigin = origin;
        }

        const auto firstPage = carriesFirstUrlToken (request);
        if (! firstPage && ! carriesToken (request))
            return forbid();

        // From here on the browser attaches the token itself, also to scripts and styles, which
        // cannot set a header. HttpOnly keeps the cookie out of reach of page scripts.
        if (firstPage)
            response.set_header ("Set-Cookie", std::string (tokenCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");

        // Only the development server's page is let read the answers, never any origin.
        if (! crossOrigin.empty())
        {
            response.set_header ("Access-Control-Allow-Origin", crossOrigin);
            response.set_header ("Access-Control-Allow-Credentials", "true");
            response.set_header ("Vary", "Origin");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void serveResource (const httplib::Request& request, httplib::Response& response)
    {
        // The bridge's script is answered on the server's thread, with no trip to the message
        // thread.
        if (request.path == shimPath)
        {
            response.set_content (MxoWebShim::jucebackend_js, (size_t) MxoWebShim::jucebackend_jsSize, "text/javascript");
            return;
        }
        // Tests for the prefix. Other paths under it never reach the provider, so a page file
        // there would not be served.
        if (request.path.rfind (ownPathPrefix, 0) == 0)
        {
            response.status = 404;
            response.set_content ("Not found", "text/plain");
            return;
        }

        const auto path = juce::String::fromUTF8 (request.path.c_str());
        auto self = shared_from_this();
        const auto answer = callOnMessageThread ([self, path] (std::function<void (Answer)> done)
        {
            const auto resource = self->provider != nullptr ? self->provider (path) : std::nullopt;
            if (! resource.has_value())
            {
                done ({ 404, "Not found", "text/plain" });
                return;
            }
            const auto mimeType = resource->mimeType.isNotEmpty() ? resource->mimeType.toStdString() : std::string ("application/octet-stream");
            std::string body (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
            // Only the exact type "text/html" gets the script; a type with a parameter, such as
            // "text/html; charset=utf-8", goes out unchanged.
            done ({ 200, mimeType == "text/html" ? insertShim (std::move (body)) : std::move (body), mimeType });
        });
        response.status = answer.status;
        response.set_content (answer.body, answer.contentType.c_str());
    }

    // Parses and checks the call on the server's thread, then looks the function up and runs it on
    // the message thread, where `functions` may be touched. Missing or null params count as an
    // empty list.
    void invoke (const httplib::Request& request, httplib::Response& response)
    {
        const auto body = juce::JSON::parse (juce::String::fromUTF8 (request.body.c_str(), (int) request.body.size()));
        const auto* object = body.getDynamicObject();
        const auto& name = body["name"];
        const auto& params = body["params"];
        if (object == nullptr || ! name.isString() || ! (params.isArray() || params.isVoid()))
        {
            response.status = 400;
            response.set_content (R"({"error":"The call needs a name and an array of params"})", "application/json");
            return;
        }

        const auto functionName = name.toString();
        const auto arguments = params.isArray() ? *params.getArray() : juce::Array<juce::var>();
        // Taken as it comes, whatever its type, and sent back as promiseId, by which the page can
        // match the answer to its promise.
        const auto resultId = body["resultId"];

        auto self = shared_from_this();
        const auto answer = callOnMessageThread ([self, functionName, arguments, resultId] (std::function<void (Answer)> done)
        {
            const auto found = self->functions.find (functionName);
            if (found == self->functions.end() || found->second == nullptr)
            {
                done ({ 404, R"({"error":"No native function has this name"})", "application/json" });
                return;
            }
            // The function may complete later: `done` keeps the Call alive until then, and this
            // request's server thread stays occupied while it waits.
            found->second (arguments, [resultId, done] (juce::var result)
            {
                auto reply = std::make_unique<juce::DynamicObject>();
                reply->setProperty ("promiseId", resultId);
                reply->setProperty ("result", result);
                done ({ 200, oneLineJson (juce::var (reply.release())), "application/json" });
            });
        });
        response.status = answer.status;
        response.set_content (answer.body, answer.contentType.c_str());
    }

    void openStream (httplib::Response& response)
    {
        auto stream = std::make_shared<Stream>();
        {
            // The check and the registration share one lock, so stop cannot come between them.
            // Events emitted from here on are queued, even before the first byte has been sent.
            const std::lock_guard guard (mutex);
            if (stopping)
            {
                response.status = 503;
                response.set_content ("The bridge has stopped", "text/plain");
                return;
            }
            streams.push_back (stream);
        }

        response.set_header ("Cache-Control", "no-cache");
        auto self = shared_from_this();
        response.set_chunked_content_provider (
            "text/event-stream",
            [self, stream] (size_t, httplib::DataSink& sink)
            {
                std::deque<std::string> toSend;
                auto greet = false;
                {
                    std::unique_lock lock (self->mutex);
                    // exchange returns the old value, so `greet` is true on the first pass only,
                    // and that pass does not wait.
                    greet = ! std::exchange (stream->greeted, true);
                    // The limit of 200 ms brings a quiet stream round to is_writable below, which
                    // notices a page that has gone even when no event is sent.
                    if (! greet)
                        self->changed.wait_for (lock, std::chrono::milliseconds (200), [&] { return self->stopping || ! stream->queued.empty(); });
                    if (self->stopping)
                    {
                        lock.unlock();
                        sink.done();
                        return true;
                    }
                    // Takes the whole queue and leaves an empty one. Writing happens after the
                    // lock is released, so a slow page does not hold up emit.
                    toSend.swap (stream->queued);
                }

                // A comment first, so that the view knows the stream is open.
                if (greet)
                    toSend.push_front (": open\n\n");
                if (toSend.empty())
                    return sink.is_writable();
                for (const auto& text : toSend)
                    if (! sink.write (text.data(), text.size()))
                        return false;
                return true;
            },
            [self, stream] (bool)
            {
                // Runs when the connection ends, however it ended. Without it emit would go on
                // queueing events for a stream nobody reads.
                const std::lock_guard guard (self->mutex);
                std::erase (self->streams, stream);
            });
    }
};

Bridge::Bridge (ResourceProvider provider, const juce::String& devServerOrigin)
    : shared (std::make_shared<Shared>())
{
    shared->provider = std::move (provider);
    // A path after the address is allowed and dropped. Text that does not parse leaves devOrigin
    // unset, and then only the bridge's own origin is accepted.
    if (devServerOrigin.isNotEmpty())
        shared->devOrigin = parseOrigin (devServerOrigin.trim().toStdString(), true);
}

Bridge::~Bridge()
{
    stop();
}

void Bridge::addNativeFunction (const juce::String& name, NativeFunction function)
{
    shared->functions[name] = std::move (function);
}

juce::String Bridge::start()
{
    auto& s = *shared;
    if (s.started || s.stopping)
        return "The bridge has already been started";
    // Set before the steps that can fail, so a failed start cannot be repeated on the same bridge.
    s.started = true;

    s.token = makeToken();
    if (s.token.empty())
        return "The bridge could not make its token";

    // The handlers live inside Shared's own server. A shared pointer in them would make Shared
    // hold itself, and it would never be freed.
    auto* raw = shared.get();
    s.server.set_pre_routing_handler ([raw] (const httplib::Request& request, httplib::Response& response)
                                      { return raw->screen (request, response); });
    s.server.Post (invokePath, [raw] (const httplib::Request& request, httplib::Response& response)
                   { raw->invoke (request, response); });
    s.server.Get (eventsPath, [raw] (const httplib::Request&, httplib::Response& response)
                  { raw->openStream (response); });
    // Comes after the events route because GET routes are tried in the order they were added, and
    // this pattern matches every path.
    s.server.Get (".*", [raw] (const httplib::Request& request, httplib::Response& response)
                  { raw->serveResource (request, response); });

    // One request per connection and a short idle wait: stop joins the server's threads on
    // the message thread, and an idle kept-alive connection would hold it up.
    s.server.set_keep_alive_max_count (1);
    s.server.set_keep_alive_timeout (1);
    s.server.set_read_timeout (2, 0);

    // Binding comes before the thread starts, so the port and ownOrigin are fixed before a request
    // can reach screen, which reads both without a lock.
    s.port = s.server.bind_to_any_port ("127.0.0.1");
    if (s.port <= 0)
        return "The bridge could not listen on 127.0.0.1";
    s.ownOrigin = Origin { "http", "127.0.0.1", s.port };

    s.serverThread = std::thread ([raw] { raw->server.listen_after_bind(); });
    // listen_after_bind blocks its thread while the server runs. Waiting here, for about five
    // seconds at most, means the addresses work as soon as start returns success.
    for (int i = 0; i < 5000 && ! s.server.is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    if (! s.server.is_running())
    {
        stop();
        return "The bridge's server did not start";
    }
    s.running = true;
    return {};
}

// Wakes the waiting threads before joining. They may be waiting for the message thread, which may
// be the one running this; joining first would leave each waiting for the other. The lock is
// released before the join because the woken threads need it to leave their wait.
void Bridge::stop()
{
    auto& s = *shared;
    {
        const std::lock_guard guard (s.mutex);
        if (s.stopping)
            return;
        s.stopping = true;
        s.changed.notify_all();
    }
    s.running = false;
    if (s.serverThread.joinable())
    {
        s.server.stop();
        s.serverThread.join();
    }
}

bool Bridge::isRunning() const
{
    return shared->running;
}

int Bridge::getPort() const
{
    return shared->port;
}

juce::String Bridge::getOrigin() const
{
    return shared->port > 0 ? "http://127.0.0.1:" + juce::String (shared->port) : juce::String();
}

juce::String Bridge::firstUrl() const
{
    if (! isRunning())
        return {};
    return getOrigin() + "/?" + tokenCookieName + "=" + juce::String (shared->token);
}

juce::String Bridge::devServerEntryUrl (const juce::String& devServerUrl) const
{
    if (! isRunning())
        return {};
    return devServerUrl.upToFirstOccurrenceOf ("#", false, false) + "#mxoBridge=" + juce::URL::addEscapeChars (getOrigin(), true)
         + "&" + tokenCookieName + "=" + juce::String (shared->token);
}

bool isSameOrigin (const juce::String& url, const juce::String& origin)
{
    const auto a = parseOrigin (url.toStdString(), true);
    // The has_value check comes first because two texts that both fail to parse would otherwise
    // compare equal.
    return a.has_value() && a == parseOrigin (origin.toStdString(), true);
}

void Bridge::emit (const juce::String& eventName, const juce::var& payload)
{
    // A line break in the name would end the field early and start another one. The empty line
    // after the data is what closes the event.
    const auto name = eventName.removeCharacters ("\r\n").toStdString();
    const auto text = "event: " + name + "\ndata: " + oneLineJson (payload) + "\n\n";

    const std::lock_guard guard (shared->mutex);
    if (shared->stopping)
        return;
    // Each stream open now gets its own copy. With no stream open the event is lost, and a page
    // that connects later does not receive it.
    for (auto& stream : shared->streams)
        stream->queued.push_back (text);
    // This also wakes threads waiting for a call's answer; their condition is still false, so they
    // go back to waiting.
    shared->changed.notify_all();
}

} // namespace mxo::web

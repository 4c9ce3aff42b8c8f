#pragma once

#include <mxo_core/support/WorkerThread.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace mxo
{

/** The client of the remote planning service: one request at a time on its own thread
    ("Brevant proxy"), answers delivered on the message thread unless cancelled meanwhile. */
class ProxyClient
{
public:
    /** What one request produced. */
    struct Response
    {
        int status = 0;          // 0 when no connection was made
        juce::var body;          // the answer parsed as JSON
        juce::String errorType;  // empty on success
        juce::String message;
        bool retryable = false;
    };

    /** One request as the transport sees it. */
    struct Request
    {
        juce::String url;
        juce::String bearerToken; // empty: no Authorization header
        juce::String body;        // JSON text; empty for a GET
        bool post = false;
        int timeoutMs = 30000;
    };

    /** How requests reach the service. Runs on the client's thread. Tests replace it. */
    using Transport = std::function<Response (const Request&)>;

    ProxyClient();
    explicit ProxyClient (Transport transport);
    ~ProxyClient();

    /** Stores the base address (without a trailing "/") and the bearer token. */
    void configure (const juce::String& baseAddress, const juce::String& token);

    /** Queues one request; the callback gets the response on the message thread. */
    void run (const juce::String& path, const juce::var& body, bool post, int timeoutMs,
              std::function<void (const Response&)> callback);

    /** Drops every answer still to come. */
    void cancel();

    juce::String getBaseAddress() const;

    /** The default transport: HTTP through JUCE's URL streams. */
    static Response httpTransport (const Request& request);

private:
    struct Shared
    {
        mutable std::mutex lock;
        std::atomic<int> generation { 0 };
        juce::String baseAddress;
        juce::String token;
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    Transport transport;
    std::unique_ptr<WorkerThread> pool;
};

} // namespace mxo

#pragma once

#include <mxo_core/support/WorkerThread.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

namespace mxo
{

/** The client of the remote planning service: one blocking exchange at a time on its own thread
    ("Brevant proxy"), each result handed to the message thread unless a cancel came in between. */
class ProxyClient
{
public:
    /** What one request produced. */
    struct Response
    {
        int status = 0; // 0 when no answer arrived
        juce::var body; // the parsed body; void when there was none or it was not JSON
        juce::String errorType; // empty on success
        juce::String errorMessage;
        bool retryable = false;
    };

    ProxyClient();
    ~ProxyClient();

    /** The service's base URL (every trailing "/" removed) and the bearer token. Requests already
        queued keep what they took. */
    void configure (const juce::String& baseUrl, const juce::String& token);

    /** Both a base URL and a token are set. */
    bool isConfigured() const;

    juce::String getBaseUrl() const;

    /** Queues one request; `path` begins with "/", `body` is sent only with `post`. The callback is
        called at most once, on the message thread. */
    void run (const juce::String& path, const juce::String& body, bool post, int timeoutMs,
              std::function<void (const Response&)> callback);

    /** Every request queued or running now ends without its callback; a running exchange is cut. */
    void cancel();

    struct Shared; // the state the client, its jobs and their pending results share

private:
    std::shared_ptr<Shared> shared;
    std::unique_ptr<WorkerThread> pool;
};

} // namespace mxo

#include <mxo_core/planner/ProxyClient.h>

#include <mxo_core/support/Json.h>

namespace mxo
{

ProxyClient::ProxyClient() : ProxyClient (httpTransport) {}

ProxyClient::ProxyClient (Transport t) : transport (std::move (t)), pool (std::make_unique<WorkerThread> ("Brevant proxy"))
{
}

ProxyClient::~ProxyClient()
{
    cancel();
    pool.reset(); // waits up to 5 s for a request in progress
}

void ProxyClient::configure (const juce::String& baseAddress, const juce::String& token)
{
    const std::lock_guard guard (shared->lock);
    auto base = baseAddress;
    while (base.endsWithChar ('/') && ! base.endsWith ("://"))
        base = base.dropLastCharacters (1);
    shared->baseAddress = base;
    shared->token = token;
}

juce::String ProxyClient::getBaseAddress() const
{
    const std::lock_guard guard (shared->lock);
    return shared->baseAddress;
}

void ProxyClient::cancel()
{
    const std::lock_guard guard (shared->lock);
    ++shared->generation;
}

void ProxyClient::run (const juce::String& path, const juce::var& body, bool post, int timeoutMs,
                       std::function<void (const Response&)> callback)
{
    Request request;
    int generation = 0;
    {
        const std::lock_guard guard (shared->lock);
        request.url = shared->baseAddress + path;
        request.bearerToken = shared->token;
        generation = shared->generation.load();
    }
    request.body = body.isVoid() ? juce::String() : juce::JSON::toString (body, true);
    request.post = post;
    request.timeoutMs = timeoutMs;

    pool->addJob ([weak = std::weak_ptr<Shared> (shared), t = transport, request, generation, callback = std::move (callback)] {
        auto response = t (request);
        juce::MessageManager::callAsync ([weak, generation, callback, response] {
            const auto state = weak.lock();
            if (state == nullptr || state->generation.load() != generation || ! callback)
                return; // cancelled, or the client is gone
            callback (response);
        });
    });
}

ProxyClient::Response ProxyClient::httpTransport (const Request& request)
{
    Response response;
    juce::URL url (request.url);
    if (request.post)
        url = url.withPOSTData (request.body);

    juce::StringPairArray headers;
    auto options = juce::URL::InputStreamOptions (request.post ? juce::URL::ParameterHandling::inPostData
                                                               : juce::URL::ParameterHandling::inAddress)
                       .withConnectionTimeoutMs (request.timeoutMs)
                       .withExtraHeaders ("Content-Type: application/json\r\n"
                                          + (request.bearerToken.isNotEmpty() ? "Authorization: Bearer " + request.bearerToken + "\r\n"
                                                                              : juce::String()))
                       .withStatusCode (&response.status)
                       .withResponseHeaders (&headers);

    const auto stream = url.createInputStream (options);
    if (stream == nullptr)
    {
        response.status = 0;
        response.errorType = "network_error";
        response.retryable = true;
        return response;
    }

    const auto text = stream->readEntireStreamAsString();
    const auto parsed = json::parse (text);
    response.body = parsed.value_or (juce::var());
    if (response.status == 200 && response.body.getDynamicObject() == nullptr)
        response.errorType = "invalid_response";
    else if (response.status != 200)
        response.errorType = response.body["error"]["type"].toString().isNotEmpty() ? response.body["error"]["type"].toString()
                                                                                    : "http_" + juce::String (response.status);
    response.message = response.body["error"]["message"].toString();
    return response;
}

} // namespace mxo

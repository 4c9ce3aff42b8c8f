#include <mxo_core/planner/ProxyClient.h>

#include <mxo_core/support/Json.h>
#include <mxo_core/support/WebAddress.h>

namespace mxo
{

struct ProxyClient::Shared
{
    std::mutex mutex;
    juce::String baseUrl;
    juce::String token;
    juce::WebInputStream* activeStream = nullptr;
    juce::uint64 generation = 0;
};

namespace
{
    struct Job
    {
        std::shared_ptr<ProxyClient::Shared> shared;
        juce::String url, token, body;
        bool post = false;
        int timeoutMs = 0;
        juce::uint64 generation = 0;
        std::function<void (const ProxyClient::Response&)> callback;
    };

    // A token with white space or control characters could add lines to the request's headers.
    bool isUsableToken (const juce::String& token)
    {
        for (auto p = token.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p <= ' ' || *p == 0x7f)
                return false;
        return true;
    }

    ProxyClient::Response outcomeOf (int status, bool answered, juce::var body, const juce::String& url)
    {
        ProxyClient::Response response;
        if (! answered || status == 0)
        {
            response.errorType = "network_error";
            response.errorMessage = "Could not reach the Brevant proxy at " + url;
            response.retryable = true;
            return response;
        }

        response.status = status;
        response.body = body;
        if (status == 200)
        {
            if (body.getDynamicObject() == nullptr)
            {
                response.errorType = "invalid_response";
                response.errorMessage = "The proxy's answer was not valid JSON";
            }
            return response;
        }

        const auto& error = body["error"];
        const auto type = error["type"].toString();
        const auto message = error["message"].toString();
        response.errorType = type.isNotEmpty() ? type : "http_" + juce::String (status);
        response.errorMessage = message.isNotEmpty() ? message : "The proxy answered HTTP " + juce::String (status);
        response.retryable = static_cast<bool> (error["retryable"]);
        return response;
    }

    void deliver (const Job& job, ProxyClient::Response response)
    {
        juce::MessageManager::callAsync ([shared = job.shared, generation = job.generation, callback = job.callback,
                                          response = std::move (response)] {
            {
                const std::lock_guard guard (shared->mutex);
                if (shared->generation != generation)
                    return;
            }
            if (callback)
                callback (response);
        });
    }

    void perform (const Job& job)
    {
        if (job.token.isNotEmpty() && ! web::carriesSecretsSafely (job.url))
        {
            ProxyClient::Response refused;
            refused.errorType = "insecure_url";
            refused.errorMessage = "The Brevant proxy's address must use https (or http on this computer): " + job.url;
            deliver (job, std::move (refused));
            return;
        }

        juce::URL url (job.url);
        if (job.post)
            url = url.withPOSTData (job.body);

        juce::WebInputStream stream (url, job.post);
        juce::String headers = "Accept: application/json\r\n";
        if (job.post)
            headers << "Content-Type: application/json\r\n";
        if (job.token.isNotEmpty())
            headers << "Authorization: Bearer " << job.token << "\r\n";
        // JUCE's own HTTP code on Linux ends the header block itself: a final line break there would
        // open the body with an empty line.
        stream.withExtraHeaders (headers.trimCharactersAtEnd ("\r\n"));
        stream.withConnectionTimeout (job.timeoutMs);
        if (job.token.isNotEmpty())
            stream.withNumRedirectsToFollow (0); // a redirect would take the token elsewhere

        {
            const std::lock_guard guard (job.shared->mutex);
            if (job.shared->generation != job.generation)
                return;
            job.shared->activeStream = &stream;
        }

        const auto connected = stream.connect (nullptr);
        const auto status = stream.getStatusCode();
        juce::var body;
        if (connected && status != 0)
            body = json::parse (stream.readString()).value_or (juce::var());

        {
            const std::lock_guard guard (job.shared->mutex);
            job.shared->activeStream = nullptr;
            if (job.shared->generation != job.generation)
                return;
        }

        deliver (job, outcomeOf (status, connected, body, job.url));
    }
} // namespace

ProxyClient::ProxyClient() : shared (std::make_shared<Shared>()), pool (std::make_unique<WorkerThread> ("Brevant proxy")) {}

ProxyClient::~ProxyClient()
{
    cancel();
    pool.reset(); // the queued jobs end at once (cancelled); a running one is given up to 5 s
}

void ProxyClient::configure (const juce::String& baseUrl, const juce::String& token)
{
    auto base = baseUrl;
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    const std::lock_guard guard (shared->mutex);
    shared->baseUrl = base;
    shared->token = isUsableToken (token) ? token : juce::String(); // refused: the client is not configured
}

bool ProxyClient::isConfigured() const
{
    const std::lock_guard guard (shared->mutex);
    return shared->baseUrl.isNotEmpty() && shared->token.isNotEmpty();
}

juce::String ProxyClient::getBaseUrl() const
{
    const std::lock_guard guard (shared->mutex);
    return shared->baseUrl;
}

void ProxyClient::run (const juce::String& path, const juce::String& body, bool post, int timeoutMs,
                       std::function<void (const Response&)> callback)
{
    Job job;
    {
        const std::lock_guard guard (shared->mutex);
        job.url = shared->baseUrl + path;
        job.token = shared->token;
        job.generation = shared->generation;
    }
    job.shared = shared;
    job.body = body;
    job.post = post;
    job.timeoutMs = timeoutMs;
    job.callback = std::move (callback);
    pool->addJob ([job = std::move (job)] { perform (job); });
}

void ProxyClient::cancel()
{
    const std::lock_guard guard (shared->mutex);
    ++shared->generation;
    if (shared->activeStream != nullptr)
        shared->activeStream->cancel();
}

} // namespace mxo

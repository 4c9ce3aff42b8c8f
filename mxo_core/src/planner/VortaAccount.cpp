#include <mxo_core/planner/VortaAccount.h>

#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/WebAddress.h>

#include <algorithm>
#include <cmath>

namespace mxo
{

struct VortaAccount::Http
{
    std::mutex mutex;
    juce::uint64 generation = 0;
};

namespace
{
    constexpr int connectionTimeoutMs = 15000;
    constexpr int shutdownWaitMs = 16000; // a running request ends by itself within its connection time-out

    const juce::String expiredText = "The sign-in code expired before it was approved. Start again to get a new one.";
    const juce::String notAcceptedText = "The website didn't accept this sign-in. Start again.";

    // A token with white space or control characters could add lines to the planning service's
    // request headers once it is the bearer token.
    bool isUsableToken (const juce::String& token)
    {
        if (token.isEmpty())
            return false;
        for (auto p = token.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p <= ' ' || *p == 0x7f)
                return false;
        return true;
    }

    // Seconds from an answer field; `absent` when it is missing or not a number. Bounded so that
    // a wild value can't overflow the deadline or the timer's milliseconds.
    double secondsOf (const juce::var& value, double absent)
    {
        constexpr double longest = 24.0 * 60.0 * 60.0;
        return std::clamp (json::finiteNumber (value).value_or (absent), -longest, longest);
    }

    juce::String textOf (const juce::var& value)
    {
        return value.isString() ? value.toString() : juce::String();
    }

    VortaAccount::Reply send (const juce::String& siteUrl, const juce::String& address, const juce::String& body)
    {
        // The requests carry the device code and bring back the key: never in the clear.
        if (! web::carriesSecretsSafely (address))
        {
            log::write ("WARN ", "Not signing in through " + siteUrl
                                     + ": the account service must use https (or http on this computer)");
            return {};
        }

        juce::WebInputStream stream (juce::URL (address).withPOSTData (body), true);
        // JUCE ends the header block itself: a final line break here would open the body with an empty line.
        stream.withExtraHeaders ("Accept: application/json\r\nContent-Type: application/json");
        stream.withConnectionTimeout (connectionTimeoutMs);
        stream.withNumRedirectsToFollow (0); // a redirect could carry the device code elsewhere

        VortaAccount::Reply reply;
        if (! stream.connect (nullptr) || stream.getStatusCode() == 0)
            return reply;

        reply.status = stream.getStatusCode();
        reply.body = json::parse (stream.readString()).value_or (juce::var());
        return reply;
    }
} // namespace

VortaAccount::VortaAccount (SecretStore& secrets, const juce::String& site, const juce::String& client)
    : store (secrets),
      siteUrl (site.trimCharactersAtEnd ("/")),
      clientName (client),
      requests (std::make_shared<Http>()),
      pool (std::make_unique<WorkerThread> ("Brevant sign-in"))
{
    pool->shutdownTimeoutMilliseconds = shutdownWaitMs;
    openPage = [] (const juce::URL& url) { web::openPage (url.toString (false)); };
}

VortaAccount::~VortaAccount()
{
    stopTimer();
    {
        const std::lock_guard guard (requests->mutex);
        ++requests->generation;
    }
    // No job may still run when the members go; answers already handed to the message thread
    // then find no account.
    pool.reset();
    masterReference.clear();
}

void VortaAccount::restore()
{
    const auto stored = store.load();
    if (! stored.has_value() || stored->isEmpty())
        return;

    key = *stored;
    state = State::SignedIn;
    message = {};
    if (onKeyChanged)
        onKeyChanged (key);
    changed();
}

void VortaAccount::startSignIn()
{
    cancelSignIn();

    state = State::Starting;
    message = {};
    code = {};
    deadline = 0;
    changed();

    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty ("client_name", clientName);
    post ("/api/device/code", juce::var (body.release()), [this] (const Reply& reply) { codeAnswered (reply); });
}

void VortaAccount::codeAnswered (const Reply& reply)
{
    const auto& answer = reply.body;
    if (reply.status == 200 && answer["device_code"].isString() && answer["user_code"].isString())
    {
        deviceCode = answer["device_code"].toString();
        code.userCode = answer["user_code"].toString();
        code.verificationUri = textOf (answer["verification_uri"]);
        code.verificationUriComplete = answer["verification_uri_complete"].isString()
                                           ? answer["verification_uri_complete"].toString()
                                           : code.verificationUri;
        deadline = now() + (juce::int64) std::llround (std::max (secondsOf (answer["expires_in"], 600.0), 60.0) * 1000.0);
        // Rounded up: the service may refuse polls that come sooner than it asked.
        interval = (int) std::ceil (std::max (secondsOf (answer["interval"], 5.0), 1.0));
        state = State::Waiting;
        changed();

        // Taken whole: a parsed URL would keep the query (which holds the code) apart from the address.
        if (openPage && code.verificationUriComplete.isNotEmpty())
        {
            // A page of the network's naming opens only over https (or http to this computer).
            if (web::isSafePageFromNetwork (code.verificationUriComplete))
                openPage (juce::URL::createWithoutParsing (code.verificationUriComplete));
            else
            {
                log::write ("WARN ", "Not opening the sign-in page the website gave: only https addresses (or http on this computer) are opened");
                openPage (juce::URL::createWithoutParsing (siteUrl + "/account"));
            }
        }
        startTimer (interval * 1000);
        return;
    }

    if (reply.status == 0)
        fail ("Couldn't reach " + siteUrl + " to start signing in.");
    else
        fail ("The website couldn't start a sign-in just now. Try again in a moment.");
}

void VortaAccount::timerCallback()
{
    stopTimer(); // each arming fires once
    poll();
}

void VortaAccount::poll()
{
    if (state != State::Waiting || pollInFlight)
        return;

    if (now() >= deadline)
    {
        fail (expiredText);
        return;
    }

    pollInFlight = true;
    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty ("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
    body->setProperty ("device_code", deviceCode);
    post ("/api/device/token", juce::var (body.release()), [this] (const Reply& reply) { tokenAnswered (reply); });
}

void VortaAccount::tokenAnswered (const Reply& reply)
{
    pollInFlight = false;
    if (state != State::Waiting)
        return;

    const auto token = reply.body["access_token"];
    if (reply.status == 200 && token.isString() && isUsableToken (token.toString()))
    {
        const auto error = store.save (token.toString());
        // A key that can't be kept still serves this session.
        signedIn (token.toString(), error.isEmpty() ? juce::String()
                                                    : "Signed in, but the Vorta couldn't save the sign-in: " + error
                                                          + ". You'll need to sign in again next time.");
        return;
    }

    const auto error = reply.body["error"].toString();
    if (reply.status == 0 || error == "authorization_pending" || reply.status >= 500)
    {
        startTimer (interval * 1000);
    }
    else if (error == "slow_down")
    {
        interval += 5;
        startTimer (interval * 1000);
    }
    else if (error == "access_denied")
    {
        fail ("The sign-in was refused on the website.");
    }
    else if (error == "expired_token")
    {
        fail (expiredText);
    }
    else
    {
        fail (notAcceptedText);
    }
}

void VortaAccount::signedIn (const juce::String& token, const juce::String& text)
{
    stopTimer();
    clearSignIn();
    state = State::SignedIn;
    message = text;
    if (token != key)
    {
        key = token;
        if (onKeyChanged)
            onKeyChanged (key);
    }
    changed();
}

void VortaAccount::fail (const juce::String& text)
{
    stopTimer();
    clearSignIn();
    state = key.isEmpty() ? State::Failed : State::SignedIn;
    message = text;
    changed();
}

void VortaAccount::cancelSignIn()
{
    stopTimer();
    {
        const std::lock_guard guard (requests->mutex);
        ++requests->generation;
    }
    pollInFlight = false;
    clearSignIn();

    if (state == State::Starting || state == State::Waiting)
    {
        state = key.isNotEmpty() ? State::SignedIn : State::SignedOut;
        changed();
    }
}

void VortaAccount::signOut()
{
    cancelSignIn();

    if (const auto error = store.remove(); error.isNotEmpty())
        log::write ("WARN ", "Removing the Vorta's sign-in failed: " + error);

    state = State::SignedOut;
    message = {};
    if (key.isNotEmpty())
    {
        key = {};
        if (onKeyChanged)
            onKeyChanged (key);
    }
    changed();
}

void VortaAccount::keyRejected()
{
    if (key.isEmpty())
        return;

    signOut();
    message = "This Vorta was signed out of its account. Sign in again to keep using Brevant.";
    changed();
}

void VortaAccount::post (const juce::String& path, const juce::var& body, std::function<void (const Reply&)> callback)
{
    juce::uint64 generation = 0;
    {
        const std::lock_guard guard (requests->mutex);
        generation = requests->generation;
    }

    pool->addJob ([site = siteUrl, address = siteUrl + path, text = juce::JSON::toString (body, true), shared = requests,
                   generation, account = juce::WeakReference<VortaAccount> (this), callback = std::move (callback)] {
        auto reply = send (site, address, text);
        juce::MessageManager::callAsync ([shared, generation, account, callback, reply = std::move (reply)] {
            {
                const std::lock_guard guard (shared->mutex);
                if (shared->generation != generation)
                    return;
            }
            if (account != nullptr && callback)
                callback (reply);
        });
    });
}

void VortaAccount::clearSignIn()
{
    deviceCode = {};
    code = {};
    deadline = 0;
}

void VortaAccount::changed() const
{
    if (onChange)
        onChange();
}

} // namespace mxo

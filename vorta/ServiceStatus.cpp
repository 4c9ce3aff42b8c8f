/*
 * Holds the last known state of the planning service and of the account's credits, and calls the
 * owner's callback when the page has something new to show. State arrives in two ways: tick starts
 * timed requests whose answers land in healthAnswered and accountAnswered, while the other report
 * methods push in what a turn or a new key brought. Both ways write the same fields, so the latest
 * writer wins, except that a healthy answer leaves a refused key standing.
 */
#include "ServiceStatus.h"

#include <mxo_core/support/Paths.h>

#include <cmath>
#include <limits>

namespace mxo
{
namespace
{
    // A balance as the account service writes it, whole credits (a fraction drops towards zero);
    // one beyond what an int holds reads as the nearest it can.
    std::optional<int> creditsOf (const juce::var& value)
    {
        // Text, booleans and a missing property end here, so the caller keeps its former balance
        // instead of reading zero.
        if (! value.isInt() && ! value.isInt64() && ! value.isDouble())
            return std::nullopt;
        const auto number = static_cast<double> (value);
        if (! std::isfinite (number))
            return std::nullopt;
        // The clamp comes before the cast because converting a double outside int's range is
        // undefined: 3e9 becomes 2147483647, 12.7 becomes 12.
        constexpr auto lowest = static_cast<double> (std::numeric_limits<int>::min());
        constexpr auto highest = static_cast<double> (std::numeric_limits<int>::max());
        return static_cast<int> (std::trunc (juce::jlimit (lowest, highest, number)));
    }
} // namespace

ServiceStatus::ServiceStatus (ProxyClient& proxy, VortaAccount* signIn, const AppConfig& configuration, std::function<void()> onChange)
    : client (proxy), account (signIn), config (configuration), changed (std::move (onChange))
{
}

void ServiceStatus::notify() const
{
    if (changed)
        changed();
}

void ServiceStatus::tick()
{
    ++ticks;
    // Tick 120 passes this test too, so the health check comes just before the account query on
    // that tick.
    if (ticks % 20 == 0)
        checkProxy();
    if (ticks >= 120)
    {
        ticks = 0;
        fetchAccount();
    }
}

void ServiceStatus::checkProxy()
{
    if (client.isConfigured())
    {
        // The weak reference makes a late answer do nothing once this object is gone.
        client.run ("/healthz", {}, false, healthTimeoutMs, [weak = juce::WeakReference<ServiceStatus> (this)] (const auto& response) {
            if (auto* self = weak.get())
                self->healthAnswered (response);
        });
        return;
    }

    service = Service::unconfigured;
    message = account != nullptr ? juce::String ("Sign in to use Brevant")
                                 : "Add proxyUrl and proxyToken to " + paths::appSupport().getChildFile ("config.json").getFullPathName();
    notify();
}

void ServiceStatus::healthAnswered (const ProxyClient::Response& response)
{
    const auto before = service;
    const auto& body = response.body;
    if (response.status == 200 && body.isObject() && static_cast<bool> (body["ok"]))
    {
        // A healthy service does not clear a refused key: only a good turn does.
        if (before != Service::unauthorized)
        {
            service = Service::ok;
            message = {};
        }
    }
    else
    {
        service = Service::unreachable;
        message = "Can't reach the Brevant proxy at " + config.proxyUrl;
    }

    if (service != before)
        notify();
}

void ServiceStatus::fetchAccount()
{
    // The null test must come first: without an account there is no state to ask for.
    if (account == nullptr || account->getState() != VortaAccount::State::SignedIn || ! active)
        return;

    client.run ("/v1/account", {}, false, accountTimeoutMs, [weak = juce::WeakReference<ServiceStatus> (this)] (const auto& response) {
        if (auto* self = weak.get())
            self->accountAnswered (response);
    });
}

void ServiceStatus::accountAnswered (const ProxyClient::Response& response)
{
    const auto& body = response.body;
    if (response.status == 200 && body.isObject())
    {
        if (const auto credits = creditsOf (body["credits"]["balance"]))
        {
            balance = *credits;
            balanceKnown = true;
        }
        if (body["top_up_url"].isString())
            topUpUrl = body["top_up_url"].toString();
        // A reply without a usable balance is judged by the one already held: 0 counts as out, 1
        // does not, and an unknown balance never does.
        outOfCredits = balanceKnown && balance < 1;
        notify();
        return;
    }

    // The account can't be null here, since fetchAccount sends nothing without one. Other failures
    // leave the credit fields as they were.
    if (response.errorType == "unauthorized")
        account->keyRejected();
}

void ServiceStatus::keyChanged (const juce::String& key)
{
    // The client needs the new key before the two requests below go out; the old balance is
    // forgotten because it belonged to the former key.
    client.configure (config.proxyUrl, key);
    balanceKnown = false;
    outOfCredits = false;
    checkProxy();
    fetchAccount();
}

void ServiceStatus::balanceReported (int credits)
{
    balance = credits;
    balanceKnown = true;
    outOfCredits = false;
    notify();
}

void ServiceStatus::outOfCreditsReported (int credits, const juce::String& address)
{
    balance = credits;
    balanceKnown = true;
    outOfCredits = true;
    if (address.isNotEmpty())
        topUpUrl = address;
    notify();
}

void ServiceStatus::serviceAnswered (const juce::String& errorType)
{
    if (errorType.isEmpty())
    {
        service = Service::ok;
        message = {};
    }
    else if (errorType == "unauthorized")
    {
        service = Service::unauthorized;
        message = account != nullptr ? "Sign in again to use Brevant" : "The proxy rejected the Vorta's token";
        if (account != nullptr)
            account->keyRejected();
    }
    else if (errorType == "network_error")
    {
        service = Service::unreachable;
        message = "Can't reach " + config.proxyUrl;
    }

    // An error type not handled above leaves service and message unchanged but still notifies.
    notify();
}

} // namespace mxo

#pragma once

#include <mxo_core/planner/ProxyClient.h>
#include <mxo_core/planner/VortaAccount.h>
#include <mxo_core/support/AppConfig.h>

#include <functional>

namespace mxo
{

/** What the page shows of the planning service and the account: whether the service answers,
    and in account mode the credit balance with its top-up address. The active Vorta keeps it
    current with a health check every 10 s and an account query every 60 s (a tick every 500 ms),
    and from what the account and the planner's turns report. Message thread. */
class ServiceStatus
{
public:
    enum class Service
    {
        ok = 0,
        unconfigured = 1,
        unreachable = 2,
        unauthorized = 3
    };

    /** `account` is null when config.json names a token. `changed` is called for every change the
        page must show. */
    ServiceStatus (ProxyClient& client, VortaAccount* account, const AppConfig& config, std::function<void()> changed);

    /** The 500 ms tick of the active Vorta. */
    void tick();

    /** Asks the service whether it answers, or says why it cannot be asked. */
    void checkProxy();

    /** Asks for the account's credits; only while signed in and active. */
    void fetchAccount();

    void setActive (bool isActive) noexcept { active = isActive; }

    // What the account and the planner's turns report.
    void keyChanged (const juce::String& key);
    void balanceReported (int credits);
    void outOfCreditsReported (int balance, const juce::String& topUpUrl);
    void serviceAnswered (const juce::String& errorType);

    Service getService() const noexcept { return service; }
    const juce::String& getMessage() const noexcept { return message; }
    int getBalance() const noexcept { return balance; }
    bool isBalanceKnown() const noexcept { return balanceKnown; }
    bool isOutOfCredits() const noexcept { return outOfCredits; }
    const juce::String& getTopUpUrl() const noexcept { return topUpUrl; }
    int getTicks() const noexcept { return ticks; }

    static constexpr int healthTimeoutMs = 2000;
    static constexpr int accountTimeoutMs = 10000;

private:
    void healthAnswered (const ProxyClient::Response& response);
    void accountAnswered (const ProxyClient::Response& response);
    void notify() const;

    ProxyClient& client;
    VortaAccount* const account;
    const AppConfig& config;
    const std::function<void()> changed;

    Service service = Service::unconfigured;
    juce::String message;
    int balance = 0;
    bool balanceKnown = false;
    bool outOfCredits = false;
    juce::String topUpUrl;
    int ticks = 0;
    bool active = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ServiceStatus)
    JUCE_DECLARE_NON_COPYABLE (ServiceStatus)
};

} // namespace mxo

// The service status line and the credit balance the page shows: the health check, the account
// query, the tick that brings them due, and what the account and the planner's turns report.
#include "ServiceStatus.h"

#include "MessageLoop.h"
#include "StandInHttpServer.h"
#include "TempAppSupport.h"

#include <gtest/gtest.h>

using mxo::ServiceStatus;
using mxo::test::StandInHttpServer;
using Service = mxo::ServiceStatus::Service;

namespace
{
class ServiceStatusTest : public mxo::test::AppSupportTest
{
protected:
    /** Token mode (no account) unless `withAccount`; an account holding `storedKey` is signed in
        as the Vorta's activation would leave it. */
    void build (bool withAccount, const juce::String& token, const juce::String& storedKey = {})
    {
        config.proxyUrl = juce::String (server.url());
        client.configure (config.proxyUrl, token);
        if (withAccount)
        {
            if (storedKey.isNotEmpty())
                store.save (storedKey);
            account = std::make_unique<mxo::VortaAccount> (store, "https://accounts.test", "Live on studio");
        }
        status = std::make_unique<ServiceStatus> (client, account.get(), config, [this] { ++revisions; });
        status->setActive (true);
        if (account != nullptr)
        {
            account->onChange = [this] { ++revisions; };
            account->onKeyChanged = [this] (const juce::String& key) { status->keyChanged (key); };
            account->restore();
        }
    }

    /** Runs the message loop until the server has seen `count` requests and their answers are in. */
    void awaitRequests (size_t count)
    {
        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return server.requests().size() >= count; }, 20000));
        ASSERT_TRUE (mxo::test::drainMessageQueue());
        mxo::test::runMessageLoopFor (100); // the answer's hand-over to this thread
        ASSERT_TRUE (mxo::test::drainMessageQueue());
    }

    size_t requestsTo (const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : server.requests())
            n += r.path == path ? 1u : 0u;
        return n;
    }

    StandInHttpServer server;
    mxo::AppConfig config;
    mxo::ProxyClient client;
    mxo::MemorySecretStore store;
    std::unique_ptr<mxo::VortaAccount> account;
    std::unique_ptr<ServiceStatus> status;
    int revisions = 0;
};
} // namespace

TEST_F (ServiceStatusTest, TheHealthCheckReadsOnlyAnObjectWithOkAsHealthyAndCountsOnlyChanges)
{
    const struct
    {
        int status;
        const char* body;
        Service expected;
    } cases[] = {
        { 200, R"({"ok":true})", Service::ok },
        { 200, R"({"ok":false})", Service::unreachable },
        { 200, R"([{"ok":true}])", Service::unreachable },
        { 200, R"({})", Service::unreachable },
        { 503, R"({"ok":true})", Service::unreachable },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        StandInHttpServer service;
        service.script ("GET", "/healthz", { c.status, c.body });
        mxo::AppConfig configuration;
        configuration.proxyUrl = juce::String (service.url());
        mxo::ProxyClient proxy;
        proxy.configure (configuration.proxyUrl, "t0ken");
        int changes = 0;
        ServiceStatus checked (proxy, nullptr, configuration, [&] { ++changes; });

        for (int round = 1; round <= 2; ++round)
        {
            checked.checkProxy();
            ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return service.requests().size() == (size_t) round; }, 20000));
            mxo::test::runMessageLoopFor (100);
            ASSERT_TRUE (mxo::test::drainMessageQueue());
        }

        EXPECT_EQ (checked.getService(), c.expected);
        EXPECT_EQ (checked.getMessage(), c.expected == Service::ok ? juce::String() : "Can't reach the Brevant proxy at " + configuration.proxyUrl);
        EXPECT_EQ (changes, 1) << "a second identical answer changes nothing";
        const auto request = service.requests().front();
        EXPECT_EQ (request.method, "GET");
        EXPECT_EQ (request.headers.find ("Authorization")->second, "Bearer t0ken");
    }
}

TEST_F (ServiceStatusTest, WithNothingToAskWithItSaysWhatIsMissingAndSendsNothing)
{
    build (false, {});
    status->checkProxy();
    status->checkProxy();
    EXPECT_EQ (status->getService(), Service::unconfigured);
    EXPECT_EQ (status->getMessage(), "Add proxyUrl and proxyToken to " + appSupport.folder().getChildFile ("config.json").getFullPathName());
    EXPECT_EQ (revisions, 2) << "each check counts, also when nothing changed";

    mxo::AppConfig accountConfig;
    mxo::ProxyClient withoutKey;
    withoutKey.configure (juce::String (server.url()), {});
    mxo::VortaAccount signedOut (store, "https://accounts.test", "Live on studio");
    ServiceStatus accountMode (withoutKey, &signedOut, accountConfig, {});
    accountMode.setActive (true);
    accountMode.checkProxy();
    accountMode.fetchAccount();
    EXPECT_EQ (accountMode.getService(), Service::unconfigured);
    EXPECT_EQ (accountMode.getMessage(), "Sign in to use Brevant");

    mxo::test::runMessageLoopFor (200);
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (ServiceStatusTest, ARefusedTokenStaysRefusedThroughHealthyChecksUntilAGoodTurn)
{
    server.script ("GET", "/healthz", { 200, R"({"ok":true})" });
    build (false, "t0ken");

    status->serviceAnswered ("unauthorized");
    EXPECT_EQ (status->getService(), Service::unauthorized);
    EXPECT_EQ (status->getMessage(), "The proxy rejected the Vorta's token");

    status->checkProxy();
    awaitRequests (1);
    EXPECT_EQ (status->getService(), Service::unauthorized);
    EXPECT_EQ (status->getMessage(), "The proxy rejected the Vorta's token");

    status->serviceAnswered ("network_error");
    EXPECT_EQ (status->getService(), Service::unreachable);
    EXPECT_EQ (status->getMessage(), "Can't reach " + config.proxyUrl);

    const auto before = revisions;
    status->serviceAnswered ("rate_limited");
    EXPECT_EQ (status->getService(), Service::unreachable) << "other error types change nothing";
    EXPECT_EQ (revisions, before + 1);

    status->serviceAnswered ({});
    EXPECT_EQ (status->getService(), Service::ok);
    EXPECT_TRUE (status->getMessage().isEmpty());
}

TEST_F (ServiceStatusTest, ATurnRefusedInAccountModeSignsTheAccountOutOrAsksToSignInAgain)
{
    build (true, {}, "key-1");
    ASSERT_EQ (account->getState(), mxo::VortaAccount::State::SignedIn);
    awaitRequests (2); // the new key's health check and account query
    ASSERT_TRUE (client.isConfigured());

    status->serviceAnswered ("unauthorized");
    EXPECT_EQ (account->getState(), mxo::VortaAccount::State::SignedOut);
    EXPECT_FALSE (store.load().has_value()) << "the refused key leaves the store";
    EXPECT_FALSE (client.isConfigured());
    EXPECT_EQ (status->getService(), Service::unconfigured);
    EXPECT_EQ (status->getMessage(), "Sign in to use Brevant");

    status->serviceAnswered ("unauthorized"); // no key any more
    EXPECT_EQ (status->getService(), Service::unauthorized);
    EXPECT_EQ (status->getMessage(), "Sign in again to use Brevant");
}

TEST_F (ServiceStatusTest, TheAccountQueryReadsTheBalanceAndTopUpAddressOrSignsOutOnARefusal)
{
    const struct
    {
        int status;
        const char* body;
        int balance;
        bool known, outOfCredits;
        const char* topUp;
        bool signedIn;
    } cases[] = {
        { 200, R"({"credits":{"balance":0},"top_up_url":"https://shop.test/top-up"})", 0, true, true, "https://shop.test/top-up", true },
        { 200, R"({"credits":{"balance":2.9},"top_up_url":""})", 2, true, false, "", true },
        { 200, R"({"credits":{"balance":-0.5}})", 0, true, true, "https://old.test", true },
        { 200, R"({"credits":{"balance":1e300}})", 2147483647, true, false, "https://old.test", true },
        { 200, R"({"credits":{"balance":"5"}})", 7, false, false, "https://old.test", true },
        { 200, R"([1,2])", 7, false, false, "https://old.test", true },
        { 500, R"({"credits":{"balance":3}})", 7, false, false, "https://old.test", true },
        { 401, R"({"error":{"type":"unauthorized","message":"no"}})", 7, false, false, "https://old.test", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        StandInHttpServer service;
        service.script ("GET", "/v1/account", { c.status, c.body });
        service.script ("GET", "/healthz", { 200, R"({"ok":true})" });
        mxo::AppConfig configuration;
        configuration.proxyUrl = juce::String (service.url());
        mxo::ProxyClient proxy;
        mxo::MemorySecretStore keys;
        keys.save ("key-1");
        mxo::VortaAccount signIn (keys, "https://accounts.test", "Live on studio");
        ServiceStatus queried (proxy, &signIn, configuration, {});
        signIn.onKeyChanged = [&] (const juce::String& key) { queried.keyChanged (key); };
        queried.setActive (true);
        queried.outOfCreditsReported (7, "https://old.test");
        queried.balanceReported (7);
        signIn.restore(); // the new key clears what was known, then asks
        EXPECT_FALSE (queried.isBalanceKnown());

        ASSERT_TRUE (mxo::test::runMessageLoopUntil ([&] { return service.requests().size() == 2; }, 20000));
        mxo::test::runMessageLoopFor (100);
        ASSERT_TRUE (mxo::test::drainMessageQueue());

        EXPECT_EQ (queried.getBalance(), c.balance);
        EXPECT_EQ (queried.isBalanceKnown(), c.known);
        EXPECT_EQ (queried.isOutOfCredits(), c.outOfCredits);
        EXPECT_EQ (queried.getTopUpUrl(), c.topUp);
        EXPECT_EQ (signIn.getState() == mxo::VortaAccount::State::SignedIn, c.signedIn);
    }
}

TEST_F (ServiceStatusTest, TheTickChecksEveryTwentiethAndQueriesTheAccountOnTheHundredAndTwentieth)
{
    server.script ("GET", "/healthz", { 200, R"({"ok":true})" });
    server.script ("GET", "/v1/account", { 200, R"({"credits":{"balance":4}})" });
    build (true, {}, "key-1");
    awaitRequests (2);
    const auto checksBefore = requestsTo ("/healthz");
    const auto queriesBefore = requestsTo ("/v1/account");

    for (int i = 0; i < 119; ++i)
        status->tick();
    awaitRequests (checksBefore + queriesBefore + 5);
    EXPECT_EQ (requestsTo ("/healthz") - checksBefore, 5u);
    EXPECT_EQ (requestsTo ("/v1/account"), queriesBefore);

    status->tick(); // the 120th: both, the check first
    awaitRequests (checksBefore + queriesBefore + 7);
    EXPECT_EQ (requestsTo ("/healthz") - checksBefore, 6u);
    EXPECT_EQ (requestsTo ("/v1/account") - queriesBefore, 1u);
    EXPECT_EQ (status->getTicks(), 0);
    const auto requests = server.requests();
    EXPECT_EQ (requests[requests.size() - 2].path, "/healthz");
    EXPECT_EQ (requests.back().path, "/v1/account");
    EXPECT_EQ (status->getBalance(), 4);

    status->setActive (false);
    status->fetchAccount();
    mxo::test::runMessageLoopFor (200);
    EXPECT_EQ (requestsTo ("/v1/account") - queriesBefore, 1u) << "an inactive Vorta asks nothing of the account";
}

TEST_F (ServiceStatusTest, TheTurnsReportsOfBalanceAndCreditsKeepAnOldTopUpAddress)
{
    build (true, {});
    status->outOfCreditsReported (0, "https://shop.test/a");
    status->outOfCreditsReported (1, {});
    EXPECT_EQ (status->getBalance(), 1);
    EXPECT_TRUE (status->isOutOfCredits());
    EXPECT_EQ (status->getTopUpUrl(), "https://shop.test/a");

    status->balanceReported (12);
    EXPECT_EQ (status->getBalance(), 12);
    EXPECT_TRUE (status->isBalanceKnown());
    EXPECT_FALSE (status->isOutOfCredits());

    status->keyChanged ({});
    EXPECT_FALSE (status->isBalanceKnown());
    EXPECT_FALSE (status->isOutOfCredits());
}

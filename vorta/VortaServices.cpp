/*
 * Builds the parts a Vorta works with and connects them by callbacks. Configuration decides first
 * whether there is an account; the service status is made next, then the knowledge library is
 * loaded and the planner session is created over the registry, client and history. Session events
 * go to the status and the owner, and registry events go through the planner hooks into the
 * session and, for some, the history. The session exists until shutdown, so the code that runs
 * later checks it for null.
 */
#include "VortaServices.h"

#include "PlannerHooks.h"

#include <LibraryDocuments.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/Paths.h>

#include <algorithm>

#if defined(__APPLE__)
 #include "KeychainStore.h"
#else
 #include "SecretServiceStore.h"
#endif

namespace mxo
{
namespace
{
    // The log opens first: reading the configuration is the first step that may write to it.
    AppConfig openLogAndLoadConfig()
    {
        log::init ("Vorta");
        juce::String error;
        auto config = loadAppConfig (error);
        // A problem is only logged, and the configuration that came back is used either way.
        if (error.isNotEmpty())
            log::write ("WARN ", error);
        return config;
    }

} // namespace

VortaServices::VortaServices (const juce::String& hostName, const juce::String& computerName, const juce::String& projectId)
    : config (openLogAndLoadConfig()), registry (hostName), chats (paths::appSupport().getChildFile ("Chats"))
{
    client.configure (config.proxyUrl, config.proxyToken);

    // With a configured token neither the secret store nor the account is made, so the account
    // pointer stays null and the code below has to check it.
    if (config.proxyToken.isEmpty())
    {
        // The user's keychain (the Keychain on macOS, else the Secret Service, or memory where none answers).
        secretStore = std::make_unique<vorta::SystemSecretStore>();
        // Host "Host" on computer "Studio" gives "Host on Studio".
        account = std::make_unique<VortaAccount> (*secretStore, config.siteUrl, hostName + " on " + computerName);
        account->onChange = [this] { changed(); };
        // The status is created after the account because it takes the account's pointer. The
        // account must therefore report no key before that has happened; its restore is left to
        // restoreAccountOnce.
        account->onKeyChanged = [this] (const juce::String& key) { status->keyChanged (key); };
    }
    status = std::make_unique<ServiceStatus> (client, account.get(), config, [this] { changed(); });

    // A failed load isn't fatal: it is logged and the session is still built.
    if (const auto loaded = KnowledgeLibrary::load (libraryDocuments(), library); loaded.failed())
        log::write ("ERROR", "Knowledge library failed to load: " + loaded.getErrorMessage());
    else
        log::write ("INFO ", "Knowledge library: " + juce::String ((int) library.entries.size()) + " entries");

    session = std::make_unique<PlannerSession> (registry, library, client, history, projectId);
    // The owner's callback is looked up at each call, so it can be set after construction and
    // cleared again before the last save.
    session->onChange = [this] {
        if (onSessionChange)
            onSessionChange();
    };
    session->onServiceStatus = [this] (const juce::String& errorType) { status->serviceAnswered (errorType); };
    if (account != nullptr)
    {
        session->onBalance = [this] (int credits) { status->balanceReported (credits); };
        session->onOutOfCredits = [this] (int balance, int, const juce::String& topUpUrl) {
            status->outOfCreditsReported (balance, topUpUrl);
        };
        session->unauthorizedText = "This Vorta isn't signed in to a Brevant account. Sign in from the top bar to keep going.";
    }

    // This and the three callbacks below check the session because shutdown destroys it before it
    // stops the registry. An event arriving in between is dropped.
    registry.onUserEditedChain = [this] (const juce::String& fenloId, const juce::String& trackName, const ChainSettings& before,
                                         const ChainSettings& after) {
        if (session != nullptr)
            plannerHooks::chainEditedByHand (history, *session, fenloId, trackName, before, after, juce::Time::currentTimeMillis());
    };
    registry.onUserEditedPlugin = [this] (const juce::String&, const juce::String& displayName, const juce::String& pluginName,
                                          const juce::StringArray& names) {
        if (session != nullptr)
            plannerHooks::pluginEditedByHand (*session, displayName, pluginName, names);
    };
    registry.onAnalysis = [this] {
        if (session != nullptr)
            plannerHooks::analysisArrived (*session);
    };
    registry.onApplied = [this] (const juce::String& fenloId, const juce::String& requestId, const ChainSettings& settings) {
        if (session != nullptr)
            plannerHooks::settingsApplied (history, *session, fenloId, requestId, settings);
    };
}

VortaServices::~VortaServices() = default;

void VortaServices::changed() const
{
    if (onChange)
        onChange();
}

void VortaServices::restoreAccountOnce()
{
    if (account != nullptr && ! accountRestored)
    {
        // Set before the call, so a second request does nothing, even one made while the restore
        // is running or after it has failed.
        accountRestored = true;
        account->restore();
    }
}

void VortaServices::setProjectId (const juce::String& projectId)
{
    if (session != nullptr)
        session->projectId = projectId;
}

bool VortaServices::reopenLatestChat (const juce::String& projectId)
{
    if (session == nullptr || ! session->entries.empty() || session->busy)
        return false;

    // Only the newest chat of the project is tried; anything wrong leaves the new empty chat open.
    const auto rows = chats.list();
    // Takes the first match, which is the newest because the list is ordered newest first: with
    // rows of projects B, A, A and project A wanted, it is the second row.
    const auto latest = std::find_if (rows.begin(), rows.end(), [&] (const ChatSummary& row) { return row.projectId == projectId; });
    if (latest == rows.end())
        return false;
    const auto chat = chats.load (latest->id);
    if (! chat.has_value() || session->openChat (*chat).failed())
        return false;
    log::write ("INFO ", "Reopened this project's latest chat");
    return true;
}

void VortaServices::shutdown()
{
    // The order matters. The callback goes first so that cancelling can't report a change to the
    // owner, the request is cancelled before the session it serves is destroyed, and the registry
    // stops last, its callbacks finding no session by then.
    if (session != nullptr)
        session->onChange = nullptr;
    client.cancel();
    session.reset();
    registry.stop();
}

} // namespace mxo

#include "VortaServices.h"

#include <LibraryDocuments.h>
#include <mxo_core/support/Json.h>
#include <mxo_core/support/Log.h>
#include <mxo_core/support/Paths.h>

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
        if (error.isNotEmpty())
            log::write ("WARN ", error);
        return config;
    }

} // namespace

VortaServices::VortaServices (const juce::String& hostName, const juce::String& computerName, const juce::String& projectId)
    : config (openLogAndLoadConfig()), registry (hostName), chats (paths::appSupport().getChildFile ("Chats"))
{
    client.configure (config.proxyUrl, config.proxyToken);

    if (config.proxyToken.isEmpty())
    {
        // The user's keychain (the Keychain on macOS, else the Secret Service, or memory where none answers).
        secretStore = std::make_unique<vorta::SystemSecretStore>();
        account = std::make_unique<VortaAccount> (*secretStore, config.siteUrl, hostName + " on " + computerName);
        account->onChange = [this] { changed(); };
        account->onKeyChanged = [this] (const juce::String& key) { status->keyChanged (key); };
    }
    status = std::make_unique<ServiceStatus> (client, account.get(), config, [this] { changed(); });

    if (const auto loaded = KnowledgeLibrary::load (libraryDocuments(), library); loaded.failed())
        log::write ("ERROR", "Knowledge library failed to load: " + loaded.getErrorMessage());
    else
        log::write ("INFO ", "Knowledge library: " + juce::String ((int) library.entries.size()) + " entries");

    session = std::make_unique<PlannerSession> (std::make_unique<MappedSession> (registry, library), client, history, library,
                                                projectId);
    session->onChange = [this] { changed(); };
    session->onServiceStatus = [this] (const juce::String& errorType) { status->serviceAnswered (errorType); };
    if (account != nullptr)
    {
        session->onBalance = [this] (int credits) { status->balanceReported (credits); };
        session->onOutOfCredits = [this] (int balance, int, const juce::String& topUpUrl) {
            status->outOfCreditsReported (balance, topUpUrl);
        };
    }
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
    if (session == nullptr || ! session->entries.isEmpty())
        return false;

    for (const auto& summary : chats.list())
    {
        if (summary.projectId != projectId)
            continue;
        juce::String error;
        const auto chat = chats.load (summary.id, error);
        if (error.isEmpty() && session->openChat (chat).isEmpty())
        {
            log::write ("INFO ", "Reopened this project's latest chat");
            return true;
        }
        return false;
    }
    return false;
}

void VortaServices::shutdown()
{
    if (session != nullptr)
        session->onChange = nullptr;
    client.cancel();
    session.reset();
    registry.stop();
}

} // namespace mxo

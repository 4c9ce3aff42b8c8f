#pragma once

#include "FenloRegistry.h"
#include "ServiceStatus.h"

#include <mxo_core/planner/ChangeHistory.h>
#include <mxo_core/planner/ChatStore.h>
#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/planner/PlannerSession.h>
#include <mxo_core/planner/ProxyClient.h>
#include <mxo_core/planner/SecretStore.h>
#include <mxo_core/planner/VortaAccount.h>
#include <mxo_core/support/AppConfig.h>

#include <functional>
#include <memory>

namespace mxo
{

/** What a Vorta runs besides its audio: the configuration from config.json, the planning-service
    client, the account with its key store (only without a token in the configuration), the
    service status, the built-in knowledge library, the change history, the registry of Fenlos, the saved chats and
    the planner session, built in that order, each from those before it. Message thread. */
class VortaServices
{
public:
    /** The registry speaks for the host; the account names the Vorta to the account service as
        "<host> on <computer>". The session's chats belong to the project. */
    VortaServices (const juce::String& hostName, const juce::String& computerName, const juce::String& projectId);
    ~VortaServices();

    const AppConfig& getConfig() const noexcept { return config; }
    ProxyClient& getClient() noexcept { return client; }
    VortaAccount* getAccount() noexcept { return account.get(); } // null with a token in config.json
    ServiceStatus& getStatus() noexcept { return *status; }
    const ServiceStatus& getStatus() const noexcept { return *status; }
    const KnowledgeLibrary& getLibrary() const noexcept { return library; }
    ChangeHistory& getHistory() noexcept { return history; }
    const ChangeHistory& getHistory() const noexcept { return history; }
    FenloRegistry& getRegistry() noexcept { return registry; }
    const FenloRegistry& getRegistry() const noexcept { return registry; }
    const ChatStore& getChats() const noexcept { return chats; }
    PlannerSession* getSession() noexcept { return session.get(); } // null after shutdown

    /** Signs the account in with its stored key, once per instance; nothing without an account. */
    void restoreAccountOnce();

    /** The project the session's chats belong to. */
    void setProjectId (const juce::String& projectId);

    /** While the session's chat is empty, opens the project's most recently updated saved chat;
        true when one was opened. */
    bool reopenLatestChat (const juce::String& projectId);

    /** Ends what runs: answers still to come from the service are dropped, the session goes and
        the registry stops. */
    void shutdown();

    /** After a change of the account or the service status. */
    std::function<void()> onChange;

    /** After a change of the session's open chat (what the page shows of it, what is saved). */
    std::function<void()> onSessionChange;

private:
    void changed() const;

    const AppConfig config;
    ProxyClient client;
    std::unique_ptr<SecretStore> secretStore;
    std::unique_ptr<VortaAccount> account;
    std::unique_ptr<ServiceStatus> status;
    bool accountRestored = false;
    KnowledgeLibrary library;
    ChangeHistory history;
    FenloRegistry registry;
    ChatStore chats;
    std::unique_ptr<PlannerSession> session;

    JUCE_DECLARE_NON_COPYABLE (VortaServices)
};

} // namespace mxo

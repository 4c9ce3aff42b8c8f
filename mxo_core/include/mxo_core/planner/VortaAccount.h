#pragma once

#include <mxo_core/planner/SecretStore.h>
#include <mxo_core/support/WorkerThread.h>

#include <functional>
#include <memory>

namespace mxo
{

/** The Vorta's sign-in to the maker's account service (device authorisation). For now it keeps
    and forgets the stored key; the sign-in flow comes with the planner session. Message thread. */
class VortaAccount
{
public:
    enum State
    {
        SignedOut = 0,
        WaitingForCode = 1,
        WaitingForApproval = 2,
        SignedIn = 3
    };

    VortaAccount (SecretStore& store, juce::String siteAddress, juce::String clientName);
    ~VortaAccount();

    /** Loads the stored key; when there is one, signs in with it. */
    void restore();

    /** The service refused the key: signs out and says so. */
    void keyRejected();

    State getState() const noexcept { return state; }
    const juce::String& getKey() const noexcept { return key; }
    const juce::String& getMessage() const noexcept { return message; }

    std::function<void()> onChange;
    std::function<void (juce::String key)> onKeyChanged; // the empty text after signing out

    const juce::String siteAddress;
    const juce::String clientName;

private:
    SecretStore& store;
    State state = SignedOut;
    juce::String key, message;
    std::unique_ptr<WorkerThread> pool;
};

} // namespace mxo

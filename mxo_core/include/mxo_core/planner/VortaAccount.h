#pragma once

#include <mxo_core/planner/SecretStore.h>

#include <functional>

namespace mxo
{

/** The Vorta's sign-in to the maker's account service: the key kept in the store, taken back
    when the service refuses it. Message thread. */
class VortaAccount
{
public:
    enum class State
    {
        signedOut,
        signedIn
    };

    VortaAccount (SecretStore& store, juce::String siteAddress, juce::String clientName);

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
    State state = State::signedOut;
    juce::String key, message;
};

} // namespace mxo

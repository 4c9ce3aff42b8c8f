#pragma once

#include <mxo_core/planner/SecretStore.h>
#include <mxo_core/support/WorkerThread.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

namespace mxo
{

/** The Vorta's sign-in to the maker's account service with a device code (OAuth 2.0 device
    authorisation grant): asks the service for a code, shows it with the page where the user
    approves it, polls until approved, refused or expired, and keeps the key it gets in the store.
    Message thread; the requests run one at a time on the account's own thread ("Brevant sign-in"). */
class VortaAccount : private juce::Timer
{
public:
    enum class State
    {
        SignedOut = 0,
        Starting = 1, // asking the service for a device code
        Waiting = 2, // code shown, polling
        SignedIn = 3, // key present
        Failed = 4 // the last sign-in failed and no key is present
    };

    /** What the user sees while a sign-in waits. */
    struct Code
    {
        juce::String userCode;
        juce::String verificationUri;
        juce::String verificationUriComplete; // the address with the code filled in; else verificationUri
    };

    /** The result of one request to the account service. */
    struct Reply
    {
        int status = 0; // 0 when no connection was made
        juce::var body; // the parsed answer; void when there was none or it was not JSON
    };

    struct Http; // the generation the running requests compare against, under its mutex

    /** `siteUrl` loses its trailing "/" characters; `clientName` is how the device signs in. */
    VortaAccount (SecretStore& store, const juce::String& siteUrl, const juce::String& clientName);
    ~VortaAccount() override;

    /** Takes a key kept from an earlier sign-in out of the store. */
    void restore();

    void startSignIn();
    void cancelSignIn();

    /** Forgets the key, also in the store. */
    void signOut();

    /** The planning service refused the key: signs out with a notice. */
    void keyRejected();

    /** One poll of a waiting sign-in (the poll timer's tick). */
    void timerCallback() override;

    State getState() const noexcept { return state; }
    const Code& getCode() const noexcept { return code; }
    juce::int64 getDeadline() const noexcept { return deadline; } // ms since the epoch; 0 without one
    const juce::String& getMessage() const noexcept { return message; }
    const juce::String& getKey() const noexcept { return key; }
    int getIntervalSeconds() const noexcept { return interval; }
    const juce::String& getSiteUrl() const noexcept { return siteUrl; }
    const juce::String& getClientName() const noexcept { return clientName; }

    /** Whether a poll is armed, and in how many milliseconds. */
    bool isPollArmed() const { return isTimerRunning(); }
    int getPollIntervalMs() const { return getTimerInterval(); }

    /** Whether a token request is on its way. */
    bool isPollInFlight() const noexcept { return pollInFlight; }

    std::function<void()> onChange;
    std::function<void (const juce::String& key)> onKeyChanged; // the empty text after signing out
    std::function<void (const juce::URL&)> openPage; // by default the checked browser launch

    /** The clock of the code's expiry, in ms since the epoch. */
    std::function<juce::int64()> now = [] { return juce::Time::currentTimeMillis(); };

private:
    void poll();
    void post (const juce::String& path, const juce::var& body, std::function<void (const Reply&)> callback);
    void fail (const juce::String& text);
    void codeAnswered (const Reply& reply);
    void tokenAnswered (const Reply& reply);
    void clearSignIn();
    void signedIn (const juce::String& token, const juce::String& text);
    void changed() const;

    SecretStore& store;
    const juce::String siteUrl;
    const juce::String clientName;
    State state = State::SignedOut;
    Code code;
    juce::int64 deadline = 0;
    juce::String deviceCode;
    juce::String message;
    juce::String key;
    int interval = 5;
    bool pollInFlight = false;
    std::shared_ptr<Http> requests;
    std::unique_ptr<WorkerThread> pool;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VortaAccount)
    JUCE_DECLARE_NON_COPYABLE (VortaAccount)
};

} // namespace mxo

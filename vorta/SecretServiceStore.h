#pragma once

#include <mxo_core/planner/SecretStore.h>

#include <juce_core/juce_core.h>

#include <optional>

struct _GError; // GLib's error record; libsecret itself stays out of this header

namespace vorta
{

/** The sign-in key in the user's keyring through the Secret Service (libsecret): one item, found
    by its "service" and "account" attributes, shared by every Vorta of the user. Each operation
    opens the service afresh, so a keyring daemon that restarted or started late is reached.
    Where no Secret Service answers (a computer without a session bus or keyring) the key is kept
    in memory for the rest of the process, shared by every Vorta in it; that is said once in the
    log. The key itself is never logged. Any thread. */
class SecretServiceStore : public mxo::SecretStore
{
public:
    std::optional<juce::String> load() override;
    juce::String save (const juce::String& key) override;
    juce::String remove() override;

    /** The text for a GLib error: "<message> (<domain>:<code>)", or "Secret Service error <code>"
        when it carries no message. */
    static juce::String describe (const _GError* error);
};

/** The store the Vorta keeps its sign-in in on this platform. */
using SystemSecretStore = SecretServiceStore;

} // namespace vorta

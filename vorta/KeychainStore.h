#pragma once

#include <mxo_core/planner/SecretStore.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace vorta
{

/** The sign-in key in the user's macOS Keychain: one generic-password item (service
    "com.brevant.vorta", account "device-key") that every Vorta of the user addresses. It has no
    state of its own, writes no file and never logs the key. Message thread (no lock). */
class KeychainStore : public mxo::SecretStore
{
public:
    std::optional<juce::String> load() override;
    juce::String save (const juce::String& key) override;
    juce::String remove() override;

    /** The text for a Keychain status: the system's message followed by " (<status>)", or
        "Keychain error <status>" when the system has none. */
    static juce::String describe (std::int32_t status);
};

/** The store the Vorta keeps its sign-in in on this platform. */
using SystemSecretStore = KeychainStore;

} // namespace vorta

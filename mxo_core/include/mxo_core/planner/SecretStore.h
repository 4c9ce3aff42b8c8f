#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>

namespace mxo
{

/** Where the account's sign-in key is kept between sessions: one item per user, shared by every
    Vorta. Failures come back as texts for the caller to show or log; the key itself is never
    logged. */
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /** The stored key (an empty text is a result), or nothing when none is stored or it cannot be read. */
    virtual std::optional<juce::String> load() = 0;

    /** Stores the key in place of any stored before; the empty text on success, else what went wrong. */
    virtual juce::String save (const juce::String& key) = 0;

    /** Forgets the stored key; a key that was not there counts as removed. The empty text on success. */
    virtual juce::String remove() = 0;
};

/** A store that keeps the key in memory only, for this process: where no system store answers,
    and for tests. Any thread. */
class MemorySecretStore : public SecretStore
{
public:
    std::optional<juce::String> load() override;
    juce::String save (const juce::String& key) override;
    juce::String remove() override;

private:
    std::mutex mutex;
    std::optional<juce::String> key;
};

} // namespace mxo

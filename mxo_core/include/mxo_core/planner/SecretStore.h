#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace mxo
{

/** Where the account's sign-in key is kept between sessions. */
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /** The stored key, or the empty text; error describes a failure. */
    virtual juce::String load (juce::String& error) = 0;
    virtual bool save (const juce::String& key, juce::String& error) = 0;
    virtual bool remove (juce::String& error) = 0;
};

/** A store that keeps the key in memory only, for platforms without a system keychain here and
    for tests. Any thread. */
class MemorySecretStore : public SecretStore
{
public:
    juce::String load (juce::String& error) override;
    bool save (const juce::String& key, juce::String& error) override;
    bool remove (juce::String& error) override;

private:
    std::mutex mutex;
    juce::String key;
};

} // namespace mxo

#include <mxo_core/planner/SecretStore.h>

namespace mxo
{

juce::String MemorySecretStore::load (juce::String& error)
{
    const std::lock_guard guard (mutex);
    error = {};
    return key;
}

bool MemorySecretStore::save (const juce::String& newKey, juce::String& error)
{
    const std::lock_guard guard (mutex);
    error = {};
    key = newKey;
    return true;
}

bool MemorySecretStore::remove (juce::String& error)
{
    const std::lock_guard guard (mutex);
    error = {};
    key = {};
    return true;
}

} // namespace mxo

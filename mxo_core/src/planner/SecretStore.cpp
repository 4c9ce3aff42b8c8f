#include <mxo_core/planner/SecretStore.h>

namespace mxo
{

std::optional<juce::String> MemorySecretStore::load()
{
    const std::lock_guard guard (mutex);
    return key;
}

juce::String MemorySecretStore::save (const juce::String& newKey)
{
    const std::lock_guard guard (mutex);
    key = newKey;
    return {};
}

juce::String MemorySecretStore::remove()
{
    const std::lock_guard guard (mutex);
    key.reset();
    return {};
}

} // namespace mxo

// A Fenlo's saved state as a host hands it back: any bytes at all.
#include "FuzzSupport.h"
#include "StateHarness.h"

#include "FenloProcessor.h"

#include <mxo_core/support/Identity.h>

using namespace mxo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static fuzz::StateHarness<FenloProcessor> harness;
    auto& fenlo = harness.get();

    fenlo.setStateInformation (data, (int) size);

    fuzz::require (strictIdentity (fenlo.getHost().getFenloId()) == fenlo.getHost().getFenloId(), "the identity stays a strict one");
    for (const auto owner : fenlo.getOwners())
        fuzz::require (owner == Owner::Ai || owner == Owner::User, "owners are Ai or User");
    fuzz::require (fenlo.currentSettings() == fenlo.currentSettings().sanitised(), "restored parameters are in range");

    // What was restored saves and restores to the same settings, owners and identity. (The bytes
    // may differ: the parameter tree keeps an out-of-range saved value as written until the
    // parameter itself changes, while the parameter holds it limited to its range.)
    const auto settings = fenlo.currentSettings();
    const auto owners = fenlo.getOwners();
    const auto identity = juce::JSON::toString (fenlo.getHost().toVar());
    juce::MemoryBlock saved;
    fenlo.getStateInformation (saved);
    fenlo.setStateInformation (saved.getData(), (int) saved.getSize());
    fuzz::require (fenlo.currentSettings() == settings, "a saved state restores the same settings");
    fuzz::require (fenlo.getOwners() == owners, "a saved state restores the same owners");
    fuzz::require (juce::JSON::toString (fenlo.getHost().toVar()) == identity, "a saved state restores the same identity");
    return 0;
}

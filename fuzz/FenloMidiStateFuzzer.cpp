// A Fenlo MIDI's saved state as a host hands it back: any bytes at all.
#include "FuzzSupport.h"
#include "StateHarness.h"

#include "FenloMidiProcessor.h"

#include <mxo_core/support/Identity.h>

using namespace mxo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static fuzz::StateHarness<FenloMidiProcessor> harness;
    auto& fenlo = harness.get();

    fenlo.setStateInformation (data, (int) size);

    fuzz::require (strictIdentity (fenlo.getHost().getFenloId()) == fenlo.getHost().getFenloId(), "the identity stays a strict one");
    const auto notes = fenlo.getNotePointers().read();
    fuzz::require (notes.transposeSemitones >= -24 && notes.transposeSemitones <= 24, "transpose within its range");
    fuzz::require (notes.velocityScale >= 0.0f && notes.velocityScale <= 2.0f, "velocity scale within its range");
    fuzz::require (fenlo.getLastReported() == notes, "restored values are no change of the user's");

    // What was restored saves and restores to the same notes and identity.
    const auto identity = juce::JSON::toString (fenlo.getHost().toVar());
    juce::MemoryBlock saved;
    fenlo.getStateInformation (saved);
    fenlo.setStateInformation (saved.getData(), (int) saved.getSize());
    fuzz::require (fenlo.getNotePointers().read() == notes, "a saved state restores the same notes");
    fuzz::require (juce::JSON::toString (fenlo.getHost().toVar()) == identity, "a saved state restores the same identity");
    return 0;
}

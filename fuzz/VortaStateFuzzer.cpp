// A Vorta's saved state as a host hands it back: any bytes at all.
#include "FuzzSupport.h"
#include "StateHarness.h"

#include "VortaProcessor.h"

#include <mxo_core/support/Identity.h>

using namespace mxo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static fuzz::StateHarness<VortaProcessor> harness;
    auto& vorta = harness.get();

    vorta.setStateInformation (data, (int) size);

    fuzz::require (strictIdentity (vorta.getVortaId()) == vorta.getVortaId(), "the identity stays a strict one");
    fuzz::require (vorta.getHistory().getRecords().size() <= (size_t) ChangeHistory::maxRecords, "the history stays bounded");
    for (const auto& record : vorta.getHistory().getRecords())
        fuzz::require (record.changeId.isNotEmpty(), "every kept record has an id");

    juce::MemoryBlock first, second;
    vorta.getStateInformation (first);
    vorta.setStateInformation (first.getData(), (int) first.getSize());
    vorta.getStateInformation (second);
    fuzz::require (first == second, "a saved state restores to itself");
    return 0;
}

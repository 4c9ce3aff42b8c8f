// Writes real saved states of both plug-ins as seeds: mxo_fuzz_state_seed_writer fuzz/corpus
#include "StateHarness.h"

#include "FenloProcessor.h"
#include "VortaProcessor.h"

#include <mxo_core/support/Identity.h>

namespace
{
template <typename Processor>
void write (Processor& p, const juce::File& folder, const char* name)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    folder.createDirectory();
    folder.getChildFile (name).replaceWithData (block.getData(), block.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    {
        mxo::fuzz::StateHarness<FenloProcessor> harness;
        auto& fenlo = harness.get();
        write (fenlo, corpus.getChildFile ("fenlo_state"), "fresh.bin");
        fenlo.setOwner (3, mxo::Owner::User);
        fenlo.setLastChange ("Adjusted by hand");
        fenlo.getHost().setLabel ("Lead vocal");
        fenlo.getHost().setBoundVortaId (mxo::newIdentity());
        if (auto* trim = fenlo.getParameterState().getParameter ("trim"))
            trim->setValueNotifyingHost (trim->convertTo0to1 (4.5f));
        write (fenlo, corpus.getChildFile ("fenlo_state"), "edited.bin");
    }
    {
        mxo::fuzz::StateHarness<VortaProcessor> harness;
        auto& vorta = harness.get();
        write (vorta, corpus.getChildFile ("vorta_state"), "fresh.bin");
        mxo::ChangeRecord record;
        record.label = "Brighter vocals";
        record.after[mxo::newIdentity()] = mxo::ChainSettings();
        vorta.getHistory().add (record);
        vorta.selectTrack (mxo::newIdentity());
        write (vorta, corpus.getChildFile ("vorta_state"), "with-history.bin");
    }
    return 0;
}

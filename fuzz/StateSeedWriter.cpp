// Writes real saved states of the plug-ins as seeds: mxo_fuzz_state_seed_writer fuzz/corpus
#include "StateHarness.h"

#include "FenloMidiProcessor.h"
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
        mxo::fuzz::StateHarness<FenloMidiProcessor> harness;
        auto& fenlo = harness.get();
        write (fenlo, corpus.getChildFile ("fenlo_midi_state"), "fresh.bin");
        fenlo.getHost().setLabel ("Arp");
        fenlo.getHost().setBoundVortaId (mxo::newIdentity());
        for (const auto& [id, value] : { std::pair { "transpose", 7.0f }, { "quantise", 3.0f }, { "velocityHumanise", 0.25f } })
            if (auto* parameter = fenlo.getParameterState().getParameter (id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        write (fenlo, corpus.getChildFile ("fenlo_midi_state"), "edited.bin");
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

        // Records as applying a plan and a hand edit make them: settings per track, hosted-plug-in
        // edits and a preset, both origins, an undone one.
        const auto track = mxo::newIdentity();
        mxo::ChainSettings before, after;
        after.bands[2] = { mxo::BandType::Bell, 120.0f, 2.5f, 1.4f, 12, false, -30.0f, mxo::Owner::Ai };
        after.compressor.enabled = true;
        after.compressor.ratio = 3.5f;
        mxo::ChangeRecord applied;
        applied.label = "Warmer bass";
        applied.trackNames[track] = "Bass";
        applied.before[track] = before;
        applied.after[track] = after;
        applied.proposalId = "p12";
        applied.requestId = "apply_p12";
        applied.pluginEdits.push_back ({ track, mxo::newIdentity(), "Squash", 3, 2147483647, "mix", "Mix", 0.2f, 0.61234f, "20.0 %", "61.2 %" });
        applied.pluginEdits.push_back ({ track, mxo::newIdentity(), "Squash", 4, 3, "mode", "Mode", 0.0f, 0.5f, "Off", "Low" });
        applied.pluginPresets.push_back ({ track, mxo::newIdentity(), "Squash", "Warm Bass" });
        vorta.getHistory().add (applied);
        mxo::ChangeRecord hand;
        hand.label = "Adjusted by hand: band 3";
        hand.origin = mxo::ChangeOrigin::User;
        hand.undone = true;
        hand.trackNames[track] = "Bass";
        hand.before[track] = after;
        hand.after[track] = before;
        vorta.getHistory().add (hand);
        write (vorta, corpus.getChildFile ("vorta_state"), "with-plugin-history.bin");
    }
    return 0;
}

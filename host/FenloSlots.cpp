#include "FenloSlots.h"

#include <FenloStateCodec.h>

namespace mxo::host
{

juce::String fenloStateWithSlots (const juce::String& pluginName, const juce::Array<juce::File>& bundles,
                                  juce::MemoryBlock& state)
{
    constexpr int slots = 5;
    const auto instrument = pluginName == "Brevant Fenlo Instrument";
    if (! instrument && pluginName != "Brevant Fenlo")
        return "only Brevant Fenlo and Brevant Fenlo Instrument host plug-ins, not " + pluginName;
    if (bundles.size() > slots)
        return "a Fenlo hosts at most " + juce::String (slots) + " plug-ins";

    juce::ValueTree rack ("SlotRack");
    juce::VST3PluginFormat vst3;
    for (int i = 0; i < slots; ++i)
    {
        juce::ValueTree slot ("HostedSlot");
        slot.setProperty ("bypassed", false, nullptr);
        if (i < bundles.size())
        {
            juce::OwnedArray<juce::PluginDescription> found;
            vst3.findAllTypesForFile (found, bundles[i].getFullPathName());
            if (found.isEmpty())
                return "no plug-in in " + bundles[i].getFullPathName();
            if (const auto xml = found[0]->createXml())
                slot.appendChild (juce::ValueTree::fromXml (*xml), nullptr);
        }
        rack.appendChild (slot, nullptr);
    }

    // The identity as a fresh instance has it: restored, it changes nothing.
    FenloStateCodec::Contents contents;
    contents.fenlo = FenloStateCodec::Contents::Fenlo { "{}", FenloStateCodec::ownersText (ChangeTracker::Owners {}), {} };
    contents.slotRack = rack;
    juce::MemoryBlock chunk;
    FenloStateCodec (instrument ? FenloStateCodec::instrumentRootType : FenloStateCodec::effectRootType).write (contents, chunk);

    // JUCE's VST3 hosting hands a plug-in's component the base64 text under "IComponent".
    juce::XmlElement hosted ("VST3PluginState");
    hosted.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (hosted, state);
    return {};
}

} // namespace mxo::host

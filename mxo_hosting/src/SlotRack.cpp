#include <mxo_hosting/SlotRack.h>

namespace mxo
{

SlotRack::SlotRack (juce::AudioPluginFormatManager& formatManager, Kind rackKind)
    : kind (rackKind), formats (formatManager)
{
    for (auto& slot : slots)
        slot = std::make_unique<HostedSlot>();
}

void SlotRack::restoreState (const juce::ValueTree& state)
{
    order = 0x43210;
    for (int i = 0; i < numSlots; ++i)
    {
        const auto child = state.hasType ("SlotRack") ? state.getChild (i) : juce::ValueTree();
        auto& slot = *slots[(size_t) i];
        slot.bypassed = (bool) child.getProperty ("bypassed", false);
        slot.id = {};
    }
}

} // namespace mxo

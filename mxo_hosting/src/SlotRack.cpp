#include <mxo_hosting/SlotRack.h>

namespace mxo
{

SlotRack::SlotRack (juce::AudioPluginFormatManager&, Kind rackKind) : kind (rackKind)
{
    for (auto& slot : slots)
        slot = std::make_unique<HostedSlot>();
}

void SlotRack::restoreState (const juce::ValueTree& state)
{
    order.store (0x43210, std::memory_order_release);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto child = state.hasType ("SlotRack") ? state.getChild (i) : juce::ValueTree();
        auto& slot = *slots[(size_t) i];
        const std::lock_guard guard (slot.lock); // a save on the host's thread reads the slot under it
        slot.bypassed = (bool) child.getProperty ("bypassed", false);
        slot.id = {};
    }
}

} // namespace mxo

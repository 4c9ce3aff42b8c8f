#include <mxo_hosting/SlotRack.h>

namespace mxo
{

SlotRack::SlotRack (juce::AudioPluginFormatManager& formats, Kind rackKind) : kind (rackKind)
{
    for (auto& slot : slots)
    {
        slot = std::make_unique<HostedSlot> (formats);
        slot->onChange = [this] {
            if (onChange)
                onChange();
        };
    }
}

void SlotRack::restoreState (const juce::ValueTree& state)
{
    order.store (0x43210, std::memory_order_release);
    for (int i = 0; i < numSlots; ++i)
    {
        auto child = state.hasType ("SlotRack") ? state.getChild (i) : juce::ValueTree();
        if (! child.hasType ("HostedSlot"))
            child = juce::ValueTree ("HostedSlot");
        slots[(size_t) i]->restoreState (child);
    }
    orderChanged = false;
}

juce::ValueTree SlotRack::writeState() const
{
    juce::ValueTree rack ("SlotRack");
    const auto rackOrder = order.load (std::memory_order_acquire);
    for (int p = 0; p < numSlots; ++p)
        rack.appendChild (slots[(size_t) slotAt (rackOrder, p)]->writeState(), nullptr);
    return rack;
}

} // namespace mxo

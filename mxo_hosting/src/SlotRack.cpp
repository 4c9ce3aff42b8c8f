/*
 * Keeps a rack of hosted slots whose order can change without moving the slots themselves. The
 * order is one packed word, four bits per position, naming the slot at each position, so a reader
 * gets a consistent order from one atomic load. Moves and removals rewrite that word, and saving
 * walks the slots through it.
 */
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
    // Back to identity, position 0 on slot 0 and so on: writeState saves the children in rack
    // order, so child i belongs in slot i.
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

void SlotRack::move (int from, int to)
{
    from = juce::jlimit (0, numSlots - 1, from);
    to = juce::jlimit (0, numSlots - 1, to);
    if (from == to || (kind == Kind::Instrument && (from == 0 || to == 0)))
        return;

    // With five slots, move (1, 3) on 0x43210 gives 0, 2, 3, 1, 4, packed as 0x41320.
    std::vector<std::uint32_t> indices;
    const auto word = order.load (std::memory_order_acquire);
    for (int p = 0; p < numSlots; ++p)
        indices.push_back ((std::uint32_t) slotAt (word, p));

    const auto moved = indices[(size_t) from];
    indices.erase (indices.begin() + from);
    indices.insert (indices.begin() + to, moved);

    std::uint32_t packed = 0;
    for (int p = 0; p < numSlots; ++p)
        packed |= indices[(size_t) p] << (4 * p);
    order.store (packed, std::memory_order_release); // the audio thread reads the whole word at once

    orderChanged = true;
    if (onChange)
        onChange();
}

// The emptied slot goes to the end so that later ones close up; an instrument rack's position 0
// stays put.
void SlotRack::remove (int position)
{
    position = juce::jlimit (0, numSlots - 1, position);
    slots[(size_t) slotAt (position)]->unload();
    if (! (kind == Kind::Instrument && position == 0))
        move (position, numSlots - 1);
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

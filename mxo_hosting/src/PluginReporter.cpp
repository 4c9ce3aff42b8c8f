#include <mxo_hosting/PluginReporter.h>

#include <mxo_core/protocol/Protocol.h>

namespace mxo
{

PluginReporter::PluginReporter (SlotRack& slotRack, std::function<bool (juce::var)> messageSender)
    : sender (std::move (messageSender)), rack (slotRack)
{
}

juce::var PluginReporter::pluginList() const
{
    // One element per hosted plug-in, in rack order; empty slots are not reported.
    juce::Array<juce::var> list;
    for (int p = 0; p < SlotRack::numSlots; ++p)
        if (rack.slots[(size_t) rack.slotAt (p)]->getDescription().has_value())
            list.add (juce::var()); // hosted plug-ins join the report when the slots can load them
    return list;
}

void PluginReporter::tick()
{
    const auto list = pluginList();
    if (! lastList.isVoid() && juce::JSON::toString (list, true) == juce::JSON::toString (lastList, true))
        return;

    if (sender && sender (protocol::withType ("plugins", { { "plugins", list } })))
        lastList = list;
}

void PluginReporter::reset()
{
    lastList = juce::var();
}

} // namespace mxo

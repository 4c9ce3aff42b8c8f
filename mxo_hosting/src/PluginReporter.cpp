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
    // Hosted plug-ins join the report with their descriptions and parameters; until then the
    // Vorta hears of none, rather than of elements it cannot read.
    return juce::Array<juce::var>();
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

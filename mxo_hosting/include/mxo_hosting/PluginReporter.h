#pragma once

#include <mxo_hosting/SlotRack.h>

#include <functional>

namespace mxo
{

/** Reports the rack's hosted plug-ins to the Vorta: the plug-in list whenever it changes, their
    parameter lists in chunks and their changed values. Message thread only. */
class PluginReporter
{
public:
    /** The sender returns whether the message went out; progress advances only when it did. */
    PluginReporter (SlotRack& rack, std::function<bool (juce::var)> sender);

    /** One report step; the processor calls it at 20 Hz while connected. */
    void tick();

    /** Forgets what was reported, so that the next ticks send everything again. */
    void reset();

    std::function<bool (juce::var)> sender;

private:
    juce::var pluginList() const;

    SlotRack& rack;
    juce::var lastList; // void until a list was sent

    JUCE_DECLARE_NON_COPYABLE (PluginReporter)
};

} // namespace mxo

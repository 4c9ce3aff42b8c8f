#pragma once

#include <mxo_core/protocol/PluginReports.h>
#include <mxo_hosting/SlotRack.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace mxo
{

/** Reports the rack's hosted plug-ins to the Vorta: "plugins" whenever the list changes, then
    each ready plug-in's parameter descriptions in chunks (one chunk per tick), then its changed
    values and user-owned parameters as "pluginValues". Nothing is recorded for a send that
    fails, so the same message is tried again on a later tick. Message thread only. */
class PluginReporter
{
public:
    /** How many parameter descriptions of one hosted plug-in went out. */
    struct Progress
    {
        juce::String pluginId;
        int sent = 0;
    };

    /** Parameter descriptions per "pluginParameters" message, and per tick. */
    static constexpr int chunkSize = 50;

    /** The sender returns whether the message was handed to a connected endpoint. */
    PluginReporter (SlotRack& rack, std::function<bool (juce::var)> sender);

    /** One report step; the processor calls it at 20 Hz while connected. */
    void tick();

    /** Forgets what was reported, so that the next ticks send everything again. The slots'
        changed values are left alone. */
    void reset();

    SlotRack& rack;
    std::function<bool (const juce::var&)> send;
    juce::var lastPlugins; // the last "plugins" sent; void until one was
    std::vector<Progress> progress;
    std::map<juce::String, std::set<int>> lastUserOwned;

private:
    std::vector<HostedPluginState> collect() const;

    /** Sends the next chunk of descriptions, or the plug-in's changes once all went out.
        Returns false when a chunk was due, which ends the tick. */
    bool report (const HostedPluginState& plugin);

    bool trySend (const juce::var& message) const { return send && send (message); }

    JUCE_DECLARE_NON_COPYABLE (PluginReporter)
};

} // namespace mxo

// The readers of the hosted-plug-in reports: "plugins", "pluginParameters", "pluginValues".
#include "FuzzSupport.h"

#include <mxo_core/protocol/PluginReports.h>

using namespace mxo;
using namespace mxo::protocol;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto message = decode (data, size);
    if (! message)
        return 0;

    // Every index and count that arrives is one a receiver can use against its own lists, and
    // what a reader accepts survives its builder unchanged.
    if (std::vector<HostedPluginState> plugins; parsePlugins (*message, plugins).wasOk())
    {
        for (const auto& p : plugins)
            fuzz::require (p.position >= 0 && p.position < HostedPluginState::numPositions && p.latency >= 0
                               && p.parameterCount >= 0,
                           "plug-in positions within the rack, counts not negative");
        std::vector<HostedPluginState> again;
        fuzz::require (parsePlugins (makePlugins (plugins), again).wasOk() && again == plugins,
                       "a plug-in list survives its builder");
    }

    juce::String pluginId;
    if (std::vector<ParameterInfo> parameters; parsePluginParameters (*message, pluginId, parameters).wasOk())
    {
        fuzz::require (pluginId.isNotEmpty(), "parameters name their plug-in");
        for (const auto& p : parameters)
            fuzz::require (p.index >= 0 && p.steps >= 0, "parameter indices and steps not negative");
        juce::String idAgain;
        std::vector<ParameterInfo> again;
        fuzz::require (parsePluginParameters (makePluginParameters (pluginId, parameters), idAgain, again).wasOk()
                           && idAgain == pluginId && again == parameters,
                       "parameter descriptions survive their builder");
    }

    if (PluginValues values; parsePluginValues (*message, values).wasOk())
    {
        for (const auto& v : values.values)
            fuzz::require (v.index >= 0, "value indices not negative");
        fuzz::require (values.userOwned.empty() || *values.userOwned.begin() >= 0, "hand-edited indices not negative");
        PluginValues again;
        fuzz::require (parsePluginValues (makePluginValues (values), again).wasOk() && again == values,
                       "a values report survives its builder");
    }

    return 0;
}

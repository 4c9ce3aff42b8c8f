/*
 * Reports the rack's plug-ins to the other side through the sender, one step per tick(). A tick
 * first sends the plug-in list if it changed, then the parameter descriptions of ready plug-ins in
 * chunks, and for those fully described the values and user ownership that changed. lastPlugins,
 * progress and lastUserOwned remember what went out, and they advance only after a successful
 * send, so a refused list, chunk or ownership change is tried again. reset() forgets all three.
 */
#include <mxo_hosting/PluginReporter.h>

#include <mxo_hosting/ParameterCatalogue.h>

#include <algorithm>
#include <utility>

namespace mxo
{
namespace
{
    // The Vorta knows Audio Units by their short name; other formats keep JUCE's.
    juce::String formatOf (const juce::PluginDescription& description)
    {
        return description.pluginFormatName == "AudioUnit" ? juce::String ("AU") : description.pluginFormatName;
    }

    // There is no default case, so that the compiler can warn when a status is added; a value
    // outside the enum gives an empty text.
    juce::String statusOf (HostedSlot::Status status)
    {
        switch (status)
        {
            case HostedSlot::Status::Empty:
            case HostedSlot::Status::Loading:
            case HostedSlot::Status::Ready:
            case HostedSlot::Status::Missing:
            case HostedSlot::Status::Failed:
                return HostedSlot::statusText (status);
        }
        return {};
    }

    // Null while the slot has no engine or the engine has no instance. The engine owns the
    // instance, so the pointer must not be kept beyond the call.
    juce::AudioPluginInstance* runningInstance (const HostedSlot& slot)
    {
        const auto* engine = slot.getCurrentEngine();
        return engine != nullptr ? engine->instance.get() : nullptr;
    }

    // The state carries its status as text, so this has to compare with the same statusText that
    // statusOf uses.
    bool isReady (const HostedPluginState& plugin)
    {
        return plugin.status == HostedSlot::statusText (HostedSlot::Status::Ready);
    }
} // namespace

PluginReporter::PluginReporter (SlotRack& slotRack, std::function<bool (juce::var)> sender)
    : rack (slotRack), send (std::move (sender))
{
}

std::vector<HostedPluginState> PluginReporter::collect() const
{
    std::vector<HostedPluginState> plugins;
    // Loaded once, so that all positions come from the same order even if the rack is rearranged
    // during the loop.
    const auto order = rack.order.load (std::memory_order_acquire);
    for (int p = 0; p < SlotRack::numSlots; ++p)
    {
        const auto index = SlotRack::slotAt (order, p);
        if (index >= SlotRack::numSlots || rack.slots[(size_t) index] == nullptr)
            continue;

        const auto& slot = *rack.slots[(size_t) index];
        const auto description = slot.getDescription();
        if (! description)
            continue;

        HostedPluginState plugin;
        plugin.id = slot.id;
        // The place in the rack, not in the result: with an empty slot in between, two plug-ins
        // can have positions 0 and 2.
        plugin.position = p;
        plugin.name = description->name;
        plugin.maker = description->manufacturerName;
        plugin.format = formatOf (*description);
        plugin.instrument = description->isInstrument;
        plugin.bypassed = slot.bypassed;
        plugin.latency = slot.latencySamples.load();
        plugin.status = statusOf (slot.status);
        plugin.message = slot.message;
        if (const auto* instance = runningInstance (slot))
            plugin.parameterCount = instance->getParameters().size();
        for (const auto& preset : slot.presets)
            plugin.presets.add (preset.name);
        plugins.push_back (std::move (plugin));
    }
    return plugins;
}

void PluginReporter::tick()
{
    const auto plugins = collect();

    // Compared as text because two vars holding objects are equal only when they are the same
    // object. A void lastPlugins makes the first list go out even when it is empty.
    if (const auto message = protocol::makePlugins (plugins);
        lastPlugins.isVoid() || juce::JSON::toString (message, true) != juce::JSON::toString (lastPlugins, true))
    {
        // Parameters must not go out before the list that names their plug-in, so a failed send
        // ends the tick and the next one tries again.
        if (! trySend (message))
            return;

        lastPlugins = message;
        // A plug-in that went or was replaced is described from the start when it is ready again.
        progress.erase (std::remove_if (progress.begin(), progress.end(),
                                        [&] (const Progress& entry) {
                                            return std::none_of (plugins.begin(), plugins.end(), [&] (const HostedPluginState& plugin) {
                                                return plugin.id == entry.pluginId && isReady (plugin);
                                            });
                                        }),
                        progress.end());
    }

    // report() answers false after trying a chunk, which ends the tick for the plug-ins behind it
    // as well. They get their turn once this one is fully described.
    for (const auto& plugin : plugins)
        if (isReady (plugin) && ! report (plugin))
            return;
}

bool PluginReporter::report (const HostedPluginState& plugin)
{
    HostedSlot* slot = nullptr;
    for (auto& candidate : rack.slots)
        if (candidate != nullptr && candidate->id == plugin.id && candidate->isOccupied())
        {
            slot = candidate.get();
            break;
        }

    auto* instance = slot != nullptr ? runningInstance (*slot) : nullptr;
    // Nothing to report is not a reason to hold up the other plug-ins.
    if (instance == nullptr)
        return true;

    auto entry = std::find_if (progress.begin(), progress.end(), [&] (const Progress& p) { return p.pluginId == plugin.id; });
    if (entry == progress.end())
        entry = progress.insert (progress.end(), { plugin.id, 0 });

    // Values changed during this phase stay in slot->changedParams and go out after the last
    // chunk. With 250 parameters and a chunk size of 100, say, sent goes 0, 100, 200, 250 over
    // three ticks.
    if (entry->sent < plugin.parameterCount)
    {
        const auto chunk = parameterCatalogue::describe (*instance, entry->sent, chunkSize);
        if (trySend (protocol::makePluginParameters (plugin.id, chunk)))
            entry->sent += (int) chunk.size();
        return false; // one chunk per tick, sent or not
    }

    protocol::PluginValues changes;
    changes.pluginId = plugin.id;

    // Taken whether or not the send succeeds: a value lost with a failed send goes again when it
    // changes again.
    const auto changed = std::exchange (slot->changedParams, {});
    const auto& parameters = instance->getParameters();
    // The value is read now and not when it changed, so the latest one goes out.
    for (const auto index : changed)
        if (index >= 0 && index < parameters.size())
            if (const auto* parameter = parameters[index])
                changes.values.push_back ({ index, parameter->getValue(), parameter->getCurrentValueAsText() });

    changes.userOwned = slot->userParams;
    // A plug-in seen for the first time gets an empty entry, so an empty ownership list isn't sent
    // on its own.
    auto& lastOwned = lastUserOwned[plugin.id];
    if (changes.values.empty() && changes.userOwned == lastOwned)
        return true;

    if (trySend (protocol::makePluginValues (changes)))
        lastOwned = changes.userOwned;
    return true;
}

// The next tick() starts over with the full list and then describes each ready plug-in from its
// first parameter.
void PluginReporter::reset()
{
    lastPlugins = juce::var();
    progress.clear();
    lastUserOwned.clear();
}

} // namespace mxo

#include <mxo_core/protocol/PluginReports.h>

#include <mxo_dsp/VarNumbers.h>

namespace mxo
{

juce::var toVarArray (const juce::StringArray& texts)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated (texts.size());
    for (const auto& text : texts)
        array.add (text);
    return array;
}

juce::StringArray fromVarArray (const juce::var& array)
{
    juce::StringArray texts;
    if (const auto* elements = array.getArray())
        for (const auto& element : *elements)
            texts.add (element.toString());
    return texts;
}

} // namespace mxo

namespace mxo::protocol
{
namespace
{
    using detail::boolOr;
    using detail::int32Or;

    // A count or a length from a peer: never below 0.
    std::int32_t countOf (const juce::var& object, const juce::Identifier& key)
    {
        return std::max (0, int32Or (object, key, 0));
    }

    juce::var pluginToVar (const HostedPluginState& p)
    {
        return objectOf ({ { "id", p.id },
                           { "position", p.position },
                           { "name", p.name },
                           { "maker", p.maker },
                           { "format", p.format },
                           { "instrument", p.instrument },
                           { "bypassed", p.bypassed },
                           { "latency", p.latency },
                           { "status", p.status },
                           { "message", p.message },
                           { "parameterCount", p.parameterCount },
                           { "presets", toVarArray (p.presets) } });
    }

    std::optional<HostedPluginState> pluginFromVar (const juce::var& json)
    {
        HostedPluginState p;
        p.position = int32Or (json, "position", 0);
        if (p.position < 0 || p.position >= HostedPluginState::numPositions)
            return std::nullopt;

        p.id = json["id"].toString();
        p.name = json["name"].toString();
        p.maker = json["maker"].toString();
        p.format = json["format"].toString();
        p.instrument = boolOr (json, "instrument", false);
        p.bypassed = boolOr (json, "bypassed", false);
        p.latency = countOf (json, "latency");
        p.status = json["status"].toString();
        p.message = json["message"].toString();
        p.parameterCount = countOf (json, "parameterCount");
        p.presets = fromVarArray (json["presets"]);
        return p;
    }

    juce::var parameterToVar (const ParameterInfo& p)
    {
        return objectOf ({ { "index", p.index },
                           { "id", p.id },
                           { "name", p.name },
                           { "unit", p.unit },
                           { "steps", p.steps },
                           { "discrete", p.discrete },
                           { "boolean", p.boolean },
                           { "automatable", p.automatable },
                           { "value", static_cast<double> (p.value) },
                           { "text", p.text },
                           { "choices", toVarArray (p.choices) },
                           { "probe", toVarArray (p.probe) } });
    }

    std::optional<ParameterInfo> parameterFromVar (const juce::var& json)
    {
        ParameterInfo p;
        p.index = int32Or (json, "index", 0);
        if (p.index < 0)
            return std::nullopt;

        p.id = json["id"].toString();
        p.name = json["name"].toString();
        p.unit = json["unit"].toString();
        p.steps = countOf (json, "steps");
        p.discrete = boolOr (json, "discrete", false);
        p.boolean = boolOr (json, "boolean", false);
        p.automatable = boolOr (json, "automatable", true);
        p.value = detail::floatOr (json, "value", 0.0f);
        p.text = json["text"].toString();
        p.choices = fromVarArray (json["choices"]);
        p.probe = fromVarArray (json["probe"]);
        return p;
    }
} // namespace

juce::var makePlugins (const std::vector<HostedPluginState>& plugins)
{
    juce::Array<juce::var> list;
    for (const auto& p : plugins)
        list.add (pluginToVar (p));

    return withType ("plugins", { { "plugins", list } });
}

juce::var makePluginParameters (const juce::String& pluginId, const std::vector<ParameterInfo>& parameters)
{
    juce::Array<juce::var> list;
    for (const auto& p : parameters)
        list.add (parameterToVar (p));

    return withType ("pluginParameters", { { "pluginId", pluginId }, { "parameters", list } });
}

juce::var makePluginValues (const PluginValues& report)
{
    juce::Array<juce::var> values;
    for (const auto& v : report.values)
        values.add (objectOf ({ { "i", v.index }, { "v", static_cast<double> (v.value) }, { "t", v.text } }));

    juce::Array<juce::var> userOwned;
    for (const auto index : report.userOwned)
        userOwned.add (index);

    return withType ("pluginValues", { { "pluginId", report.pluginId }, { "values", values }, { "userOwned", userOwned } });
}

juce::Result parsePlugins (const juce::var& message, std::vector<HostedPluginState>& plugins)
{
    if (auto result = expectType (message, "plugins"); result.failed())
        return result;

    const auto* list = message["plugins"].getArray();
    if (list == nullptr)
        return juce::Result::fail ("plugins needs a list");

    plugins.clear();
    for (const auto& element : *list)
        if (auto plugin = pluginFromVar (element))
            plugins.push_back (std::move (*plugin));

    return juce::Result::ok();
}

juce::Result parsePluginParameters (const juce::var& message, juce::String& pluginId, std::vector<ParameterInfo>& parameters)
{
    if (auto result = expectType (message, "pluginParameters"); result.failed())
        return result;

    const auto* list = message["parameters"].getArray();
    const auto id = message["pluginId"].toString();
    if (list == nullptr || id.isEmpty())
        return juce::Result::fail ("pluginParameters needs a pluginId and a list");

    pluginId = id;
    parameters.clear();
    for (const auto& element : *list)
        if (auto parameter = parameterFromVar (element))
            parameters.push_back (std::move (*parameter));

    return juce::Result::ok();
}

juce::Result parsePluginValues (const juce::var& message, PluginValues& report)
{
    if (auto result = expectType (message, "pluginValues"); result.failed())
        return result;

    PluginValues read;
    read.pluginId = message["pluginId"].toString();
    if (read.pluginId.isEmpty())
        return juce::Result::fail ("pluginValues needs a pluginId");

    if (const auto* values = message["values"].getArray())
        for (const auto& v : *values)
            if (const auto index = int32Or (v, "i", 0); index >= 0)
                read.values.push_back ({ index, detail::floatOr (v, "v", 0.0f), v["t"].toString() });

    if (const auto* userOwned = message["userOwned"].getArray())
        for (const auto& index : *userOwned)
            if (const auto i = detail::toInt32 (index); i >= 0)
                read.userOwned.insert (i);

    report = std::move (read);
    return juce::Result::ok();
}

} // namespace mxo::protocol

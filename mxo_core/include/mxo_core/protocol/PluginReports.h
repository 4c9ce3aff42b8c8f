#pragma once

#include <mxo_core/protocol/Protocol.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace mxo
{

struct DisplayValue;

/** One parameter of a hosted plug-in, with the display points the planner reads. */
struct ParameterInfo
{
    /** One point of the curve from normalised position to the number the display shows there. */
    struct Point
    {
        float position = 0.0f;
        double value = 0.0;

        bool operator== (const Point&) const = default;
    };

    std::int32_t index = 0; // the plug-in's parameter index; never negative after a read
    juce::String id;
    juce::String name;
    juce::String unit;
    std::int32_t steps = 0; // never negative after a read
    bool discrete = false;
    bool boolean = false;
    bool automatable = true;
    float value = 0.0f; // normalised 0..1
    juce::String text;
    juce::StringArray choices;
    juce::StringArray probe; // display texts at fixed normalised positions

    // Filled by the planner from its plug-in maps; a Fenlo leaves them empty.
    juce::String role; // the map's role of the parameter, e.g. "eq.band_gain"
    int band = 0;      // the map's band of it; 0 for none
    std::optional<std::pair<double, double>> usefulRange;
    juce::String note;
    bool offLimits = false; // the map marks it as one that does not shape the sound

    // The display readings are defined with the planner: callers include planner/DisplayValue.h.

    /** The number of a display text, a bare number completed with this parameter's unit. */
    std::optional<DisplayValue> readDisplay (const juce::String& displayText) const;

    /** The monotonic curve the probe texts describe, in position order; empty when they do not read
        as a usable row of numbers. */
    std::vector<Point> numericCurve() const;

    /** The display text at a normalised position. */
    juce::String displayFor (float position) const;

    bool operator== (const ParameterInfo&) const = default;
};

/** One plug-in hosted in a Fenlo's slot rack, as "plugins" reports it. */
struct HostedPluginState
{
    /** Positions in a Fenlo's rack: 0 to 4. */
    static constexpr int numPositions = 5;

    juce::String id;
    std::int32_t position = 0;
    juce::String name;
    juce::String maker;
    juce::String format;
    bool instrument = false;
    bool bypassed = false;
    std::int32_t latency = 0; // samples; never negative after a read
    juce::String status;
    juce::String message;
    std::int32_t parameterCount = 0; // never negative after a read
    juce::StringArray presets;
    std::vector<ParameterInfo> parameters; // not carried by "plugins"
    std::set<int> userOwned;               // not carried by "plugins"

    // Filled by the planner from the plug-in map that describes it; a Fenlo leaves them empty.
    juce::String mapId;
    juce::String mapSummary;
    juce::StringArray mapNotes;

    bool operator== (const HostedPluginState&) const = default;
};

/** A JSON array holding each text, in order. */
juce::var toVarArray (const juce::StringArray& texts);

/** Each element of a JSON array converted to text, in order; anything else gives no texts. */
juce::StringArray fromVarArray (const juce::var& array);

} // namespace mxo

namespace mxo::protocol
{

/** One "pluginValues" report: changed values of one hosted plug-in's parameters. */
struct PluginValues
{
    /** One changed value. */
    struct Value
    {
        std::int32_t index = 0; // never negative after a read
        float value = 0.0f;     // normalised 0..1
        juce::String text;

        bool operator== (const Value&) const = default;
    };

    juce::String pluginId;
    std::vector<Value> values;
    std::set<int> userOwned; // indices last changed by hand; never negative after a read

    bool operator== (const PluginValues&) const = default;
};

/** "plugins": one element per hosted plug-in (without its parameters), then "type". */
juce::var makePlugins (const std::vector<HostedPluginState>& plugins);

/** "pluginParameters": "pluginId", one element per record in order, then "type". */
juce::var makePluginParameters (const juce::String& pluginId, const std::vector<ParameterInfo>& parameters);

/** "pluginValues": "pluginId", "values" as {"i", "v", "t"}, "userOwned", then "type". */
juce::var makePluginValues (const PluginValues& report);

/** Reads "plugins". Elements whose position lies outside the rack are dropped; negative
    latencies and parameter counts read as 0. On failure the list is untouched. */
juce::Result parsePlugins (const juce::var& message, std::vector<HostedPluginState>& plugins);

/** Reads "pluginParameters". Descriptions with a negative index are dropped; negative step
    counts read as 0. On failure the outputs are untouched. */
juce::Result parsePluginParameters (const juce::var& message, juce::String& pluginId,
                                    std::vector<ParameterInfo>& parameters);

/** Reads "pluginValues". Values and hand-edited indices below 0 are dropped. On failure the
    report is untouched. */
juce::Result parsePluginValues (const juce::var& message, PluginValues& report);

} // namespace mxo::protocol

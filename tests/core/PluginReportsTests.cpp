/*
 * Pins down the JSON form of three reports on hosted plugins: the list of plugins, the parameters
 * of one plugin and its current values. The round trips build a message from structs, check the
 * order of its keys, send it through JSON text and compare what the reader returns with the start.
 * The other tests hand literal JSON to the readers to fix what is dropped, what is raised to zero
 * or read as a default, and which errors leave the caller's output as it was.
 */
#include <mxo_core/protocol/PluginReports.h>

#include <mxo_core/support/Json.h>

#include "MessageBuilders.h"

#include <gtest/gtest.h>

namespace mxo::protocol
{
namespace
{
    using test::keysOf;
    using test::parsed;

    // Through text and back, as the report travels.
    juce::var overTheWire (const juce::var& message)
    {
        // Going through text turns numbers into decimal digits and back, so a value that only
        // survives inside a juce::var would fail the comparison.
        return parsed (juce::JSON::toString (message, true));
    }

    std::vector<HostedPluginState> twoPlugins()
    {
        // Between them the two entries set each of the twelve keys written, and each leaves some
        // at their defaults, so both set and default fields make the trip.
        HostedPluginState eq;
        eq.id = "slot-0";
        eq.name = "Pro EQ";
        eq.maker = "Acme";
        eq.format = "VST3";
        eq.latency = 64;
        eq.status = "ready";
        eq.parameterCount = 12;
        eq.presets.addArray ({ "Air", "Punch" });

        HostedPluginState synth;
        synth.id = "slot-1";
        // 4 is the highest position the reader keeps; 5 is dropped in ListRulesAndBounds.
        synth.position = 4;
        synth.instrument = true;
        synth.bypassed = true;
        synth.status = "failed";
        synth.message = "It crashed while loading.";
        return { eq, synth };
    }
} // namespace

TEST (PluginReportsPlugins, RoundTripWithoutParametersOrOwnership)
{
    auto plugins = twoPlugins();
    const auto message = makePlugins (plugins);
    EXPECT_EQ (keysOf (message["plugins"][0]).joinIntoString (","),
               "id,position,name,maker,format,instrument,bypassed,latency,status,message,parameterCount,presets");

    // Parameters and ownership are not carried; the reader leaves them empty.
    plugins[0].parameters.push_back ({});
    // Only the sent copy gets these two fields. The result is compared with a fresh twoPlugins(),
    // so carrying either one would break the equality.
    plugins[0].userOwned = { 1, 2 };
    // Three entries stand in the output beforehand; ending with exactly two shows that the reader
    // replaces the list and does not append to it.
    std::vector<HostedPluginState> read (3);
    ASSERT_TRUE (parsePlugins (overTheWire (makePlugins (plugins)), read).wasOk());
    EXPECT_EQ (read, twoPlugins());
}

TEST (PluginReportsPlugins, ListRulesAndBounds)
{
    // The two entries are a marker: a refused message has to leave them in place, while the valid
    // empty list further down clears them.
    std::vector<HostedPluginState> read (2);
    EXPECT_EQ (parsePlugins (parsed (R"({"type":"plugins","plugins":{}})"), read).getErrorMessage(), "plugins needs a list");
    EXPECT_EQ (read.size(), 2u);
    EXPECT_EQ (parsePlugins (parsed (R"({"type":"plugin","plugins":[]})"), read).getErrorMessage(),
               "Expected a 'plugins' message");
    EXPECT_EQ (read.size(), 2u);

    ASSERT_TRUE (parsePlugins (parsed (R"({"type":"plugins","plugins":[]})"), read).wasOk());
    EXPECT_TRUE (read.empty());

    // Six elements go in. "c" at 5 and "d" at -1 fall outside 0 to 4 and are dropped, which leaves
    // "a", "b", "e" and the bare 7, in that order.
    ASSERT_TRUE (parsePlugins (parsed (R"({"type":"plugins","plugins":[
        {"id":"a"}, {"id":"b","presets":"Air"}, {"id":"c","position":5}, {"id":"d","position":-1},
        {"id":"e","position":4,"latency":-20,"parameterCount":-3}, 7]})"),
                               read).wasOk());
    ASSERT_EQ (read.size(), 4u) << "positions outside the rack's five are dropped";
    EXPECT_EQ (read[0].id, "a");
    EXPECT_TRUE (read[0].presets.isEmpty());
    EXPECT_TRUE (read[1].presets.isEmpty()) << "presets given as a text read as none";
    EXPECT_EQ (read[2].id, "e");
    // A negative latency or count is raised to 0 (-20 and -3 here), and the element itself is
    // kept.
    EXPECT_EQ (read[2].latency, 0);
    EXPECT_EQ (read[2].parameterCount, 0);
    EXPECT_EQ (read[3], HostedPluginState {}) << "an element that is not an object reads as defaults";
}

TEST (PluginReportsParameters, RoundTripAndReaderDefaults)
{
    ParameterInfo gain;
    gain.index = 3;
    gain.id = "gain";
    gain.name = "Gain";
    gain.unit = "dB";
    // The largest signed 32-bit value, so a reader that narrowed or capped the number would show
    // up.
    gain.steps = 0x7fffffff;
    // The reader takes a missing "automatable" as true, so only a false proves that the key was
    // written and read.
    gain.automatable = false;
    gain.value = 0.3f;
    gain.text = "-4.0 dB";
    gain.probe.addArray ({ "-24 dB", "0 dB", "24 dB" });
    ParameterInfo mode;
    mode.index = 4;
    mode.discrete = true;
    mode.boolean = true;
    mode.choices.addArray ({ "Off", "On" });

    const auto message = makePluginParameters ("slot-0", { gain, mode });
    EXPECT_EQ (keysOf (message).joinIntoString (","), "pluginId,parameters,type");
    EXPECT_EQ (keysOf (message["parameters"][0]).joinIntoString (","),
               "index,id,name,unit,steps,discrete,boolean,automatable,value,text,choices,probe");
    // 0.3f widens to about 0.3000000119, which differs from the double 0.3; a writer that rounded
    // to a few decimals would fail here.
    EXPECT_EQ ((double) message["parameters"][0]["value"], (double) 0.3f) << "the float widened, not rounded";

    juce::String id;
    std::vector<ParameterInfo> read;
    ASSERT_TRUE (parsePluginParameters (overTheWire (message), id, read).wasOk());
    EXPECT_EQ (id, "slot-0");
    EXPECT_EQ (read, (std::vector<ParameterInfo> { gain, mode }));
    EXPECT_EQ (read[0].value, 0.3f);

    // Index 1 comes with nothing else and shows the defaults; index 2 has its -5 steps raised to 0
    // and its text in place of choices read as none.
    ASSERT_TRUE (parsePluginParameters (parsed (R"({"type":"pluginParameters","pluginId":"p",
        "parameters":[{"index":1}, {"index":-1}, {"index":2,"steps":-5,"choices":"x"}]})"),
                                        id, read).wasOk());
    ASSERT_EQ (read.size(), 2u) << "a negative index is dropped";
    EXPECT_TRUE (read[0].automatable);
    EXPECT_EQ (read[0].value, 0.0f);
    EXPECT_EQ (read[1].steps, 0);
    EXPECT_TRUE (read[1].choices.isEmpty());

    // No parameters still give a list. getArray() returns null for a var that is not an array, so
    // the key has to hold a real, empty one.
    EXPECT_EQ (makePluginParameters ("p", {})["parameters"].getArray()->size(), 0);
}

TEST (PluginReportsParameters, NeedAPluginIdAndAList)
{
    // An empty id, a missing id and an object in place of the list all end in the same error text.
    const char* cases[] = {
        R"({"type":"pluginParameters","pluginId":"","parameters":[{"index":1}]})",
        R"({"type":"pluginParameters","parameters":[]})",
        R"({"type":"pluginParameters","pluginId":"p","parameters":{}})",
    };
    for (const auto* text : cases)
    {
        // Set up afresh for each case, so output changed by one refusal cannot hide in the next.
        juce::String id = "kept";
        std::vector<ParameterInfo> read (1);
        EXPECT_EQ (parsePluginParameters (parsed (text), id, read).getErrorMessage(),
                   "pluginParameters needs a pluginId and a list")
            << text;
        EXPECT_EQ (id, "kept");
        EXPECT_EQ (read.size(), 1u);
    }
}

TEST (PluginReportsValues, RoundTripAndBounds)
{
    const PluginValues values { "slot-0", { { 0, 0.3f, "30 %" }, { 9, 1.0f, "On" } }, { 1, 3 } };
    const auto message = makePluginValues (values);
    EXPECT_EQ (keysOf (message).joinIntoString (","), "pluginId,values,userOwned,type");
    EXPECT_EQ (keysOf (message["values"][0]).joinIntoString (","), "i,v,t");

    PluginValues read;
    ASSERT_TRUE (parsePluginValues (overTheWire (message), read).wasOk());
    EXPECT_EQ (read, values);
    EXPECT_EQ (read.values[0].value, 0.3f) << "0.3 arrives as the double nearest the float and reads back exactly";

    // The repeated 3 collapses in the set and -4 is dropped. Among the values, index -1 is
    // dropped, a missing "i" reads as 0, a missing "v" as 0 and a missing "t" as an empty text.
    ASSERT_TRUE (parsePluginValues (parsed (R"({"type":"pluginValues","pluginId":"p","userOwned":[3,1,3,-4],
        "values":[{"i":-1,"v":1},{"v":0.5},{"i":2,"t":"x"}]})"),
                                    read).wasOk());
    EXPECT_EQ (read.userOwned, (std::set<int> { 1, 3 }));
    EXPECT_EQ (read.values, (std::vector<PluginValues::Value> { { 0, 0.5f, "" }, { 2, 0.0f, "x" } }));

    // Both lists may be absent here, and absence clears what the previous parse left in them.
    ASSERT_TRUE (parsePluginValues (parsed (R"({"type":"pluginValues","pluginId":"p"})"), read).wasOk());
    EXPECT_TRUE (read.values.empty());
    EXPECT_TRUE (read.userOwned.empty());

    read.pluginId = "kept";
    EXPECT_EQ (parsePluginValues (parsed (R"({"type":"pluginValues","pluginId":"","values":[]})"), read).getErrorMessage(),
               "pluginValues needs a pluginId");
    EXPECT_EQ (read.pluginId, "kept");
}

TEST (PluginReportsTexts, ArraysOfTexts)
{
    // An empty text keeps its place in the array.
    EXPECT_EQ (juce::JSON::toString (toVarArray ({ "a", "" }), true), "[\"a\", \"\"]");
    EXPECT_TRUE (toVarArray ({}).isArray());
    // Elements are turned into text one by one, and JUCE writes true as "1".
    EXPECT_EQ (fromVarArray (parsed (R"([1, "b", true])")), (juce::StringArray { "1", "b", "1" }));
    EXPECT_TRUE (fromVarArray ("not a list").isEmpty());
}

} // namespace mxo::protocol

#include <mxo_core/planner/PluginMoves.h>

#include "ParameterRows.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mxo;
using mxo::test::frequencyRow;

namespace
{
ParameterInfo parameter (juce::String name, juce::StringArray choices, juce::StringArray probe = {})
{
    ParameterInfo p;
    p.id = name.toLowerCase();
    p.name = std::move (name);
    p.choices = std::move (choices);
    p.probe = std::move (probe);
    return p;
}


// 33 texts from 0 % to 100 %: position and value / 100 agree at every sample.
juce::StringArray percentRow()
{
    juce::StringArray row;
    for (int i = 0; i <= 32; ++i)
        row.add (juce::String (i * 3.125) + " %");
    return row;
}

Move::PluginSetting byValue (const char* parameterId, double value) { return { parameterId, value, "" }; }
Move::PluginSetting byChoice (const char* parameterId, const char* choice) { return { parameterId, std::nullopt, choice }; }

// A compressor hosted on track "a" as "p1": a continuous mix (index 3) and a three-way mode (index 4).
HostedPluginState squash (float mix = 0.2f, float mode = 0.0f)
{
    HostedPluginState plugin;
    plugin.id = "p1";
    plugin.name = "Squash";
    auto mixParameter = parameter ("Mix", {}, percentRow());
    mixParameter.index = 3;
    mixParameter.steps = 2147483647;
    mixParameter.value = mix;
    auto modeParameter = parameter ("Mode", { "Off", "Low", "High" });
    modeParameter.index = 4;
    modeParameter.steps = 3;
    modeParameter.value = mode;
    plugin.parameters = { mixParameter, modeParameter };
    return plugin;
}

Move pluginMove (MoveType type, juce::String trackId, juce::String pluginId, std::vector<Move::PluginSetting> settings = {},
                 bool enabled = true)
{
    Move move;
    move.type = type;
    move.trackId = std::move (trackId);
    move.pluginId = std::move (pluginId);
    move.pluginSettings = std::move (settings);
    move.enabled = enabled;
    return move;
}
} // namespace

TEST (PluginMoves, TargetValueGivesThePositionOrTheReason)
{
    const auto onOff = parameter ("Power", { "Off", "On" });
    const auto mode = parameter ("Mode", { "Off", "Low", "High" });
    const auto single = parameter ("Single", { "Only" });
    const auto cutoff = parameter ("Cutoff", {}, frequencyRow());
    const auto character = parameter ("Character", {}, { "Soft", "Warm", "Hard" });
    const auto level = parameter ("Level", {}, { "0 dB", "1 dB", "1 dB", "1 dB", "2 dB" });
    const auto gain = parameter ("Gain", {}, { "10 dB", "5 dB", "0 dB", "-5 dB", "-10 dB" });

    // 1000 Hz lies between samples 18 and 19; the geometric row is interpolated logarithmically.
    const auto below = cutoff.readDisplay (cutoff.probe[18])->value;
    const auto above = cutoff.readDisplay (cutoff.probe[19])->value;
    ASSERT_TRUE (below < 1000.0 && 1000.0 < above);
    const auto at1000 = 18.0f / 32.0f + (1.0f / 32.0f) * static_cast<float> (std::log (1000.0 / below) / std::log (above / below));

    struct Case
    {
        const char* what;
        ParameterInfo parameter;
        Move::PluginSetting setting;
        std::optional<float> position;
        juce::String error;
    };

    const Case cases[] = {
        { "choice on of Off and On", onOff, byChoice ("power", "on"), 1.0f, {} },
        { "choice low of three", mode, byChoice ("mode", "low"), 0.5f, {} },
        { "a single choice", single, byChoice ("single", "ONLY"), 0.0f, {} },
        { "a choice wins over a value", mode, { "mode", 0.0, "High" }, 1.0f, {} },
        { "choice not among the choices", mode, byChoice ("mode", "Medium"), std::nullopt,
          "Mode has no choice 'Medium'. Its choices are: Off, Low, High" },
        { "choice without choices", cutoff, byChoice ("cutoff", "Fast"), std::nullopt, "Cutoff has no choices: give it a value" },
        { "value for a choice", mode, byValue ("mode", 1.0), std::nullopt, "Mode is a choice: use one of Off, Low, High" },
        { "value for texts that are no numbers", character, byValue ("character", 1.0), std::nullopt,
          "Character doesn't read as a number across its range (Soft to Hard), so it can't be set by value" },
        { "value on a geometric row", cutoff, byValue ("cutoff", 1000.0), at1000, {} },
        { "value at the top of the row", cutoff, byValue ("cutoff", 20000.0), 1.0f, {} },
        { "value beyond the row", cutoff, byValue ("cutoff", 25000.0), std::nullopt,
          "25000 is outside Cutoff's range, 20 Hz to 20.0 kHz (give hertz for kHz and seconds for ms)" },
        { "value far beyond the row", cutoff, byValue ("cutoff", 1234567.0), std::nullopt,
          "1.23457e+06 is outside Cutoff's range, 20 Hz to 20.0 kHz (give hertz for kHz and seconds for ms)" },
        { "neither value nor choice", cutoff, { "cutoff", std::nullopt, "" }, std::nullopt, "Cutoff needs a value or a choice" },
        { "a value several samples show", level, byValue ("level", 1.0), 0.25f, {} },
        { "value on a falling linear row", gain, byValue ("gain", 2.5), 0.375f, {} },
    };

    for (const auto& c : cases)
    {
        juce::String error = "untouched";
        const auto position = pluginMoves::targetValue (c.parameter, c.setting, error);
        EXPECT_EQ (error, c.position.has_value() ? "untouched" : c.error) << c.what;
        ASSERT_EQ (position.has_value(), c.position.has_value()) << c.what;
        if (position.has_value())
        {
            EXPECT_FLOAT_EQ (*position, *c.position) << c.what;
        }
    }
}

TEST (PluginMoves, EditsOfMoveContinuousParametersByTheAmount)
{
    struct Case
    {
        float mix;
        Move::PluginSetting setting;
        double amount;
        float after;
    };

    const Case cases[] = {
        { 0.2f, byValue ("mix", 60.0), 0.5, 0.4f },
        { 0.2f, byValue ("mix", 60.0), 1.0, 0.6f },
        { 0.5f, byValue ("mix", 90.0), 1.5, 1.0f },
        { 0.2f, byChoice ("mode", "High"), 0.5, 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto edits = pluginMoves::editsOf (pluginMove (MoveType::PluginSet, "a", "p1", { c.setting }), { squash (c.mix) }, c.amount);
        ASSERT_EQ (edits.size(), 1u) << c.setting.parameterId << " at " << c.amount;
        EXPECT_NEAR (edits[0].after, c.after, 1.0e-6f) << c.setting.parameterId << " at " << c.amount;
    }
}

TEST (PluginMoves, EditsOfFindTheirPluginAndSkipWhatTheyCannotSet)
{
    const std::vector<HostedPluginState> plugins { squash() };
    const std::vector<Move::PluginSetting> settings { byValue ("gone", 1.0), byValue ("mix", 60.0), byChoice ("mode", "Medium"),
                                                      byChoice ("mode", "low") };

    EXPECT_TRUE (pluginMoves::editsOf (pluginMove (MoveType::PluginSet, "a", "p2", settings), plugins, 1.0).empty());

    auto edits = pluginMoves::editsOf (pluginMove (MoveType::PluginSet, "a", "p1", settings), plugins, 1.0);
    ASSERT_EQ (edits.size(), 2u);
    EXPECT_NEAR (edits[0].after, 0.6f, 1.0e-6f);
    edits[0].after = 0.6f;
    EXPECT_EQ (edits[0], (PluginEdit { "a", "p1", "Squash", 3, 2147483647, "mix", "Mix", 0.2f, 0.6f, "20.0 %", "60.0 %" }));
    EXPECT_EQ (edits[1], (PluginEdit { "a", "p1", "Squash", 4, 3, "mode", "Mode", 0.0f, 0.5f, "Off", "Low" }));
}

TEST (PluginMoves, CompileNamesEveryTrackOfAPluginMoveButChangesOnlyWhatApplies)
{
    MixPlan plan;
    plan.moves = {
        pluginMove (MoveType::PluginSet, "a", "p1", { byValue ("mix", 60.0) }, false),
        pluginMove (MoveType::PluginSet, "b", "p1", { byValue ("mix", 60.0) }),
        pluginMove (MoveType::PluginSet, "a", "p2", { byValue ("mix", 60.0) }),
        pluginMove (MoveType::EqBell, "c", "p1"),
        pluginMove (MoveType::PluginSet, "d", "p1", { byChoice ("mode", "Medium") }),
    };
    const std::map<juce::String, std::vector<HostedPluginState>> plugins { { "a", { squash() } }, { "d", { squash() } } };

    const auto compiled = pluginMoves::compile (plan, plugins, 1.0);
    PluginChange untouched;
    untouched.pluginId = "p1";
    const std::map<juce::String, std::vector<PluginChange>> expected { { "a", {} }, { "b", {} }, { "d", { untouched } } };
    EXPECT_EQ (compiled.changes, expected);
    EXPECT_TRUE (compiled.edits.empty());
    EXPECT_TRUE (compiled.presets.empty());

    EXPECT_EQ (pluginMoves::compile (plan, {}, 1.0).changes,
               (std::map<juce::String, std::vector<PluginChange>> { { "a", {} }, { "b", {} }, { "d", {} } }));
}

TEST (PluginMoves, CompileCarriesAPresetAndItsParametersInOneChange)
{
    MixPlan plan;
    auto preset = pluginMove (MoveType::PluginPreset, "a", "p1");
    preset.preset = "Warm";
    plan.moves = { preset, pluginMove (MoveType::PluginSet, "a", "p1", { byValue ("mix", 60.0), byChoice ("mode", "low") }) };

    const auto compiled = pluginMoves::compile (plan, { { "a", { squash() } } }, 1.0);

    ASSERT_EQ (compiled.edits.size(), 2u);
    EXPECT_EQ (compiled.edits, pluginMoves::editsOf (plan.moves[1], { squash() }, 1.0));
    PluginChange change;
    change.pluginId = "p1";
    change.preset = "Warm";
    change.parameters = { { 3, compiled.edits[0].after }, { 4, 0.5f } };
    EXPECT_EQ (compiled.changes, (std::map<juce::String, std::vector<PluginChange>> { { "a", { change } } }));
    EXPECT_EQ (compiled.presets, std::vector<PluginPresetEdit> ({ { "a", "p1", "Squash", "Warm" } }));
}

#include <mxo_core/planner/ChangeHistory.h>

#include <gtest/gtest.h>

#include <functional>

using namespace mxo;

namespace
{
using Edit = std::function<void (ChainSettings&)>;

ChainSettings with (const Edit& edit)
{
    ChainSettings s;
    edit (s);
    return s;
}

ChainSettings bellAt (float gainDb, float q = 1.0f)
{
    return with ([=] (ChainSettings& s) { s.bands[2] = { BandType::Bell, 1000.0f, gainDb, q, 12, false, -30.0f, Owner::Ai }; });
}

ParameterInfo parameterAt (int index, const char* id, float value)
{
    ParameterInfo p;
    p.index = index;
    p.id = id;
    p.value = value;
    return p;
}

HostedPluginState pluginWith (std::vector<ParameterInfo> parameters, const char* id = "plug")
{
    HostedPluginState plugin;
    plugin.id = id;
    plugin.name = "Squash";
    plugin.parameters = std::move (parameters);
    return plugin;
}

PluginEdit editOf (int index, const char* parameterId, int steps, float before, float after, const char* pluginId = "plug")
{
    return { "t1", pluginId, "Squash", index, steps, parameterId, parameterId, before, after, {}, {} };
}
} // namespace

TEST (UndoPlanning, NoPlanForAnUnknownOrUndoneChange)
{
    ChangeHistory history;
    ChangeRecord undone;
    undone.changeId = "chg_000000000001";
    undone.undone = true;
    history.add (undone);

    EXPECT_FALSE (history.planSettingsUndo ("chg_nothing", {}).has_value());
    EXPECT_FALSE (history.planPluginUndo ("chg_nothing", {}).has_value());
    EXPECT_FALSE (history.planSettingsUndo ("chg_000000000001", {}).has_value());
    EXPECT_FALSE (history.planPluginUndo ("chg_000000000001", {}).has_value());
}

TEST (UndoPlanning, ChainSectionsGoBackOnlyWhileTheyShowWhatTheChangeLeft)
{
    struct Case
    {
        const char* what;
        ChainSettings before, after, current;
        std::optional<ChainSettings> sent; // what goes to the track; none: nothing
        bool partial;
    };

    const auto userBand = [] (ChainSettings s) { s.bands[2].owner = Owner::User; return s; };
    const auto plus = [] (ChainSettings s, const Edit& edit) { edit (s); return s; };
    const auto compressorOn = with ([] (ChainSettings& s) { s.compressor.enabled = true; s.compressor.ratio = 4.0f; });

    const Case cases[] = {
        { "a bell's gain, untouched since: the whole band comes back, owner included", userBand (bellAt (0.0f)), bellAt (3.0f),
          plus (bellAt (3.0f), [] (ChainSettings& s) { s.trimDb = -2.0f; }),
          plus (userBand (bellAt (0.0f)), [] (ChainSettings& s) { s.trimDb = -2.0f; }), false },
        { "the user moved the gain since", bellAt (0.0f), bellAt (3.0f), bellAt (4.0f), std::nullopt, true },
        { "a bell whose Q alone moved since is left", bellAt (0.0f), bellAt (3.0f), bellAt (3.0f, 2.0f), std::nullopt, true },
        { "a shelf whose Q alone moved since goes back",
          with ([] (ChainSettings& s) { s.bands[4] = { BandType::LowShelf, 100.0f, 0.0f, 1.0f, 12, false, -30.0f, Owner::Ai }; }),
          with ([] (ChainSettings& s) { s.bands[4] = { BandType::LowShelf, 100.0f, 3.0f, 1.0f, 12, false, -30.0f, Owner::Ai }; }),
          with ([] (ChainSettings& s) { s.bands[4] = { BandType::LowShelf, 100.0f, 3.0f, 5.0f, 12, false, -30.0f, Owner::Ai }; }),
          with ([] (ChainSettings& s) { s.bands[4] = { BandType::LowShelf, 100.0f, 0.0f, 1.0f, 12, false, -30.0f, Owner::Ai }; }), false },
        { "a high-pass whose gain alone differs is the same band, so nothing is undone",
          with ([] (ChainSettings& s) { s.bands[0] = { BandType::HighPass, 80.0f, 0.0f, 1.0f, 24, false, -30.0f, Owner::Ai }; }),
          with ([] (ChainSettings& s) { s.bands[0] = { BandType::HighPass, 80.0f, 5.0f, 1.0f, 24, false, -30.0f, Owner::Ai }; }),
          ChainSettings {}, std::nullopt, false },
        { "a compressor switched on whose ratio the user changed since", ChainSettings {}, compressorOn,
          plus (compressorOn, [] (ChainSettings& s) { s.compressor.ratio = 6.0f; }), std::nullopt, true },
        { "a compressor off on both sides: the numbers behind it do not count",
          with ([] (ChainSettings& s) { s.compressor.ratio = 2.0f; }),
          with ([] (ChainSettings& s) { s.compressor.ratio = 8.0f; s.trimDb = 1.0f; }),
          with ([] (ChainSettings& s) { s.compressor.ratio = 5.0f; s.trimDb = 1.0f; }),
          with ([] (ChainSettings& s) { s.compressor.ratio = 5.0f; }), false },
    };

    for (const auto& c : cases)
    {
        ChangeHistory history;
        ChangeRecord record;
        record.before = { { "t1", c.before } };
        record.after = { { "t1", c.after } };
        const auto id = history.add (record);

        const auto undo = history.planSettingsUndo (id, { { "t1", c.current }, { "t2", ChainSettings {} } });
        ASSERT_TRUE (undo.has_value()) << c.what;
        EXPECT_EQ (undo->partial, c.partial) << c.what;
        if (c.sent)
        {
            ASSERT_EQ (undo->settings.size(), 1u) << c.what;
            EXPECT_EQ (undo->settings.at ("t1"), *c.sent) << c.what;
        }
        else
        {
            EXPECT_TRUE (undo->settings.empty()) << c.what;
        }
    }
}

TEST (UndoPlanning, AMissingTrackMakesTheUndoPartialAndTheOthersAreStillPlanned)
{
    ChangeHistory history;
    ChangeRecord record;
    record.before = { { "gone", bellAt (0.0f) }, { "t1", bellAt (0.0f) }, { "noAfter", bellAt (0.0f) } };
    record.after = { { "gone", bellAt (3.0f) }, { "t1", bellAt (3.0f) }, { "onlyAfter", bellAt (3.0f) } };
    const auto id = history.add (record);

    const auto undo = history.planSettingsUndo (id, { { "t1", bellAt (3.0f) }, { "noAfter", bellAt (3.0f) }, { "onlyAfter", bellAt (3.0f) } });
    ASSERT_TRUE (undo.has_value());
    EXPECT_TRUE (undo->partial);
    ASSERT_EQ (undo->settings.size(), 1u);
    EXPECT_EQ (undo->settings.at ("t1"), bellAt (0.0f));
}

TEST (UndoPlanning, HostedParametersGoBackOnlyWhileTheySitWhereTheChangePutThem)
{
    struct Case
    {
        const char* what;
        std::vector<PluginEdit> edits;
        std::vector<ParameterInfo> present; // the parameters as reported, in the order they arrived
        std::vector<PluginChange::Parameter> sent;
        bool partial;
    };

    const Case cases[] = {
        { "no steps: 0.005 away is unmoved", { editOf (0, "a", 0, 0.2f, 0.6f) }, { parameterAt (0, "a", 0.605f) }, { { 0, 0.2f } }, false },
        { "no steps: 0.02 away has moved", { editOf (0, "a", 1, 0.2f, 0.6f) }, { parameterAt (0, "a", 0.62f) }, {}, true },
        { "five steps: within an eighth", { editOf (0, "a", 5, 0.0f, 0.5f) }, { parameterAt (0, "a", 0.62f) }, { { 0, 0.0f } }, false },
        { "five steps: beyond it", { editOf (0, "a", 5, 0.0f, 0.5f) }, { parameterAt (0, "a", 0.63f) }, {}, true },
        { "continuous: a value that came back from the plug-in a float step off is unmoved",
          { editOf (0, "a", 2147483647, 0.25f, 0.6f) }, { parameterAt (0, "a", std::nextafter (0.6f, 1.0f) + 1.0e-6f) }, { { 0, 0.25f } }, false },
        { "continuous: a hand on the control has moved it", { editOf (0, "a", 2147483647, 0.25f, 0.6f) }, { parameterAt (0, "a", 0.605f) },
          {}, true },
        { "found by index, whatever the order the parameters arrived in",
          { editOf (7, "mix", 5, 0.0f, 0.5f), editOf (2, "drive", 5, 1.0f, 0.25f) },
          { parameterAt (2, "drive", 0.25f), parameterAt (7, "mix", 0.5f), parameterAt (0, "gain", 0.5f) }, { { 7, 0.0f }, { 2, 1.0f } }, false },
        { "a parameter at that position but with another index is not the one edited",
          { editOf (1, "mix", 5, 0.0f, 0.5f) }, { parameterAt (4, "other", 0.5f), parameterAt (6, "more", 0.5f) }, {}, true },
        { "a parameter not reported yet", { editOf (9, "mix", 5, 0.0f, 0.5f) }, { parameterAt (0, "gain", 0.5f) }, {}, true },
        { "a plug-in that is gone", { editOf (0, "a", 5, 0.0f, 0.5f, "other") }, { parameterAt (0, "a", 0.5f) }, {}, true },
    };

    for (const auto& c : cases)
    {
        ChangeHistory history;
        ChangeRecord record;
        record.pluginEdits = c.edits;
        const auto id = history.add (record);

        const auto undo = history.planPluginUndo (id, { { "t1", { pluginWith (c.present) } } });
        ASSERT_TRUE (undo.has_value()) << c.what;
        EXPECT_EQ (undo->partial, c.partial) << c.what;
        if (c.sent.empty())
        {
            EXPECT_TRUE (undo->changes.empty()) << c.what;
            continue;
        }
        ASSERT_EQ (undo->changes.at ("t1").size(), 1u) << c.what;
        EXPECT_EQ (undo->changes.at ("t1")[0], (PluginChange { "plug", c.sent, {}, {} })) << c.what;
    }
}

TEST (UndoPlanning, APresetLoadPutsThePluginBackAndCoversItsEdits)
{
    ChangeHistory history;
    ChangeRecord record;
    record.requestId = "apply_p4";
    record.pluginPresets = { { "t1", "plug", "Squash", "Warm" }, { "t1", "gone", "Lost", "Any" }, { "t9", "plug", "Squash", "Warm" } };
    record.pluginEdits = { editOf (0, "a", 5, 0.0f, 0.5f), editOf (3, "b", 5, 0.0f, 0.5f, "second") };
    const auto id = history.add (record);

    const auto undo = history.planPluginUndo (
        id, { { "t1", { pluginWith ({ parameterAt (0, "a", 0.9f) }), pluginWith ({ parameterAt (3, "b", 0.5f) }, "second") } } });
    ASSERT_TRUE (undo.has_value());
    EXPECT_TRUE (undo->partial); // the preset of the plug-in that is gone, and the track that is gone
    ASSERT_EQ (undo->changes.at ("t1").size(), 2u);
    EXPECT_EQ (undo->changes.at ("t1")[0], (PluginChange { "plug", {}, {}, "apply_p4" })); // its moved edit does not count
    EXPECT_EQ (undo->changes.at ("t1")[1], (PluginChange { "second", { { 3, 0.0f } }, {}, {} }));

    record.pluginPresets.resize (1);
    ChangeHistory clean;
    const auto cleanId = clean.add (record);
    EXPECT_FALSE (clean.planPluginUndo (cleanId, { { "t1", { pluginWith ({ parameterAt (0, "a", 0.9f) }),
                                                             pluginWith ({ parameterAt (3, "b", 0.5f) }, "second") } } })
                      ->partial);
}

#include <mxo_core/planner/ChangeHistory.h>
#include <mxo_core/support/Json.h>

#include <gtest/gtest.h>

using namespace mxo;

namespace
{
ChangeRecord recordOf (const juce::String& id, const juce::String& label = "Brighter vocals")
{
    ChangeRecord r;
    r.changeId = id;
    r.label = label;
    return r;
}

// A record with everything set, its plug-in positions floats that decimal text rounds badly.
ChangeRecord fullRecord()
{
    ChainSettings before, after;
    after.bands[2] = { BandType::Bell, 1234.5677f, 2.1f, 1.3f, 12, false, -30.0f, Owner::Ai };
    after.compressor.enabled = true;
    after.compressor.ratio = 3.3f;
    after.trimOwner = Owner::User;

    ChangeRecord r;
    r.changeId = "chg_0123456789ab";
    r.timeMs = 1798400000123;
    r.label = "Tame the vocal";
    r.trackNames = { { "t1", "Vocals" }, { "t2", "Bass" } };
    r.before = { { "t1", before }, { "t2", before } };
    r.after = { { "t1", after }, { "t2", before } };
    r.origin = ChangeOrigin::User;
    r.proposalId = "p3";
    r.requestId = "apply_p3";
    r.pluginEdits = { { "t1", "plug", "Squash", 7, 2147483647, "mix", "Mix", 0.1f, 0.70000005f, "10 %", "70 %" },
                      { "t1", "plug", "Squash", 2, 3, "mode", "Mode", 0.0f, 1.0f / 3.0f, "Off", "Low" } };
    r.pluginPresets = { { "t1", "plug", "Squash", "Warm" } };
    r.undone = true;
    return r;
}

juce::var throughText (const juce::var& value)
{
    return json::parse (juce::JSON::toString (value, true)).value_or (juce::var());
}
} // namespace

TEST (ChangeHistory, AddGivesAnIdentifierAndATimeAndKeepsTheNewest200)
{
    ChangeHistory history;
    const auto before = juce::Time::currentTimeMillis();
    const auto id = history.add ({});
    EXPECT_TRUE (id.startsWith ("chg_")) << id;
    EXPECT_EQ (id.length(), 16);
    EXPECT_TRUE (id.substring (4).containsOnly ("0123456789abcdef")) << id;
    EXPECT_EQ (history.getRecords()[0].changeId, id);
    EXPECT_GE (history.getRecords()[0].timeMs, before);
    EXPECT_LE (history.getRecords()[0].timeMs, juce::Time::currentTimeMillis());

    auto timed = recordOf ("chg_aaaaaaaaaaaa");
    timed.timeMs = 42;
    EXPECT_EQ (history.add (timed), "chg_aaaaaaaaaaaa");
    EXPECT_EQ (history.getRecords()[1].timeMs, 42);
    EXPECT_NE (history.add ({}), id);

    for (int i = 4; i <= 201; ++i)
        history.add (recordOf ({}, "change " + juce::String (i)));
    ASSERT_EQ (history.getRecords().size(), 200u);
    EXPECT_EQ (history.getRecords().front().changeId, "chg_aaaaaaaaaaaa"); // the first one went
    EXPECT_EQ (history.getRecords().back().label, "change 201");
}

TEST (ChangeHistory, UpdateAfterTouchesOnlyTheRecordsOfItsIdentifier)
{
    ChangeHistory history;
    history.add (recordOf ("chg_111111111111"));
    history.add (recordOf ("chg_222222222222"));
    ChainSettings reported;
    reported.trimDb = -3.0f;

    history.updateAfter ("chg_nothing", "t1", reported, 5);
    EXPECT_TRUE (history.getRecords()[0].after.empty());

    history.updateAfter ("chg_222222222222", "t9", reported, 77);
    EXPECT_TRUE (history.getRecords()[0].after.empty());
    EXPECT_EQ (history.getRecords()[1].after.at ("t9"), reported);
    EXPECT_EQ (history.getRecords()[1].timeMs, 77);
}

TEST (ChangeHistory, SavesInItsMemberOrderAndReadsBackExactly)
{
    ChangeHistory empty;
    EXPECT_EQ (juce::JSON::toString (empty.toVar(), true), R"({"version": 1, "records": []})");

    ChangeHistory history;
    history.add (fullRecord());
    auto vorta = recordOf ("chg_bbbbbbbbbbbb");
    vorta.timeMs = 1;
    history.add (vorta);

    const auto saved = history.toVar();
    juce::StringArray keys;
    for (const auto& member : saved["records"][0].getDynamicObject()->getProperties())
        keys.add (member.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "requestId,pluginEdits,pluginPresets,changeId,timeMs,label,trackNames,before,after,origin,"
                                          "proposalId,undone");
    keys.clear();
    for (const auto& member : saved["records"][0]["pluginEdits"][0].getDynamicObject()->getProperties())
        keys.add (member.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "trackId,pluginId,pluginName,index,steps,parameterId,name,before,after,beforeText,afterText");
    EXPECT_EQ (saved["records"][0]["origin"].toString(), "user");
    EXPECT_EQ (saved["records"][1]["origin"].toString(), "vorta");

    // As the Vorta keeps it: one line of text in its saved state.
    ChangeHistory restored;
    restored.restoreFrom (throughText (saved));
    EXPECT_EQ (restored.getRecords(), history.getRecords());
}

TEST (ChangeHistory, RestoringToleratesDamagedInput)
{
    const auto restored = [] (const juce::String& text)
    {
        ChangeHistory history;
        history.add (recordOf ("chg_cccccccccccc"));
        history.restoreFrom (json::parse (text).value_or (juce::var()));
        return history.getRecords();
    };

    EXPECT_TRUE (restored (R"({"version":2,"records":[{"changeId":"chg_1"}]})").empty());
    EXPECT_TRUE (restored (R"({"version":1})").empty());
    EXPECT_TRUE (restored (R"({"records":[{"changeId":"chg_1"}]})").empty()); // no version reads as 0
    EXPECT_TRUE (restored (R"([1,2])").empty());

    const auto records = restored (R"({"version":"1","records":[
        {"changeId":"chg_1","origin":"USER","timeMs":"17","undone":"true","label":5,
         "before":{"t1":"not settings","t2":{}},"trackNames":{"t1":"A","t1":"B"},
         "pluginEdits":[{"index":"3","before":0.25,"after":true},7],"pluginPresets":{"not":"an array"}},
        {"label":"no id"},
        {"changeId":"","label":"empty id"},
        {"changeId":2,"origin":"user"}]})");
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[0].changeId, "chg_1");
    EXPECT_EQ (records[0].origin, ChangeOrigin::Vorta);
    EXPECT_EQ (records[0].timeMs, 17);
    EXPECT_TRUE (records[0].undone);
    EXPECT_EQ (records[0].label, "5");
    EXPECT_TRUE (records[0].before.empty()); // neither reads as chain settings
    EXPECT_EQ (records[0].trackNames.at ("t1"), "B");
    ASSERT_EQ (records[0].pluginEdits.size(), 2u);
    EXPECT_EQ (records[0].pluginEdits[0].index, 3);
    EXPECT_EQ (records[0].pluginEdits[0].before, 0.25f);
    EXPECT_EQ (records[0].pluginEdits[0].after, 1.0f);
    EXPECT_EQ (records[0].pluginEdits[1], PluginEdit {});
    EXPECT_TRUE (records[0].pluginPresets.empty());
    EXPECT_EQ (records[1].changeId, "2");
    EXPECT_EQ (records[1].origin, ChangeOrigin::User);

    // No limit while restoring; the next add trims.
    juce::StringArray many;
    for (int i = 0; i < 250; ++i)
        many.add (R"({"changeId":"chg_)" + juce::String (i) + "\"}");
    ChangeHistory history;
    history.restoreFrom (*json::parse (R"({"version":1,"records":[)" + many.joinIntoString (",") + "]}"));
    EXPECT_EQ (history.getRecords().size(), 250u);
    history.add ({});
    EXPECT_EQ (history.getRecords().size(), 200u);
    EXPECT_EQ (history.getRecords().front().changeId, "chg_51");
}

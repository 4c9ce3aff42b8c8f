#include <mxo_core/planner/MixPlan.h>
#include <mxo_core/support/Json.h>

#include <gtest/gtest.h>

using namespace mxo;

namespace
{
juce::var jsonOf (const juce::String& text)
{
    auto parsed = json::parse (text);
    EXPECT_TRUE (parsed.has_value()) << text;
    return parsed.value_or (juce::var());
}

juce::String planWithMoves (const juce::String& moves)
{
    return R"({"intent":"i","explain":"e","confidence":0.5,"targets":["a"],"moves":[)" + moves + "]}";
}

constexpr const char* goodMove = R"({"track_id":"a","why":"w","source":"s","type":"eq.bell","settings":[]})";

MixPlan somePlan()
{
    MixPlan plan;
    plan.intent = "earlier";
    plan.targets.add ("x");
    return plan;
}
} // namespace

TEST (MixPlan, ReadsAPlanWithItsTargetsOnceAndEveryMoveField)
{
    const auto text = juce::String (R"({"intent":"Tame the vocal","explain":"Because","confidence":1,
        "targets":["a","b","a","A"],
        "moves":[{"track_id":"a","why":"w","source":"practice:vocal","type":"color.saturation",
                  "settings":[{"name":"drive_db","value":6},{"name":"mix_pct","value":40.5}],
                  "character":"tube","module":null,"plugin_id":17,"preset":"Warm","unknown":true},
                 {"track_id":"b","why":"w2","source":"s2","type":"plugin.set","settings":[],
                  "plugin_settings":[{"parameter_id":"cut","value":"12"},{"parameter_id":"mode","choice":"Fast","value":0.25}]}]})");

    MixPlan plan;
    ASSERT_EQ (MixPlan::parse (jsonOf (text), plan), "");
    EXPECT_EQ (plan.intent, "Tame the vocal");
    EXPECT_EQ (plan.explain, "Because");
    EXPECT_EQ (plan.confidence, 1.0);
    EXPECT_EQ (plan.targets, juce::StringArray ({ "a", "b", "A" }));
    ASSERT_EQ (plan.moves.size(), 2u);

    const auto& saturation = plan.moves[0];
    EXPECT_EQ (saturation.type, MoveType::ColorSaturation);
    EXPECT_EQ (saturation.settings, (std::map<juce::String, double> { { "drive_db", 6.0 }, { "mix_pct", 40.5 } }));
    EXPECT_EQ (saturation.character, SaturationCharacter::Tube);
    EXPECT_FALSE (saturation.module.has_value());
    EXPECT_EQ (saturation.pluginId, "17");
    EXPECT_EQ (saturation.preset, "Warm");
    EXPECT_EQ (saturation.source, "practice:vocal");
    EXPECT_TRUE (saturation.enabled);

    const auto& set = plan.moves[1];
    EXPECT_EQ (set.pluginId, "");
    ASSERT_EQ (set.pluginSettings.size(), 2u);
    EXPECT_EQ (set.pluginSettings[0], (Move::PluginSetting { "cut", std::nullopt, "" }));
    EXPECT_EQ (set.pluginSettings[1], (Move::PluginSetting { "mode", 0.25, "Fast" }));
}

TEST (MixPlan, AnEmptyPlanReads)
{
    MixPlan plan = somePlan();
    ASSERT_EQ (MixPlan::parse (jsonOf (R"({"intent":"","explain":"","confidence":0.25,"targets":[],"moves":[]})"), plan), "");
    EXPECT_TRUE (plan.targets.isEmpty());
    EXPECT_TRUE (plan.moves.empty());
    EXPECT_EQ (plan.confidence, 0.25);
}

TEST (MixPlan, ReportsEveryFaultInOrderAndLeavesThePlanUntouched)
{
    struct Case
    {
        juce::String json;
        juce::StringArray errors;
    };

    const Case cases[] = {
        { "[1]",
          { "propose_plan: expected an object", "propose_plan: 'intent' must be a string",
            "propose_plan: 'explain' must be a string", "propose_plan: 'confidence' must be a finite number",
            "propose_plan: 'targets' must be an array", "propose_plan: 'moves' must be an array" } },
        { R"({"intent":1,"explain":null,"confidence":"0.5","targets":["a",2,null],"moves":{}})",
          { "propose_plan: 'intent' must be a string", "propose_plan: 'explain' must be a string",
            "propose_plan: 'confidence' must be a finite number", "propose_plan: every target must be a track_id string",
            "propose_plan: every target must be a track_id string", "propose_plan: 'moves' must be an array" } },
        { R"({"intent":"i","explain":"e","confidence":true,"targets":[],"moves":[]})",
          { "propose_plan: 'confidence' must be a finite number" } },
        { planWithMoves (R"(3)"),
          { "propose_plan: moves[0]: expected an object", "propose_plan: moves[0]: 'track_id' must be a string",
            "propose_plan: moves[0]: 'why' must be a string", "propose_plan: moves[0]: 'source' must be a string",
            "propose_plan: moves[0]: 'type' must be a string", "propose_plan: moves[0]: 'settings' must be an array" } },
        { planWithMoves (R"({"track_id":"a","why":"w","source":"s","type":"module.off"})"),
          { "propose_plan: moves[0]: 'settings' must be an array" } },
        { planWithMoves (R"({"track_id":"a","why":"w","source":"s","type":"EQ.BELL","settings":[]})"),
          { "propose_plan: moves[0]: unknown move type 'EQ.BELL'" } },
        { planWithMoves (R"({"track_id":"a","why":"w","source":"s","type":"eq.bell","settings":[
                             {"name":"gain_db","value":1},{"name":"gain_db","value":2},{"name":"gain","value":1},
                             {"name":"q","value":"1"},{"name":"q","value":1},{"value":1},"x",
                             {"name":"freq_hz","value":true},{"name":"freq_hz","value":1e999}]})"),
          { "propose_plan: moves[0]: moves[0].settings[1]: sets 'gain_db' more than once",
            "propose_plan: moves[0]: moves[0].settings[2]: unknown setting 'gain'",
            "propose_plan: moves[0]: moves[0].settings[3]: 'value' must be a finite number",
            "propose_plan: moves[0]: moves[0].settings[5]: 'name' must be a string",
            "propose_plan: moves[0]: moves[0].settings[6]: expected an object",
            "propose_plan: moves[0]: moves[0].settings[6]: 'name' must be a string",
            "propose_plan: moves[0]: moves[0].settings[6]: 'value' must be a finite number",
            "propose_plan: moves[0]: moves[0].settings[7]: 'value' must be a finite number",
            "propose_plan: moves[0]: moves[0].settings[8]: 'value' must be a finite number" } },
        { planWithMoves (R"({"track_id":"a","why":"w","source":"s","type":"color.saturation","settings":[],
                             "character":3,"module":"Reverb"})"),
          { "propose_plan: moves[0]: 'character' must be a string or null", "propose_plan: moves[0]: unknown module 'Reverb'" } },
        { planWithMoves (R"({"track_id":"a","why":"w","source":"s","type":"color.saturation","settings":[],
                             "character":"warm","module":[]})"),
          { "propose_plan: moves[0]: unknown character 'warm'", "propose_plan: moves[0]: 'module' must be a string or null" } },
        { planWithMoves (R"({"track_id":"a","why":"w","source":"s","type":"plugin.set","settings":[],
                             "plugin_settings":[{"value":1},{"parameter_id":""},{"parameter_id":"ok"}]})"),
          { "propose_plan: moves[0]: every plugin setting needs a parameter_id",
            "propose_plan: moves[0]: every plugin setting needs a parameter_id" } },
        { planWithMoves (juce::String (goodMove) + R"(,{"track_id":"a","source":"s","type":"eq.bell","settings":[]},)" + goodMove
                         + R"(,{"track_id":2,"why":"w","source":"s","type":"eq.bell","settings":[]})"),
          { "propose_plan: moves[1]: 'why' must be a string", "propose_plan: moves[3]: 'track_id' must be a string" } },
    };

    for (const auto& c : cases)
    {
        auto plan = somePlan();
        const auto before = plan;
        EXPECT_EQ (MixPlan::parse (jsonOf (c.json), plan), c.errors.joinIntoString ("\n")) << c.json;
        EXPECT_EQ (plan, before) << c.json;
    }
}

TEST (MixPlan, AValueThatFailedLeavesItsNameFreeForALaterSetting)
{
    MixPlan plan;
    const auto text = planWithMoves (R"({"track_id":"a","why":"w","source":"s","type":"eq.bell",
                                         "settings":[{"name":"q","value":null},{"name":"q","value":2}]})");
    EXPECT_EQ (MixPlan::parse (jsonOf (text), plan), "propose_plan: moves[0]: moves[0].settings[0]: 'value' must be a finite number");

    // Alone, the second setting reads.
    const auto valid = planWithMoves (R"({"track_id":"a","why":"w","source":"s","type":"eq.bell","settings":[{"name":"q","value":2}]})");
    ASSERT_EQ (MixPlan::parse (jsonOf (valid), plan), "");
    EXPECT_EQ (plan.moves[0].settings.at ("q"), 2.0);
}

TEST (MixPlan, WritesItsKeysInTheirFixedOrder)
{
    MixPlan plan;
    plan.intent = "i";
    plan.targets.add ("a");
    Move move;
    move.trackId = "a";
    move.type = MoveType::PluginSet;
    move.settings = { { "q", 1.0 }, { "freq_hz", 100.0 } };
    move.pluginSettings = { { "p", std::nullopt, "" }, { "r", 0.5, "On" } };
    move.enabled = false;
    plan.moves.push_back (move);

    EXPECT_EQ (juce::JSON::toString (plan.toVar(), true),
               R"({"intent": "i", "targets": ["a"], "moves": [{"track_id": "a", "plugin_id": null, "plugin_settings": )"
               R"([{"parameter_id": "p", "value": null, "choice": null}, {"parameter_id": "r", "value": 0.5, "choice": "On"}], )"
               R"("preset": null, "type": "plugin.set", "settings": [{"name": "freq_hz", "value": 100.0}, {"name": "q", "value": 1.0}], )"
               R"("character": null, "module": null, "why": "", "source": "", "enabled": false}], "confidence": 0.0, "explain": ""})");
}

TEST (MixPlan, EveryWrittenPlanReadsBackAsItWas)
{
    juce::Random random (20261227);
    const auto& names = allMoveSettingNames();
    ASSERT_EQ (names.size(), 23);

    auto someText = [&random] (bool mayBeEmpty)
    {
        const juce::String pieces[] = { "Vocal", juce::String::fromUTF8 ("\xc3\x9c-bass"), "kick \"in\"", "2.5 kHz", "a\nb",
                                        juce::String::fromUTF8 ("\xc3\xa9") };
        return mayBeEmpty && random.nextBool() ? juce::String() : pieces[random.nextInt (6)] + juce::String (random.nextInt (100));
    };

    for (int round = 0; round < 200; ++round)
    {
        MixPlan plan;
        plan.intent = someText (true);
        plan.explain = someText (true);
        // Numbers in quarters: JUCE writes doubles of six digits and more with 15 significant digits only.
        auto someNumber = [&random] { return (random.nextInt (16000) - 8000) / 4.0; };
        plan.confidence = someNumber() / 1000.0;
        for (int i = random.nextInt (4); --i >= 0;)
            plan.targets.addIfNotAlreadyThere (someText (false));

        for (int i = random.nextInt (6); --i >= 0;)
        {
            Move move;
            move.trackId = someText (true);
            move.type = static_cast<MoveType> (random.nextInt (numMoveTypes));
            for (int s = random.nextInt (5); --s >= 0;)
                move.settings[names[random.nextInt (names.size())]] = someNumber();
            if (random.nextBool())
                move.character = static_cast<SaturationCharacter> (random.nextInt (3));
            if (random.nextBool())
                move.module = static_cast<ModuleKind> (random.nextInt (5));
            move.pluginId = someText (true);
            move.preset = someText (true);
            for (int s = random.nextInt (3); --s >= 0;)
                move.pluginSettings.push_back ({ someText (false),
                                                 random.nextBool() ? std::optional<double> (someNumber()) : std::nullopt,
                                                 someText (true) });
            move.why = someText (true);
            move.source = someText (true);
            move.enabled = random.nextBool();
            plan.moves.push_back (move);
        }

        // Through the text, as a saved chat carries it.
        MixPlan read;
        const auto text = juce::JSON::toString (plan.toVar(), true);
        ASSERT_EQ (MixPlan::parse (jsonOf (text), read), "") << text;

        for (auto& move : plan.moves)
            move.enabled = true;
        EXPECT_EQ (read, plan) << text;
    }
}

TEST (MixPlan, MoveKindsAndModulesHaveTheirWireNames)
{
    for (int i = 0; i < numMoveTypes; ++i)
        EXPECT_EQ (moveTypeFromString (toString (static_cast<MoveType> (i))), static_cast<MoveType> (i));
    EXPECT_EQ (toString (MoveType::EqDynamicBell), "eq.dynamic_bell");
    EXPECT_EQ (toString (MoveType::PluginPreset), "plugin.preset");
    EXPECT_EQ (toString (ModuleKind::Width), "width");
    EXPECT_FALSE (moduleKindFromString ("Width").has_value());
}

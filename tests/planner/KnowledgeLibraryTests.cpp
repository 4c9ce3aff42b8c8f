#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/support/Json.h>

#include <gtest/gtest.h>

using namespace mxo;

namespace
{
using Documents = std::vector<std::pair<juce::String, juce::String>>;

const juce::String roles = R"({"roles":[{"id":"kick","display":"Kick","family":"drums","aliases":["kick","  Kick In  "]},
                                       {"id":"snare","family":"drums","aliases":["snare"]},
                                       {"id":"bass_di","family":"bass","aliases":["bass"]},
                                       {"id":"synth_bass","family":"bass","aliases":["synth bass"]},
                                       {"id":"bass_amp","family":"bass"}]})";
const juce::String goals = R"({"goals":[{"id":"clean_up"},{"id":"warm"},{"id":"glue"},{"id":"punch"},{"id":"sit_back"}]})";
const juce::String genres = R"({"genres":[{"id":"trap"},{"id":"rock"}]})";

juce::String entry (const char* id, const char* instrument, const char* goalsList, const char* extra = "")
{
    return juce::String (R"({"id":")") + id + R"(","instrument":")" + instrument + R"(","goals":)" + goalsList
           + R"(,"genres":["*"],"move":{"type":"eq.bell","freq_hz_range":[100,200],"default_freq_hz":150},"condition":{"kind":"user_request"},)"
             R"("rationale":"r","review":{"status":"draft"})"
           + extra + "}";
}

juce::String mapWith (const char* parameters, const char* extra = "")
{
    return juce::String (R"({"id":"maker.eq","plugin":{"names":["Neat EQ"],"makers":["Maker"]},"kind":"effect","summary":"s","notes":["n"],)")
           + extra + R"("parameters":)" + parameters + "}";
}

Documents basics (Documents more = {})
{
    Documents documents { { "roles.json", roles }, { "goals.json", goals }, { "genres.json", genres } };
    documents.insert (documents.end(), more.begin(), more.end());
    return documents;
}

KnowledgeLibrary loaded (const Documents& documents)
{
    KnowledgeLibrary library;
    const auto result = KnowledgeLibrary::load (documents, library);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return library;
}
} // namespace

TEST (KnowledgeLibrary, EveryFaultStopsTheLoadWithItsMessageAndLeavesTheLibraryAsItWas)
{
    struct Case
    {
        Documents documents;
        juce::String message;
    };

    const Case cases[] = {
        { {}, "Library is missing roles.json or goals.json" },
        { { { "roles.json", roles }, { "genres.json", genres } }, "Library is missing roles.json or goals.json" },
        { basics ({ { "kick.box.json", "[1]" } }), "Library kick.box.json: not a JSON object" },
        { basics ({ { "kick.box.json", "{" } }), "Library kick.box.json: not a JSON object" },
        { basics ({ { "a.map.json", R"({"id":"x","plugin":{"names":[]},"parameters":[]})" } }),
          "Library a.map.json: map is missing its id or plugin names" },
        { basics ({ { "a.map.json", R"({"plugin":{"names":["A"]},"parameters":[]})" } }), "Library a.map.json: map is missing its id or plugin names" },
        { basics ({ { "a.map.json", R"({"id":"maker.eq","plugin":{"names":["A"]}})" } }), "Library a.map.json: maker.eq has no parameters" },
        { basics ({ { "a.map.json", mapWith (R"([{"name":"Mix","role":"Mix"}])") } }), "Library a.map.json: maker.eq: unknown role 'Mix'" },
        { basics ({ { "a.map.json", mapWith (R"([{"name":"Mix","id":"7","role":"mix"}])") } }),
          "Library a.map.json: maker.eq: a parameter needs exactly one of name or id" },
        { basics ({ { "a.map.json", mapWith (R"([{"role":"mix"}])") } }), "Library a.map.json: maker.eq: a parameter needs exactly one of name or id" },
        { basics ({ { "a.map.json", mapWith (R"([{"id":"x{i}","role":"mix","bands":[0,4]}])") } }),
          "Library a.map.json: maker.eq: bands must run upwards from 1" },
        { basics ({ { "a.map.json", mapWith (R"([{"id":"x{i}","role":"mix","bands":[3,2]}])") } }),
          "Library a.map.json: maker.eq: bands must run upwards from 1" },
        { { { "roles.json", R"({"roles":{}})" } }, "Library roles.json: missing 'roles'" },
        { { { "roles.json", R"({"roles":[{"id":"kick"},{"display":"No id"}]})" } }, "Library roles.json: a role has no id" },
        { { { "roles.json", roles }, { "goals.json", R"({"goal":[]})" } }, "Library goals.json: missing list" },
        { basics ({ { "genres.json", R"({"genres":null})" } }), "Library genres.json: missing list" },
        { basics ({ { "kick.box.json", entry ("kick.box", "kick", "[]") } }), "Library kick.box.json: entry is missing id, instrument, goals or move" },
        { basics ({ { "kick.box.json", R"({"id":"kick.box","instrument":"kick","goals":["punch"],"move":"eq.bell"})" } }),
          "Library kick.box.json: entry is missing id, instrument, goals or move" },
        { basics ({ { "kick.box.json", R"({"id":"kick.box","instrument":"kick","goals":["punch"],"move":{"type":"eq.notch"}})" } }),
          "Library kick.box.json: unknown move type eq.notch" },
        { basics ({ { "whatever.json", entry ("x", "cowbell", R"(["punch"])") } }), "Library x.json: unknown instrument cowbell" },
    };

    for (const auto& c : cases)
    {
        auto library = loaded (basics());
        const auto result = KnowledgeLibrary::load (c.documents, library);
        EXPECT_EQ (result.getErrorMessage(), c.message);
        EXPECT_EQ (library.roles.size(), 5u) << c.message; // untouched
        EXPECT_EQ (library.genres.size(), 2) << c.message;
    }
}

TEST (KnowledgeLibrary, ReadsEveryKindOfDocument)
{
    const auto library = loaded (basics ({
        { "snare.b.json", entry ("snare.b", "snare", R"(["punch"])", R"(,"version":3,"genres":[],"conflicts":["kick.a"])") },
        { "kick.a.json", entry ("kick.a", "kick", R"(["punch","warm"])") },
        { "a.map.json", mapWith (R"([{"id":"100{i}","role":"eq.band_on","bands":[1,8]},
                                     {"name":"Crossover {n}","role":"dyn.crossover","bands":[1,3],"useful_range":[100,5000],"unit":"Hz"},
                                     {"name":"One","role":"mix","bands":[2]},
                                     {"name":"Three","role":"mix","bands":[1,2,3],"off_limits":true,"note":"leave it"}])",
                                 R"("version":2,)") },
        { "b.map.json", mapWith ("[]") },
    }));

    ASSERT_EQ (library.roles.size(), 5u);
    EXPECT_EQ (library.roles[0].aliases, juce::StringArray ({ "kick", "kick in" }));
    EXPECT_EQ (library.goals, juce::StringArray ({ "clean_up", "warm", "glue", "punch", "sit_back" }));
    EXPECT_EQ (library.genres, juce::StringArray ({ "trap", "rock" }));

    ASSERT_EQ (library.entries.size(), 2u);
    EXPECT_EQ (library.entries[0].id, "kick.a"); // sorted by id
    EXPECT_EQ (library.entries[0].version, 1);
    EXPECT_EQ (library.entries[1].version, 3);
    EXPECT_TRUE (library.entries[1].genres.isEmpty());
    EXPECT_EQ (library.entries[1].conflicts, juce::StringArray ("kick.a"));
    EXPECT_EQ (library.entries[0].reviewStatus, "draft");

    ASSERT_EQ (library.maps.size(), 2u);
    const auto& map = library.maps[0];
    EXPECT_EQ (map.version, 2);
    EXPECT_FALSE (map.instrument);
    EXPECT_TRUE (library.maps[1].parameters.empty());
    ASSERT_EQ (map.parameters.size(), 8u + 3u + 1u + 1u);
    for (int band = 1; band <= 8; ++band)
    {
        EXPECT_EQ (map.parameters[(size_t) band - 1].id, "100" + juce::String (band - 1));
        EXPECT_EQ (map.parameters[(size_t) band - 1].band, band);
    }
    EXPECT_EQ (map.parameters[8].name, "Crossover 1");
    EXPECT_EQ (map.parameters[10].name, "Crossover 3");
    EXPECT_EQ (map.parameters[10].usefulRange, std::make_pair (100.0, 5000.0));
    EXPECT_EQ (map.parameters[11].name, "One"); // "bands" of one value: one plain parameter
    EXPECT_EQ (map.parameters[11].band, 0);
    EXPECT_EQ (map.parameters[12].name, "Three");
    EXPECT_TRUE (map.parameters[12].offLimits);
    EXPECT_EQ (pluginMapRoles().size(), 90);
}

TEST (KnowledgeLibrary, AMapFindsItsPluginAndParameters)
{
    auto library = loaded (basics ({ { "a.map.json", mapWith (R"([{"id":"1000","role":"eq.band_on"},{"name":" Gain ","role":"level.output"}])") },
                                     { "b.map.json", R"({"id":"any.eq","plugin":{"names":["Other EQ"]},"parameters":[]})" } }));
    const auto& map = library.maps[0];
    EXPECT_TRUE (map.matches ("  neat eq ", " maker  "));
    EXPECT_FALSE (map.matches ("Neat EQ", "Someone else"));
    EXPECT_FALSE (map.matches ("Neat EQ 2", "Maker"));
    EXPECT_TRUE (library.maps[1].matches ("other eq", "whoever")); // no makers: any maker

    ParameterInfo byId;
    byId.id = "1000";
    byId.name = "Whatever";
    ParameterInfo sameNameOtherId;
    sameNameOtherId.id = "2000";
    sameNameOtherId.name = "1000";
    ParameterInfo byName;
    byName.id = "17";
    byName.name = "GAIN";
    EXPECT_EQ (map.find (byId), &map.parameters[0]);
    EXPECT_EQ (map.find (sameNameOtherId), nullptr); // an id never falls back to names
    EXPECT_EQ (map.find (byName), &map.parameters[1]);
}

TEST (KnowledgeLibrary, LookupRanksAdjustsAndFallsBackToRelatedRoles)
{
    const auto library = loaded (basics ({
        { "kick.b.json", entry ("kick.b", "kick", R"(["sit_back"])") },
        { "kick.a.json", entry ("kick.a", "kick", R"(["clean_up"])") },
        { "kick.c.json", entry ("kick.c", "kick", R"(["warm"])", R"(,"condition":{"kind":"always_in_mix"})") },
        { "kick.d.json", entry ("kick.d", "kick", R"(["warm"])") },
        { "kick.e.json", entry ("kick.e", "kick", R"(["clean_up"])", R"(,"genres":["rock"])") },
        { "kick.f.json", R"({"id":"kick.f","instrument":"kick","goals":["clean_up"],"genres":["*"],
                             "move":{"type":"dyn.compressor","settings":{"ratio":{"range":[2,4],"default":3},"knee_db":{"range":[0,6],"default":3}}},
                             "genre_modifiers":{"trap":{"note":"Harder.","settings":{"ratio":{"range":[4,8],"default":6}},"default_freq_hz":40},
                                                "unspecified":{"settings":"not an object"}},
                             "condition":{"kind":"user_request"}})" },
        { "bass_di.a.json", entry ("bass_di.a", "bass_di", R"(["warm"])") },
        { "synth_bass.a.json", entry ("synth_bass.a", "synth_bass", R"(["punch"])", R"(,"condition":{"kind":"always_in_mix"})") },
        { "synth_bass.b.json", entry ("synth_bass.b", "synth_bass", R"(["glue"])") },
    }));

    const auto idsOf = [] (const std::vector<KnowledgeLibrary::Match>& matches)
    {
        juce::StringArray ids;
        for (const auto& m : matches)
            ids.add (m.entry->id + "=" + juce::String (juce::roundToInt (m.score * 100.0)) + (m.fromRelatedRole ? "r" : ""));
        return ids.joinIntoString (" ");
    };

    EXPECT_EQ (idsOf (library.lookup ("kick", "", "unspecified", 10)), "kick.a=100 kick.b=100 kick.c=100 kick.d=100 kick.e=100 kick.f=100");
    EXPECT_EQ (idsOf (library.lookup ("kick", "clean_up", "trap", 10)), "kick.a=100 kick.f=100 kick.b=50 kick.c=25");
    EXPECT_EQ (idsOf (library.lookup ("kick", "clean_up", "rock", 2)), "kick.a=100 kick.e=100");
    EXPECT_EQ (idsOf (library.lookup ("kick", "clean_up", "rock", 0)), "");
    EXPECT_EQ (idsOf (library.lookup ("bass_amp", "warm", "unspecified", 10)), "bass_di.a=80r synth_bass.b=40r synth_bass.a=20r");
    EXPECT_EQ (idsOf (library.lookup ("cowbell", "", "unspecified", 10)), "");

    // The trap modifiers: the note, one setting replaced whole and the others kept, a move key set.
    const auto trap = library.lookup ("kick", "clean_up", "trap", 10)[1];
    EXPECT_EQ (trap.genreNote, "Harder.");
    EXPECT_EQ (juce::JSON::toString (trap.move, true),
               R"({"type": "dyn.compressor", "settings": {"ratio": {"range": [4, 8], "default": 6}, "knee_db": {"range": [0, 6], "default": 3}}, "default_freq_hz": 40})");
    // Without a genre the "unspecified" modifier applies: a "settings" that is no object replaces the move's.
    const auto plain = library.lookup ("kick", "clean_up", "", 10);
    const auto f = std::find_if (plain.begin(), plain.end(), [] (const auto& m) { return m.entry->id == "kick.f"; });
    ASSERT_NE (f, plain.end());
    EXPECT_EQ (f->move["settings"].toString(), "not an object");
    // The library's own move is untouched.
    EXPECT_EQ (f->entry->move["settings"]["ratio"]["default"].toString(), "3");
    EXPECT_EQ (trap.entry->move["default_freq_hz"].toString(), "");

    EXPECT_EQ (juce::JSON::toString (KnowledgeLibrary::matchToVar (trap), true),
               R"({"id": "kick.f", "instrument": "kick", "goals": ["clean_up"], "move": )" + juce::JSON::toString (trap.move, true)
                   + R"(, "condition": {"kind": "user_request"}, "conflicts": [], "rationale": "", "genre_note": "Harder.", )"
                     R"("from_related_role": false, "review_status": ""})");

    EXPECT_EQ (KnowledgeLibrary::goalAffinity ("sit_back", "tame"), 0.5);
    EXPECT_EQ (KnowledgeLibrary::goalAffinity ("tame", "sit_back"), 0.5);
    EXPECT_EQ (KnowledgeLibrary::goalAffinity ("warm", "punch"), 0.0);
}

TEST (KnowledgeLibrary, TheDocumentsOfTheResourceSetLoad)
{
    Documents documents;
    for (const auto* name : { "roles.json", "goals.json", "genres.json" })
        documents.emplace_back (name, juce::File (MXO_LIBRARY_DIR).getChildFile (name).loadFileAsString());

    const auto library = loaded (documents);
    EXPECT_EQ (library.roles.size(), 40u);
    EXPECT_EQ (library.goals.size(), 12);
    EXPECT_EQ (library.genres.size(), 10);
    EXPECT_EQ (library.roles[10].id, "bass_di");
    EXPECT_EQ (library.roles[10].aliases[0], "bass");
}

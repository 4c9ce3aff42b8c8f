#include <mxo_core/planner/KnowledgeLibrary.h>
#include <mxo_core/support/Json.h>
#include <mxo_dsp/VarNumbers.h>

#include <LibraryDocuments.h>
#include <MxoLibraryData.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace mxo;

namespace
{

const KnowledgeLibrary& library()
{
    static const auto loaded = []
    {
        KnowledgeLibrary l;
        const auto result = KnowledgeLibrary::load (libraryDocuments(), l);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        return l;
    }();
    return loaded;
}

juce::var documentNamed (const juce::String& name)
{
    for (const auto& [file, text] : libraryDocuments())
        if (file == name)
            return json::parse (text).value_or (juce::var());
    ADD_FAILURE() << name;
    return {};
}

const LibraryEntry& entry (const juce::String& id)
{
    for (const auto& e : library().entries)
        if (e.id == id)
            return e;
    ADD_FAILURE() << id;
    return library().entries.front();
}

juce::String text (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

const char* const mapOrder[] = { "AUBandpass",  "AUDelay",        "AUDistortion", "AUDynamicsProcessor", "AUHighShelfFilter",
                                 "AUHipass",    "AULowShelfFilter", "AULowpass",  "AUMatrixReverb",      "AUMultibandCompressor",
                                 "AUNBandEQ",   "AUParametricEQ", "AUPeakLimiter", "AUSampler",          "DLSMusicDevice",
                                 "CHOWTapeModel", "Dexed",        "OB-Xd",        "DragonflyHallReverb", "SurgeXT",
                                 "TDRNova" };
} // namespace

TEST (LibraryContent, TheWholeSetLoadsThroughTheResourceWalkInItsOrder)
{
    ASSERT_EQ (MxoLibraryData::namedResourceListSize, 105);
    EXPECT_STREQ (MxoLibraryData::namedResourceList[0], "roles_json");
    EXPECT_STREQ (MxoLibraryData::namedResourceList[3], "_808_clip_json");

    const auto documents = libraryDocuments();
    ASSERT_EQ (documents.size(), 105u);
    EXPECT_EQ (documents[0].first, "roles.json");
    EXPECT_EQ (documents[1].first, "goals.json");
    EXPECT_EQ (documents[2].first, "genres.json");
    for (size_t i = 4; i < 84; ++i)
        EXPECT_LT (documents[i - 1].first.compare (documents[i].first), 0) << "entries by file name";
    for (size_t i = 0; i < 21; ++i)
        EXPECT_EQ (documents[84 + i].first, juce::String (mapOrder[i]) + ".map.json");
    EXPECT_STREQ (MxoLibraryData::namedResourceList[84 + 17], "OBXd_map_json");

    EXPECT_EQ (library().roles.size(), 40u);
    EXPECT_EQ (library().goals.size(), 12);
    EXPECT_EQ (library().genres.size(), 10);
    EXPECT_EQ (library().entries.size(), 81u);
    EXPECT_EQ (library().maps.size(), 21u);
}

TEST (LibraryContent, TheEntriesKeepTheirSpreadsAndTheGivenOnesTheirValues)
{
    std::map<juce::String, int> types, conditions;
    std::set<juce::String> modifierGenres;
    int modified = 0;
    std::set<juce::String> conflicting;
    for (const auto& e : library().entries)
    {
        ++types[e.move["type"].toString()];
        const auto kind = e.condition["kind"].toString();
        ++conditions[kind];
        if (kind == "peak_in_range")
        {
            EXPECT_EQ (e.condition["min_prominence_db"].toString(), "3") << e.id;
        }
        EXPECT_TRUE (e.condition["description"].toString().isNotEmpty()) << e.id;
        EXPECT_EQ (e.version, 1) << e.id;
        EXPECT_EQ (e.reviewStatus, "draft") << e.id;
        EXPECT_TRUE (e.rationale.isNotEmpty()) << e.id;
        EXPECT_EQ (e.genres, e.id == "electric_guitar.lpf" ? juce::StringArray ({ "rock", "metal" }) : juce::StringArray ("*")) << e.id;
        for (const auto& goal : e.goals)
            EXPECT_TRUE (library().goals.contains (goal)) << e.id << " " << goal;
        if (auto* modifiers = e.genreModifiers.getDynamicObject())
        {
            ++modified;
            for (const auto& m : modifiers->getProperties())
                modifierGenres.insert (m.name.toString());
        }
        for (const auto& other : e.conflicts)
        {
            EXPECT_TRUE (entry (other).conflicts.contains (e.id)) << e.id << " names " << other;
            conflicting.insert (e.id);
        }
    }

    EXPECT_EQ (types, (std::map<juce::String, int> { { "eq.bell", 30 }, { "eq.highpass", 17 }, { "dyn.compressor", 8 }, { "space.reverb", 6 },
                                                    { "stereo.width", 5 }, { "dyn.transient", 5 }, { "color.saturation", 4 },
                                                    { "eq.dynamic_bell", 3 }, { "eq.high_shelf", 2 }, { "eq.lowpass", 1 } }));
    EXPECT_EQ (conditions, (std::map<juce::String, int> { { "user_request", 25 }, { "always_in_mix", 23 }, { "peak_in_range", 21 },
                                                         { "band_deficit", 12 } }));
    EXPECT_EQ (modified, 12);
    EXPECT_EQ (modifierGenres, (std::set<juce::String> { "metal", "trap", "acoustic_folk", "hip_hop", "lo_fi", "edm", "house" }));
    EXPECT_EQ (conflicting, (std::set<juce::String> { "electric_guitar.mud", "electric_guitar.body", "hi_hat.harsh", "hi_hat.dyn_harsh",
                                                     "lead_vocal.presence", "lead_vocal.harsh", "overheads.soften", "overheads.punch" }));

    struct Given
    {
        const char* id;
        const char* goals;
        const char* move;
        const char* conditionKind;
    };
    const Given given[] = {
        { "kick.box", "clean_up,punch",
          R"({"type": "eq.bell", "freq_hz_range": [250, 500], "default_freq_hz": 350, "default_gain_db": -3, "max_gain_db": 5, "q_range": [1.5, 4]})",
          "peak_in_range" },
        { "808.hpf", "clean_up", R"({"type": "eq.highpass", "freq_hz_range": [25, 40], "default_freq_hz": 30, "slope_db_oct": 24})", "always_in_mix" },
        { "808.knock", "come_forward,punch",
          R"({"type": "eq.bell", "freq_hz_range": [600, 1500], "default_freq_hz": 1000, "default_gain_db": 2, "max_gain_db": 3, "q_range": [0.7, 1.5]})",
          "band_deficit" },
        { "electric_guitar.lpf", "clean_up,sit_back",
          R"({"type": "eq.lowpass", "freq_hz_range": [10000, 14000], "default_freq_hz": 12000, "slope_db_oct": 12})", "always_in_mix" },
        { "bass_di.tube", "warm,come_forward",
          R"({"type": "color.saturation", "character": "tube", "settings": {"drive_db": {"range": [2, 8], "default": 4}, "tone_pct": {"range": [-20, 20], "default": 0}, "mix_pct": {"range": [30, 100], "default": 60}}})",
          "user_request" },
        { "acoustic_guitar.compress", "tame,come_forward",
          R"({"type": "dyn.compressor", "settings": {"threshold_db": {"range": [-30, -12], "default": -20}, "ratio": {"range": [2, 4], "default": 2.5}, "attack_ms": {"range": [10, 30], "default": 15}, "release_ms": {"range": [50, 200], "default": 100}, "knee_db": {"range": [3, 9], "default": 6}, "makeup_db": {"range": [0, 4], "default": 2}, "mix_pct": {"range": [100, 100], "default": 100}}})",
          "user_request" },
        { "lead_vocal.de_ess", "de_harsh,tame",
          R"({"type": "eq.dynamic_bell", "freq_hz_range": [5000, 9000], "default_freq_hz": 6500, "default_gain_db": -3, "max_gain_db": 6, "q_range": [2, 6], "threshold_db_range": [-40, -15], "default_threshold_db": -28})",
          "peak_in_range" },
    };
    for (const auto& g : given)
    {
        const auto& e = entry (g.id);
        EXPECT_EQ (e.goals.joinIntoString (","), g.goals) << g.id;
        EXPECT_EQ (text (e.move), g.move) << g.id;
        EXPECT_EQ (e.condition["kind"].toString(), g.conditionKind) << g.id;
    }
    EXPECT_EQ (entry ("808.knock").condition["threshold_db"].toString(), "3");
}

TEST (LibraryContent, EveryMapHasItsHeaderAndItsParameterCounts)
{
    struct Counts
    {
        const char* id;
        int objects, expanded, offLimits, units;
        bool instrument;
    };
    const Counts counts[] = {
        { "apple.aubandpass", 2, 2, 0, 0, false },          { "apple.audelay", 4, 4, 0, 0, false },
        { "apple.audistortion", 7, 7, 0, 0, false },        { "apple.audynamicsprocessor", 7, 7, 0, 0, false },
        { "apple.auhighshelffilter", 2, 2, 0, 0, false },   { "apple.auhipass", 2, 2, 0, 0, false },
        { "apple.aulowshelffilter", 2, 2, 0, 0, false },    { "apple.aulowpass", 2, 2, 0, 0, false },
        { "apple.aumatrixreverb", 14, 14, 0, 0, false },    { "apple.aumultibandcompressor", 8, 19, 0, 0, false },
        { "apple.aunbandeq", 6, 41, 0, 0, false },          { "apple.auparametriceq", 3, 3, 0, 0, false },
        { "apple.aupeaklimiter", 3, 3, 0, 0, false },       { "apple.ausampler", 5, 11, 7, 0, true },
        { "apple.dlsmusicdevice", 3, 3, 0, 0, true },       { "chowdsp.chowtapemodel", 34, 34, 8, 0, false },
        { "digital_suburban.dexed", 10, 15, 1, 0, true },   { "discodsp.obxd", 32, 32, 5, 0, true },
        { "dragonfly.hall_reverb", 15, 15, 2, 10, false },  { "surge.surge_xt", 29, 33, 1, 0, true },
        { "tdr.nova", 37, 73, 0, 12, false },
    };

    std::set<juce::String> roles;
    int withoutNotes = 0;
    for (size_t i = 0; i < 21; ++i)
    {
        const auto& map = library().maps[i];
        const auto& c = counts[i];
        const auto document = documentNamed (juce::String (mapOrder[i]) + ".map.json");
        EXPECT_EQ (map.id, c.id);
        EXPECT_EQ (document["$schema"].toString(), "../../../packages/contracts/plugin-map.schema.json") << c.id;
        EXPECT_EQ (document["parameters"].getArray()->size(), c.objects) << c.id;
        EXPECT_EQ ((int) map.parameters.size(), c.expanded) << c.id;
        EXPECT_EQ (map.instrument, c.instrument) << c.id;
        EXPECT_EQ (map.reviewStatus, "draft") << c.id;
        EXPECT_TRUE (map.summary.isNotEmpty()) << c.id;
        EXPECT_LE (map.notes.size(), 3) << c.id;
        withoutNotes += map.notes.isEmpty() ? 1 : 0;

        int offLimits = 0, units = 0;
        for (const auto& p : map.parameters)
        {
            offLimits += p.offLimits ? 1 : 0;
            units += p.unit.isNotEmpty() ? 1 : 0;
            roles.insert (p.role);
        }
        EXPECT_EQ (offLimits, c.offLimits) << c.id;
        EXPECT_EQ (units, c.units) << c.id;
    }
    EXPECT_EQ (withoutNotes, 5);
    EXPECT_EQ (documentNamed ("DLSMusicDevice.map.json")["plugin"]["au"].toString(), "aumu dls  appl");
    EXPECT_FALSE (detail::hasMember (documentNamed ("DragonflyHallReverb.map.json")["plugin"], "au"));
    EXPECT_EQ ((int) roles.size(), 80);

    juce::StringArray ids;
    for (const auto& p : library().maps[10].parameters)
        ids.add (p.id);
    juce::StringArray expected { "0" };
    for (int kind = 1; kind <= 5; ++kind)
        for (int band = 0; band < 8; ++band)
            expected.add (juce::String (kind * 1000 + band));
    EXPECT_EQ (ids, expected);
}

TEST (LibraryContent, LookupsOfTheBuiltInPractice)
{
    const auto idsOf = [] (const std::vector<KnowledgeLibrary::Match>& matches)
    {
        juce::StringArray ids;
        for (const auto& m : matches)
            ids.add (m.entry->id + "=" + juce::String (juce::roundToInt (m.score * 100.0)) + (m.fromRelatedRole ? "r" : ""));
        return ids.joinIntoString (" ");
    };
    const auto& l = library();

    EXPECT_EQ (idsOf (l.lookup ("kick", "", "unspecified", 10)), "kick.box=100 kick.click=100 kick.punch=100 kick.weight=100");
    EXPECT_FALSE (idsOf (l.lookup ("electric_guitar", "", "pop", 20)).contains ("electric_guitar.lpf"));
    EXPECT_TRUE (idsOf (l.lookup ("electric_guitar", "", "rock", 20)).contains ("electric_guitar.lpf"));

    const auto trap = l.lookup ("808", "clean_up", "trap", 10);
    ASSERT_FALSE (trap.empty());
    EXPECT_EQ (trap[0].entry->id, "808.hpf");
    EXPECT_EQ (text (trap[0].move["freq_hz_range"]), "[20, 30]");
    EXPECT_EQ (trap[0].move["default_freq_hz"].toString(), "25");
    EXPECT_TRUE (trap[0].genreNote.isNotEmpty());
    const auto pop = l.lookup ("808", "clean_up", "pop", 10);
    EXPECT_EQ (text (pop[0].move["freq_hz_range"]), "[25, 40]");
    EXPECT_EQ (pop[0].move["default_freq_hz"].toString(), "30");
    EXPECT_TRUE (pop[0].genreNote.isEmpty());

    const auto folk = l.lookup ("acoustic_guitar", "tame", "acoustic_folk", 10);
    const auto compress = std::find_if (folk.begin(), folk.end(), [] (const auto& m) { return m.entry->id == "acoustic_guitar.compress"; });
    ASSERT_NE (compress, folk.end());
    const auto& settings = compress->move["settings"];
    EXPECT_EQ (text (settings["ratio"]), R"({"range": [1.5, 2.5], "default": 2})");
    EXPECT_EQ (text (settings["threshold_db"]), R"({"range": [-24, -10], "default": -16})");
    EXPECT_EQ (text (settings["attack_ms"]), R"({"range": [10, 30], "default": 15})");
    EXPECT_EQ (settings.getDynamicObject()->getProperties().size(), 7);

    EXPECT_EQ (idsOf (l.lookup ("bass_amp", "warm", "unspecified", 10)),
               "bass_di.tube=80r bass_di.compress=40r 808.hpf=20r bass_di.hpf=20r bass_di.mono_low=20r synth_bass.hpf=20r synth_bass.mono_low=20r");
    EXPECT_EQ (idsOf (l.lookup ("no_such_role", "warm", "unspecified", 10)), "");
    EXPECT_EQ (idsOf (l.lookup ("kick", "", "unspecified", 1)), "kick.box=100");

    // An always-in-mix entry of another goal comes after every entry of an equal or related goal.
    const auto vocal = l.lookup ("lead_vocal", "de_harsh", "unspecified", 20);
    ASSERT_FALSE (vocal.empty());
    bool seenQuarter = false;
    for (const auto& m : vocal)
    {
        if (m.score == 0.25)
        {
            seenQuarter = true;
        }
        else
        {
            EXPECT_FALSE (seenQuarter) << m.entry->id;
        }
    }
    EXPECT_TRUE (seenQuarter);
}

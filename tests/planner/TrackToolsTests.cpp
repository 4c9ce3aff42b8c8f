#include <mxo_core/planner/MappedSession.h>
#include <mxo_core/planner/TrackTools.h>
#include <mxo_core/support/Json.h>


#include "MessageBuilders.h"
#include "PlannerHarness.h"
#include "FakeRegistry.h"
#include "ParameterRows.h"

#include <gtest/gtest.h>

using namespace mxo;

namespace
{
// The registry's side: the tracks it holds, in its order. The tools only read.
struct Roster : test::FakeRegistry
{
    ~Roster() override { EXPECT_TRUE (calls.isEmpty()) << "a tool sent something: " << calls.joinIntoString ("; "); }
};

const KnowledgeLibrary& library()
{
    return test::plannerLibrary();
}

const TrackResolver& resolver()
{
    static const TrackResolver r (library().roles);
    return r;
}

std::string oneLine (const juce::var& value)
{
    return juce::JSON::toString (value, true).toStdString();
}

// Compares the one-line text, so key order and integer-or-not count as much as the values.
void expectGolden (const juce::var& answer, const char* fileName)
{
    const auto text = juce::File (MXO_PLANNER_FIXTURES_DIR).getChildFile (fileName).loadFileAsString();
    const auto golden = json::parse (text);
    ASSERT_TRUE (golden.has_value()) << fileName;
    EXPECT_EQ (oneLine (answer), oneLine (*golden)) << fileName << " answered:\n" << juce::JSON::toString (answer);
}

TrackState track (const char* id, const char* name, const char* label = "", const char* role = "",
                  protocol::PluginKind kind = protocol::PluginKind::audio)
{
    TrackState t;
    t.fenloId = id;
    t.trackName = name;
    t.label = label;
    t.role = role;
    t.kind = kind;
    t.connected = true;
    return t;
}

ParameterInfo parameter (int index, const char* id, const char* name, const char* now, juce::StringArray probe = {},
                         const char* unit = "")
{
    ParameterInfo p;
    p.index = index;
    p.id = id;
    p.name = name;
    p.text = now;
    p.probe = std::move (probe);
    p.unit = unit;
    return p;
}

// 33 texts made by `text` from the positions 0 to 32.
template <typename Text>
juce::StringArray row (Text text)
{
    juce::StringArray texts;
    for (int i = 0; i <= 32; ++i)
        texts.add (text (i));
    return texts;
}

HostedPluginState plugin (const char* id, int position, const char* name, const char* maker, int declared, int received = 0)
{
    HostedPluginState p;
    p.id = id;
    p.position = position;
    p.name = name;
    p.maker = maker;
    p.status = "ready";
    p.parameterCount = declared;
    for (int i = 0; i < received; ++i)
        p.parameters.push_back (parameter (i, "", "Knob", "0", { "Off", "On" }));
    return p;
}

// Analysed audio, a few bands and processors, partly set by the user; no hosted plug-ins.
TrackState bassTrack()
{
    auto t = track ("f-bass", "Bass DI");
    auto& a = t.analysis;
    a.hasAudio = true;
    a.secondsAnalysed = 12.5;
    a.averagingSeconds = 3.0;
    a.thirdOctaveCentresHz = { 25.0f, 31.5f, 40.0f, 50.0f };
    a.thirdOctaveLevelsDb = { -2.25f, 0.05f, 3.35f }; // one short: the spectrum stops with it
    a.peaks = { { 80.5f, 4.25f, 1.0f }, { 2499.5f, 6.04f, -3.0f } };
    a.loudness = { -14.25f, -12.0f, -0.05f, -13.0f, 12.75f, -0.125f, 0.375f };

    auto& c = t.chain;
    c.inputTrimDb = -1.25f;
    c.inputTrimOwner = Owner::User;
    c.bands[0] = { BandType::HighPass, 30.5f, 0.0f, 0.70710677f, 24, false, -30.0f, Owner::Ai };
    c.bands[2] = { BandType::Bell, 180.0f, -3.45f, 2.005f, 12, true, -24.25f, Owner::User };
    c.bands[4] = { BandType::LowShelf, 120.0f, 2.5f, 0.5f, 12, true, -30.0f, Owner::Ai }; // dynamic counts on bells only
    c.compressor = { true, -18.25f, 3.95f, 0.25f, 120.5f, 6.0f, 1.5f, 99.5f, Owner::User };
    c.transient = { false, 20.0f, -10.0f, Owner::User };
    c.saturation = { true, SaturationCharacter::Clip, 6.05f, -10.5f, 50.0f, Owner::Ai };
    c.width = { false, 150.0f, 120.0f, Owner::Ai };
    c.reverb = { true, 1.125f, 20.0f, 50.0f, 50.0f, 150.0f, 9000.5f, 15.0f, Owner::Ai };
    c.trimDb = 0.25f;
    return t;
}

// Its role set in the Fenlo; a limiter the library maps and an equaliser still reporting its parameters.
TrackState voxTrack()
{
    auto t = track ("f-vox", "Audio 3", "Lead Vox", "lead_vocal");
    t.analysis.hasAudio = true;

    auto limiter = plugin ("pl-1", 0, "AUPeakLimiter", "Apple", 4);
    limiter.parameters = {
        parameter (0, "0", "Attack Time", "2.0 ms", row ([] (int i) { return juce::String (1.0 + 0.5 * i, 1) + " ms"; })),
        parameter (1, "1", "Decay Time", "Medium", row ([] (int) { return juce::String ("Medium"); })),
        parameter (2, "2", "Pre-Gain", "0.0", row ([] (int i) { return juce::String (-40.0 + 2.5 * i, 1); }), "dB"),
        parameter (3, "", "Bypass", "Off"),
    };
    limiter.parameters[3].choices = { "Off", "On" };
    limiter.userOwned = { 1 };

    auto equaliser = plugin ("pl-2", 1, "Pro-Q 9", "Someone", 12, 8);
    equaliser.bypassed = true;
    equaliser.presets = { "A", "B", "C" };

    t.plugins = { limiter, equaliser };
    return t;
}

// An instrument Fenlo not heard yet: one synthesiser with too many parameters to list, one that failed to load.
TrackState keysTrack()
{
    auto t = track ("f-keys", "Keys 2", "Rhodes", "", protocol::PluginKind::instrument);
    t.analysis.secondsAnalysed = 0.4;
    t.analysis.averagingSeconds = 3.0;
    t.analysis.thirdOctaveCentresHz = { 100.0f };
    t.analysis.thirdOctaveLevelsDb = { 1.0f };
    t.analysis.peaks = { { 100.0f, 3.0f, 1.0f } };
    t.analysis.loudness.shortTermLufs = -20.0f;

    auto synth = plugin ("pk-1", 0, "Vital", "Matt Tytel", 41, 41);
    synth.instrument = true;
    synth.presets = { "Init" };

    auto broken = plugin ("pk-2", 1, "Broken Verb", "Nobody", 0);
    broken.status = "failed";
    broken.message = "The plug-in file is missing";

    t.plugins = { synth, broken };
    return t;
}

// In the registry's order of display names.
Roster roster()
{
    Roster r;
    r.tracks = { bassTrack(), track ("f-midi", "Chords", "", "", protocol::PluginKind::midi), voxTrack(), keysTrack() };
    return r;
}

RequestScope scopeOf (juce::StringArray ids, std::vector<juce::StringArray> groups = {}, bool fromFocus = false)
{
    return { "", std::move (ids), std::move (groups), fromFocus };
}

using test::keysOf;

} // namespace

TEST (TrackTools, TheTrackListMatchesItsGoldenAnswer)
{
    auto registry = roster();
    const MappedSession session (registry, library());
    expectGolden (tools::listTracks (session, resolver(), scopeOf ({ "f-vox", "f-bass" }, { { "f-keys", "f-vox" }, {} })),
                  "list_tracks.json");
}

TEST (TrackTools, TrackAnalysesMatchTheirGoldenAnswers)
{
    auto registry = roster();
    const MappedSession session (registry, library());
    expectGolden (tools::analyzeTrack (session, "f-bass"), "analyze_bass.json");
    expectGolden (tools::analyzeTrack (session, "f-vox"), "analyze_vox.json");
}

TEST (TrackTools, TheSessionSnapshotMatchesItsGoldenAnswer)
{
    auto registry = roster();
    const MappedSession session (registry, library());
    expectGolden (tools::sessionSnapshot (session, resolver(), library(), scopeOf ({ "f-keys", "f-nowhere" }, { { "f-midi", "f-keys" } })),
                  "snapshot.json");
}

TEST (TrackTools, FiguresRoundHalvesAwayFromZeroAtTheirStep)
{
    struct Case
    {
        float value;
        int decimals; // 0: whole (transient attack), 1: tenths (output trim), 2: hundredths (reverb decay)
        const char* written;
    };

    const Case cases[] = {
        { 0.5f, 0, "1.0" },    { -0.5f, 0, "-1.0" },   { 2.5f, 0, "3.0" },     { -2.5f, 0, "-3.0" },  { 2.4f, 0, "2.0" },
        { 0.25f, 1, "0.3" },   { -0.25f, 1, "-0.3" },  { 3.35f, 1, "3.3" },    { -0.04f, 1, "0.0" },  // never "-0.0"
        { 0.05f, 1, "0.1" },   // the float lies just above 0.05
        { 0.125f, 2, "0.13" }, { -0.125f, 2, "-0.13" }, { 2.005f, 2, "2.01" }, { 1.005f, 2, "1.0" }, // the float lies just below
        { -0.004f, 2, "0.0" },
    };

    for (const auto& c : cases)
    {
        auto t = track ("t", "Track");
        t.chain.transient.enabled = true;
        t.chain.reverb.enabled = true;
        float* fields[] = { &t.chain.transient.attackPct, &t.chain.trimDb, &t.chain.reverb.decayS };
        *fields[c.decimals] = c.value;

        Roster registry;
        registry.tracks = { t };
        const auto settings = tools::analyzeTrack (registry, "t")["current_settings"];
        const juce::var figures[] = { settings["processors"]["transient"]["attack_pct"], settings["output_trim"]["gain_db"],
                                      settings["processors"]["reverb"]["decay_s"] };
        const auto& figure = figures[c.decimals];
        EXPECT_TRUE (figure.isDouble()) << c.value;
        EXPECT_EQ (juce::JSON::toString (figure).toStdString(), c.written) << c.value << " at " << c.decimals << " decimals";
    }
}

TEST (TrackTools, MeasurementsAreNullUntilTheTrackIsHeard)
{
    const char* measured[] = { "spectrum_third_octave_db", "short_term_lufs", "sample_peak_dbfs", "crest_factor_db",
                               "stereo_correlation", "stereo_width" };

    for (const bool heard : { false, true })
    {
        auto t = bassTrack();
        t.analysis.hasAudio = heard;
        Roster registry;
        registry.tracks = { t };
        const auto answer = tools::analyzeTrack (registry, "f-bass");

        for (const auto* key : measured)
            EXPECT_EQ (answer[key].isVoid(), ! heard) << key;
        EXPECT_EQ (juce::JSON::toString (answer["seconds_analysed"]), "13.0");
        EXPECT_EQ (answer["resonant_peaks"].size(), 2);
        EXPECT_EQ (answer["current_settings"]["eq_bands"].size(), 3);
    }
}

TEST (TrackTools, TheScopeNoteFollowsTheFirstRuleThatApplies)
{
    const juce::String fromFocus = "The request named no track, so the previous request's tracks are in scope.";
    const juce::String ambiguous = "The request matches more than one track: ask the user which with ask_user.";
    const juce::String unmatched = "The request names no track the Vorta could match (no name, label or role fits). Ask which "
                                   "track with ask_user, with track names as options; the track the user picks comes into scope.";

    struct Case
    {
        RequestScope scope;
        juce::String note;
    };

    const Case cases[] = {
        { scopeOf ({ "f-bass" }, { { "f-vox", "f-keys" } }, true), fromFocus },
        { scopeOf ({}, {}, true), fromFocus },
        { scopeOf ({ "f-bass" }, { { "f-vox", "f-keys" } }), ambiguous },
        { scopeOf ({}, { {} }), ambiguous }, // a group, even an empty one
        { scopeOf ({}), unmatched },
        { scopeOf ({ "f-bass" }), {} },
    };

    const auto registry = roster();
    for (const auto& c : cases)
    {
        const auto answer = tools::listTracks (registry, resolver(), c.scope);
        EXPECT_EQ (answer["scope_note"].toString(), c.note) << c.scope.trackIds.joinIntoString (",");
        EXPECT_EQ (answer["tracks"].size(), 4);
    }
}

TEST (TrackTools, TheTrackListTellsRoleSourceAndFenloVariant)
{
    struct Case
    {
        TrackState track;
        const char* role; // as JSON
        const char* source;
        const char* variant;
    };

    const Case cases[] = {
        { track ("a", "Kick In", "", "snare"), R"("snare")", "fenlo_setting", "fenlo" },
        { track ("b", "Kick In", "", "not_a_role"), R"("kick")", "fenlo_setting", "fenlo" }, // the setting is the source all the same
        { track ("c", "Gizmo", "", "not_a_role"), "null", "fenlo_setting", "fenlo" },
        { track ("d", "Audio 1", "Snare", ""), R"("snare")", "track_name", "fenlo" },
        { track ("e", "Gizmo", "", "", protocol::PluginKind::midi), "null", "unknown", "fenlo_midi" },
        { track ("f", "Gizmo", "", "", protocol::PluginKind::instrument), "null", "unknown", "fenlo_instrument" },
        { track ("g", "Gizmo", "", "", static_cast<protocol::PluginKind> (7)), "null", "unknown", "fenlo" },
    };

    for (const auto& c : cases)
    {
        Roster registry;
        registry.tracks = { c.track };
        const auto listed = tools::listTracks (registry, resolver(), scopeOf ({ c.track.fenloId }))["tracks"][0];
        EXPECT_EQ (juce::JSON::toString (listed["role"]), c.role) << c.track.fenloId;
        EXPECT_EQ (listed["role_source"].toString(), c.source) << c.track.fenloId;
        EXPECT_EQ (listed["fenlo"].toString(), c.variant) << c.track.fenloId;
    }
}

TEST (TrackTools, AnalysisOfAnUnknownOrDisconnectedTrackIsAnErrorAlone)
{
    auto bass = track ("f-1", "Audio 1", "Bass");
    bass.connected = false;
    auto named = track ("f-2", "Guitar");
    named.connected = false;
    auto untitled = track ("f-3", "");
    untitled.connected = false;

    Roster registry;
    registry.tracks = { bass, named, untitled };

    const std::pair<const char*, const char*> cases[] = {
        { "f-9", "Unknown track_id 'f-9'. Use an id from list_tracks." },
        { "F-1", "Unknown track_id 'F-1'. Use an id from list_tracks." },
        { "f-1", "Bass's Fenlo is not connected, so it cannot be measured right now." },
        { "f-2", "Guitar's Fenlo is not connected, so it cannot be measured right now." },
        { "f-3", "Untitled track's Fenlo is not connected, so it cannot be measured right now." },
    };

    for (const auto& [id, text] : cases)
        EXPECT_EQ (oneLine (tools::analyzeTrack (registry, id)), oneLine (tools::error (text))) << id;
    EXPECT_EQ (oneLine (tools::error ("x")), R"({"error": "x"})");
}

TEST (TrackTools, AHostedPluginListsItsParametersOnlyWhenRunningAllArrivedAndAtMostForty)
{
    struct Case
    {
        const char* status;
        int declared, received;
        const char* key;
        const char* value; // as JSON; the number of parameters for a list
    };

    const Case cases[] = {
        { "failed", 3, 3, "problem", R"("It crashed")" },
        { "failed", 50, 0, "problem", R"("It crashed")" },
        { "ready", 12, 8, "note", R"("Still telling the Vorta about its parameters")" },
        { "ready", 41, 41, "note", R"("Too many parameters to list here: use describe_plugin, with a search")" },
        { "ready", 40, 40, "parameters", "40" },
        { "ready", 0, 0, "parameters", "0" },
    };

    for (const auto& c : cases)
    {
        auto p = plugin ("p", 0, "Thing", "Maker", c.declared, c.received);
        p.status = c.status;
        p.message = "It crashed";
        auto t = track ("t", "Track");
        t.plugins = { p };
        Roster registry;
        registry.tracks = { t };

        const auto described = tools::analyzeTrack (registry, "t")["hosted_plugins"][0];
        const auto keys = keysOf (described);
        ASSERT_EQ (keys.size(), 10) << c.declared;
        EXPECT_EQ (keys[9], c.key) << c.declared;
        EXPECT_EQ ((bool) described["running"], juce::String (c.status) == "ready") << c.declared;
        const auto& last = described[c.key];
        EXPECT_EQ (juce::JSON::toString (last.isArray() ? juce::var (last.size()) : last), c.value) << c.declared;
    }
}

TEST (TrackTools, AParameterHasOneValueDescriptionAndMapKeysOnlyWithARole)
{
    const auto hertz = parameter (5, "cut", "Cutoff", "1.00 kHz", test::frequencyRow());
    auto mapped = hertz;
    mapped.role = "eq.band_frequency";
    mapped.band = 2;
    mapped.usefulRange = std::make_pair (40.0, 2500.5);
    mapped.note = "Centre.";
    mapped.offLimits = true;
    auto roleless = mapped;
    roleless.role = {};
    auto stepped = parameter (6, "sw", "Switch", "Off");
    stepped.choices = { "Off", "On" };
    auto steppedWithProbe = stepped;
    steppedWithProbe.probe = test::frequencyRow(); // choices win over a numeric row
    auto bandless = mapped;
    bandless.band = 0;
    bandless.usefulRange.reset();
    bandless.note = {};
    bandless.offLimits = false;

    const std::pair<ParameterInfo, const char*> cases[] = {
        { stepped, R"({"id": "sw", "name": "Switch", "now": "Off", "set_by": "ai", "choices": ["Off", "On"]})" },
        { steppedWithProbe, R"({"id": "sw", "name": "Switch", "now": "Off", "set_by": "ai", "choices": ["Off", "On"]})" },
        { hertz, R"({"id": "cut", "name": "Cutoff", "now": "1.00 kHz", "set_by": "ai", "unit": "Hz", "from": "20 Hz", "to": "20.0 kHz"})" },
        { parameter (5, "g", "Gain", "1", row ([] (int i) { return juce::String (i); }), "dB"),
          R"({"id": "g", "name": "Gain", "now": "1", "set_by": "ai", "unit": "dB", "from": "0", "to": "32"})" },
        { parameter (5, "m", "Mix", "1", row ([] (int i) { return juce::String (i); })),
          R"({"id": "m", "name": "Mix", "now": "1", "set_by": "ai", "unit": "", "from": "0", "to": "32"})" },
        { parameter (5, "w", "Shape", "Saw", row ([] (int) { return juce::String ("Saw"); })),
          R"({"id": "w", "name": "Shape", "now": "Saw", "set_by": "ai", "by_value": false})" },
        { parameter (5, "z", "Zigzag", "1", row ([] (int i) { return juce::String (i % 2); })),
          R"({"id": "z", "name": "Zigzag", "now": "1", "set_by": "ai", "by_value": false})" },
        { parameter (7, "u", "Owned", "1"), R"({"id": "u", "name": "Owned", "now": "1", "set_by": "user", "by_value": false})" },
        { mapped, R"({"id": "cut", "name": "Cutoff", "now": "1.00 kHz", "set_by": "ai", "unit": "Hz", "from": "20 Hz", "to": "20.0 kHz", )"
                  R"("role": "eq.band_frequency", "band": 2, "useful_range": [40.0, 2500.5], "note": "Centre.", "off_limits": true})" },
        { bandless, R"({"id": "cut", "name": "Cutoff", "now": "1.00 kHz", "set_by": "ai", "unit": "Hz", "from": "20 Hz", "to": "20.0 kHz", )"
                    R"("role": "eq.band_frequency"})" },
        { roleless, R"({"id": "cut", "name": "Cutoff", "now": "1.00 kHz", "set_by": "ai", "unit": "Hz", "from": "20 Hz", "to": "20.0 kHz"})" },
    };

    HostedPluginState owner;
    owner.userOwned = { 7, 9 };
    for (const auto& [p, expected] : cases)
        EXPECT_EQ (oneLine (tools::detail::parameterToVar (owner, p)), expected) << p.name;
}

TEST (TrackTools, APluginMapIsAppendedAfterTheKeysAlreadyThere)
{
    auto mapped = plugin ("p", 0, "Thing", "Maker", 0);
    mapped.mapId = "maker.thing";
    mapped.mapSummary = "A thing.";
    mapped.mapNotes = { "First.", "Second." };
    auto unmapped = mapped;
    unmapped.mapId = {};

    for (const auto& [p, expected] : { std::pair { mapped, R"({"a": 1, "map": {"summary": "A thing.", "notes": ["First.", "Second."]}})" },
                                       std::pair { unmapped, R"({"a": 1})" } })
    {
        auto description = json::parse (R"({"a": 1})").value();
        tools::detail::addMap (description, p);
        EXPECT_EQ (oneLine (description), expected);
    }
}

TEST (TrackTools, TheSnapshotAnalysesTheFirstSixCandidatesOnceEachWithPracticePerRole)
{
    struct Case
    {
        const char* what;
        std::vector<TrackState> tracks;
        RequestScope scope;
        const char* analysed; // the analysis keys, in order; "!" marks an error object
        const char* practice; // role:matches, in order
    };

    const auto numbered = [] (int count, int midiAt = 0, int disconnectedAt = 0)
    {
        std::vector<TrackState> tracks;
        for (int i = 1; i <= count; ++i)
        {
            const auto id = "t" + juce::String (i);
            auto t = track (id.toRawUTF8(), ("Gizmo " + juce::String (i)).toRawUTF8());
            t.kind = i == midiAt ? protocol::PluginKind::midi : protocol::PluginKind::audio;
            t.connected = i != disconnectedAt;
            tracks.push_back (t);
        }
        return tracks;
    };
    const juce::StringArray eight { "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8" };
    const juce::StringArray seven { "t1", "t2", "t3", "t4", "t5", "t6", "t7" };

    const Case cases[] = {
        { "eight in scope", numbered (8), scopeOf (eight), "t1,t2,t3,t4,t5,t6", "" },
        { "a MIDI Fenlo is skipped", numbered (7, 3), scopeOf (seven), "t1,t2,t4,t5,t6,t7", "" },
        { "unknown ids are skipped", numbered (7), scopeOf ({ "ghost", "t1", "t2", "t3", "t4", "t5", "t6", "t7" }), "t1,t2,t3,t4,t5,t6", "" },
        { "a disconnected track counts", numbered (7, 0, 2), scopeOf (seven), "t1,t2!,t3,t4,t5,t6", "" },
        { "scope first, then groups, each once", numbered (4), scopeOf ({ "t2", "t1" }, { { "t1", "t3" }, { "t3", "t2", "t4" } }),
          "t2,t1,t3,t4", "" },
        { "ids compare case-sensitively", numbered (2), scopeOf ({ "T1", "t2" }, { { "t1" } }), "t2,t1", "" },
        { "one practice per role", { track ("k1", "Kick In"), track ("g", "Gizmo"), track ("k2", "Kick Out"), track ("r", "Room") },
          scopeOf ({ "k1", "g", "k2", "r" }), "k1,g,k2,r", "kick:4,room:10" },
        { "nothing in scope", numbered (3), scopeOf ({}), "", "" },
    };

    for (const auto& c : cases)
    {
        Roster registry;
        registry.tracks = c.tracks;
        const auto snapshot = tools::sessionSnapshot (registry, resolver(), library(), c.scope);

        EXPECT_EQ (keysOf (snapshot).joinIntoString (","), "tracks,ambiguous_groups,scope_note,analysis,practice") << c.what;
        EXPECT_EQ (snapshot["tracks"].size(), (int) c.tracks.size()) << c.what;
        EXPECT_EQ (snapshot["scope_note"].toString(), tools::listTracks (registry, resolver(), c.scope)["scope_note"].toString()) << c.what;

        juce::StringArray analysed;
        for (const auto& id : keysOf (snapshot["analysis"]))
            analysed.add (id + (snapshot["analysis"][juce::Identifier (id)].hasProperty ("error") ? "!" : ""));
        EXPECT_EQ (analysed.joinIntoString (","), c.analysed) << c.what;

        juce::StringArray practice;
        for (const auto& role : keysOf (snapshot["practice"]))
            practice.add (role + ":" + juce::String (snapshot["practice"][juce::Identifier (role)].size()));
        EXPECT_EQ (practice.joinIntoString (","), c.practice) << c.what;
    }
}

// The tools the planning service calls, run locally by the planner session: each tool's results and
// error texts, and how a batch pauses, ends or carries the request on.
#include <mxo_core/planner/PlannerSession.h>
#include <mxo_core/planner/TrackTools.h>

#include "MessageBuilders.h"
#include "MessageLoop.h"
#include "PlannerHarness.h"

#include <gtest/gtest.h>

using namespace mxo;
using mxo::test::PlannerHarness;
using mxo::test::turnAnswer;

namespace
{
using Kind = ConversationEntry::Kind;
using Call = std::tuple<juce::String, juce::String, juce::var>;

// Results are compared through this text because juce::var compares two objects by identity, so
// separately built objects with equal contents would count as different. Property order shows in
// the text, so it is part of what such a comparison checks.
juce::String oneLine (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

// Malformed text doesn't throw here: juce::JSON::parse returns a void var, so a typo in a test's
// JSON reaches the tool as an empty input and shows up as an unexpected error text.
juce::var jsonOf (const char* text)
{
    return juce::JSON::parse (text);
}

using test::keysOf;

// Keeps the order of the conversation entries and skips those of other kinds, such as the question
// entry that ask_user adds.
juce::StringArray stepsOf (const PlannerSession& session)
{
    juce::StringArray steps;
    for (const auto& e : session.entries)
        if (e.kind == Kind::status)
            steps.add (e.text);
    return steps;
}

// One tool result as the model would read it, rebuilt from the request that carried it. A
// default-made Result has void content and no error.
struct Result
{
    juce::var content; // parsed back from the text the next call carries
    // A block without an is_error property also reads as false, since a void var doesn't equal
    // true.
    bool isError = false;
};

/** Runs one batch inside a running request, lets the request go on to a final answer and returns
    the results that went back with the next model call. */
std::vector<Result> runBatch (PlannerHarness& h, const std::vector<Call>& calls)
{
    // The final answer is queued before the tools run, because a batch that doesn't pause goes
    // straight on to the next model call and needs a reply waiting there.
    h.answer (200, turnAnswer ("end_turn"));
    // The batch is started directly, without a user request before it, so the running state has to
    // be set by hand.
    h.session.busy = true;
    h.session.runTools (calls);
    EXPECT_TRUE (h.settle());

    std::vector<Result> results;
    const auto turns = h.turns();
    // Stops before back() is called on an empty list. A batch that pauses on a valid question or
    // ends with an accepted plan sends no call, so such batches can't go through this helper.
    if (turns.empty())
    {
        ADD_FAILURE() << "the batch sent no results";
        return results;
    }
    // Tool results travel as the content blocks of the last message in the latest call. Each
    // block's own content is JSON held as a string, which is why it is parsed a second time below.
    const auto blocks = turns.back()["messages"].getArray()->getLast()["content"];
    for (const auto& block : *blocks.getArray())
        results.push_back ({ juce::JSON::parse (block["content"].toString()), block["is_error"] == juce::var (true) });
    return results;
}

// For tools that let the request go on. Any count of results other than one gives a default
// Result, which errorOf reports as "(no error)", so a test expecting an error text still fails.
Result runTool (PlannerHarness& h, const char* name, const juce::var& input)
{
    const auto results = runBatch (h, { { "tu1", name, input } });
    return results.size() == 1 ? results[0] : Result {};
}

// A result that is no error comes back with a prefix and its full content, so a comparison with an
// expected error text fails and prints what the tool returned instead.
juce::String errorOf (const Result& r)
{
    return r.isError ? r.content["error"].toString() : juce::String ("(no error) " + oneLine (r.content));
}

// Takes the track by value and returns the changed copy, so callers assign it back. The two lists
// aren't checked against each other: a masking case passes fewer levels than centres on purpose.
TrackState heard (TrackState track, std::vector<float> centres, std::vector<float> levels)
{
    track.analysis.hasAudio = true;
    track.analysis.thirdOctaveCentresHz = std::move (centres);
    track.analysis.thirdOctaveLevelsDb = std::move (levels);
    return track;
}

// The id is built from the index, so index 3 gives "p3" and ids stay unique within one plug-in as
// long as the indices do.
ParameterInfo parameterNamed (int index, const juce::String& name)
{
    ParameterInfo p;
    p.index = index;
    p.id = "p" + juce::String (index);
    p.name = name;
    p.text = "0";
    return p;
}

// A declared count of -1 means the list is complete. A higher count than the names given makes a
// plug-in whose parameters haven't all come in yet: 9 declared with 6 names is expected to be
// described as still arriving.
HostedPluginState pluginOf (const char* id, const char* name, const char* maker, const juce::StringArray& parameterNames,
                            int declared = -1)
{
    HostedPluginState plugin;
    plugin.id = id;
    plugin.name = name;
    plugin.maker = maker;
    plugin.status = "ready";
    plugin.presets = { "Init", "Vocal" };
    // Index and list position are the same here, so parameters keep the order of the given names,
    // and the tests can expect the listing in that order.
    for (int i = 0; i < parameterNames.size(); ++i)
        plugin.parameters.push_back (parameterNamed (i, parameterNames[i]));
    plugin.parameterCount = declared >= 0 ? declared : parameterNames.size();
    return plugin;
}
} // namespace

TEST (LocalTools, EachToolShowsItsStepAndAnUnknownToolIsAnError)
{
    // ask_user stands last in the batch on purpose. Its question makes the request wait, so the
    // nine results stay in toolResults where they can be read, and no model answer has to be
    // queued.
    PlannerHarness h;
    h.session.busy = true;
    h.session.runTools ({ { "tu1", "list_tracks", {} },
                          { "tu2", "analyze_track", jsonOf (R"({"track_id":"t-vox"})") },
                          { "tu3", "analyze_masking", jsonOf (R"({"track_a":"t-vox","track_b":"t-none"})") },
                          { "tu4", "describe_plugin", {} },
                          { "tu5", "lookup_practice", jsonOf (R"({"instrument":"lead_vocal"})") },
                          { "tu6", "propose_plan", {} },
                          { "tu7", "revert", jsonOf (R"({"change_id":"last"})") },
                          { "tu8", "sing_along", {} },
                          { "tu9", "ask_user", jsonOf (R"({"question":"Which guitar?","options":["L","R"]})") } });

    // One step per call, in call order, whether or not the call succeeds: describe_plugin gets no
    // input and sing_along doesn't exist, yet both show a step. A track id that isn't listed is
    // worded as "the track", and an unknown tool as "Working".
    EXPECT_EQ (stepsOf (h.session),
               juce::StringArray ({ "Reading the session", "Listening to Lead Vox", "Comparing Lead Vox and the track",
                                    "Reading the plugin's controls", "Looking up lead vocal practice",
                                    "Checking it's safe for your track", "Undoing", "Working", "Waiting for your answer" }));
    // The size must hold before index 7 is read. Results keep the order of the calls, so index 7
    // belongs to "tu8".
    ASSERT_EQ (h.session.toolResults.size(), 9u);
    const auto& unknown = h.session.toolResults[7];
    EXPECT_EQ (unknown.toolUseId, "tu8");
    EXPECT_EQ (oneLine (unknown.content), oneLine (tools::error ("Unknown tool 'sing_along'")));
    EXPECT_TRUE (unknown.isError);
    EXPECT_FALSE (h.session.toolResults[0].isError);
}

TEST (LocalTools, MaskingRanksTheBandsWhereBothTracksAreStrongByTheFirstTracksRole)
{
    // One level is 0 dB in the rows that expect a region, and there severity is the lower level
    // plus 6, times the weight of track_a's role. For the kick that is (-3 + 6) * 0.9 = 2.7, for
    // the pad (-3 + 6) * 0.5 = 1.5. The edges lie a sixth of an octave either side of the centre,
    // rounded: 1000 / 1.1225 gives 891 and 1000 * 1.1225 gives 1122.
    const struct
    {
        const char* what;
        const char* roleA;
        // Both tracks share the centres, and levels pair with them by position. When levelsB is
        // shorter, the bands past its end must be left out, not read.
        std::vector<float> centres, levelsA, levelsB;
        const char* regions; // "freq low high severity levelA levelB" each, "|" between, highest severity first
    } cases[] = {
        { "lead vocal at 0 dB over -3 dB", "lead_vocal", { 1000 }, { 0 }, { -3 }, "1000 891 1122 3.0 0.0 -3.0" },
        { "a pad weighs half", "synth_pad", { 1000 }, { 0 }, { -3 }, "1000 891 1122 1.5 0.0 -3.0" },
        { "a kick weighs 0.9", "kick", { 1000 }, { 0 }, { -3 }, "1000 891 1122 2.7 0.0 -3.0" },
        { "a role beginning with bass weighs 0.9", "bass_amp", { 1000 }, { 0 }, { -3 }, "1000 891 1122 2.7 0.0 -3.0" },
        { "any other role weighs 0.7", "acoustic_guitar", { 1000 }, { 0 }, { -3 }, "1000 891 1122 2.1 0.0 -3.0" },
        { "40 Hz and 16 kHz count, just outside does not", "lead_vocal", { 39.9f, 40, 16000, 16001 }, { 0, 0, 0, 0 },
          { 0, -1, 0, 0 }, "16000 14254 17959 6.0 0.0 0.0|40 36 45 5.0 0.0 -1.0" },
        { "a level must be above -6 dB on both", "lead_vocal", { 500, 1000, 2000 }, { -6, -5.9f, 0 }, { 0, 0, -6 },
          "1000 891 1122 0.1 -5.9 0.0" },
        { "the five worst of seven", "lead_vocal", { 125, 250, 500, 1000, 2000, 4000, 8000 }, { 0, 0, 0, 0, 0, 0, 0 },
          { -5, -1, -4, -2, -3, 0, -5.5f },
          "4000 3564 4490 6.0 0.0 0.0|250 223 281 5.0 0.0 -1.0|1000 891 1122 4.0 0.0 -2.0|2000 1782 2245 3.0 0.0 -3.0|"
          "500 445 561 2.0 0.0 -4.0" },
        { "nowhere strong on both", "lead_vocal", { 1000, 2000 }, { -10, 3 }, { 3, -7 }, "" },
        { "only the bands both spectra hold", "lead_vocal", { 1000, 2000 }, { 0, 0 }, { 0 }, "1000 891 1122 6.0 0.0 0.0" },
    };

    // In the row of seven bands the severities are 1, 5, 2, 4, 3, 6 and 0.5 from 125 Hz upwards.
    // Sorted and cut to five, that leaves 4000, 250, 1000, 2000 and 500 Hz, and drops 125 and 8000
    // Hz.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlannerHarness h;
        // The role under test goes on the first track and the second stays a lead vocal, so a
        // changed weight can come from track_a's role alone.
        h.registry.tracks = { heard (mxo::test::connectedTrack ("a", "Track A", c.roleA), c.centres, c.levelsA),
                              heard (mxo::test::connectedTrack ("b", "Track B", "lead_vocal"), c.centres, c.levelsB) };
        const auto result = runTool (h, "analyze_masking", jsonOf (R"({"track_a":"a","track_b":"b"})"));
        ASSERT_FALSE (result.isError) << oneLine (result.content);
        EXPECT_EQ (oneLine (result.content), oneLine (tools::analyzeMasking (h.session.model, h.session.resolver, "a", "b")))
            << "the tool is the public masking analysis";
        EXPECT_EQ (keysOf (result.content), juce::StringArray ({ "track_a", "track_b", "regions", "note" }));
        EXPECT_EQ (result.content["track_a"], juce::var ("Track A"));
        EXPECT_EQ (result.content["track_b"], juce::var ("Track B"));
        EXPECT_EQ (result.content["note"],
                   juce::var ("Regions where both tracks are strong, ranked by severity weighted by track_a's role. Cut track_b "
                              "there to make room for track_a."));

        // Regions are flattened to text in the order returned, so one comparison covers the
        // ranking, the cut to five and the values.
        juce::StringArray regions;
        for (const auto& r : *result.content["regions"].getArray())
        {
            EXPECT_EQ (keysOf (r), juce::StringArray ({ "freq_hz", "low_hz", "high_hz", "severity", "level_a_db", "level_b_db" }));
            // The content was parsed back from the sent text, where a plain 1000 would return as
            // an integer. The check therefore covers how whole numbers are written, not just their
            // value.
            for (const auto* key : { "freq_hz", "low_hz", "high_hz", "severity", "level_a_db", "level_b_db" })
                EXPECT_TRUE (r[key].isDouble()) << key << " is written as a floating-point number";
            // The int casts cut off decimals, so the expected edges hold only if the tool has
            // already rounded them: 890.9 left unrounded would print as 890, not 891.
            regions.add (juce::String ((int) r["freq_hz"]) + " " + juce::String ((int) r["low_hz"]) + " "
                         + juce::String ((int) r["high_hz"]) + " " + juce::String ((double) r["severity"], 1) + " "
                         + juce::String ((double) r["level_a_db"], 1) + " " + juce::String ((double) r["level_b_db"], 1));
        }
        EXPECT_EQ (regions.joinIntoString ("|"), c.regions);
    }
}

TEST (LocalTools, MaskingNeedsTwoListedTracksWithAudio)
{
    // The first two rows fail on an id that isn't listed, on either side. The last two use listed
    // tracks and take the audio away from one side at a time.
    const struct
    {
        const char* a;
        const char* b;
        bool audioA, audioB;
        const char* error;
        const char* step;
    } cases[] = {
        { "t-vox", "t-none", true, true, "Both track ids must come from list_tracks.", "Comparing Lead Vox and the track" },
        { "t-none", "t-bass", true, true, "Both track ids must come from list_tracks.", "Comparing the track and Bass DI" },
        { "t-vox", "t-bass", true, false, "Masking needs audio on both tracks; play the section first.", "Comparing Lead Vox and Bass DI" },
        { "t-vox", "t-bass", false, true, "Masking needs audio on both tracks; play the section first.", "Comparing Lead Vox and Bass DI" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.a) + " " + c.b);
        PlannerHarness h;
        // Both tracks get a spectrum first, then the flags are overwritten. A track marked as
        // silent still holds levels, so the refusal has to come from hasAudio and not from an
        // empty spectrum. The order matters because heard sets the flag to true.
        h.registry.tracks[0] = heard (h.registry.tracks[0], { 1000 }, { 0 });
        h.registry.tracks[1] = heard (h.registry.tracks[1], { 1000 }, { 0 });
        h.registry.tracks[0].analysis.hasAudio = c.audioA;
        h.registry.tracks[1].analysis.hasAudio = c.audioB;
        // The joined string is a temporary, and its raw pointer lasts until the end of this full
        // expression. That is enough, as jsonOf has parsed the text by then.
        const auto input = jsonOf ((R"({"track_a":")" + juce::String (c.a) + R"(","track_b":")" + c.b + R"("})").toRawUTF8());
        EXPECT_EQ (errorOf (runTool (h, "analyze_masking", input)), c.error);
        // The step is expected even though the tool refuses, since it is shown for the call and
        // not for its success.
        EXPECT_TRUE (stepsOf (h.session).contains (c.step));
    }
}

TEST (LocalTools, DescribePluginListsTheMatchingParametersUpToAHundredAndFifty)
{
    // 200 names lie well past the limit of 150, so the listing must be cut while the matched count
    // still says 200.
    juce::StringArray many;
    for (int i = 1; i <= 200; ++i)
        many.add ("Control " + juce::String (i));

    // Search text is split into words, and each word must occur in the name or role, in any order
    // and case. " low  GAIN " finds "Low Gain", "LOW Shelf gain" and "Gain Low Cut", but not "Low
    // Freq" or "High Gain", which hold one word each. matched counts the hits before the limit, so
    // finding nothing is a normal result with 0 matches and no error.
    const struct
    {
        const char* what;
        const char* input;
        const char* error; // empty when the description is expected
        // Must follow the order in which the loop below fills the rack: 0 is pl-eq, 1 is pl-big, 2
        // is pl-shelf. The error rows leave the loop before it is used.
        size_t plugin = 0;      // its slot in the rack below
        const char* names = ""; // the listed names; "Control 1..150" stands for the first 150
        int matched = 0;
        bool truncated = false, stillArriving = false;
    } cases[] = {
        { "an unknown track", R"({"track_id":"t-none","plugin_id":"pl-eq"})", "Unknown track_id 't-none'. Use an id from list_tracks." },
        { "an unknown plug-in", R"({"track_id":"t-vox","plugin_id":"pl-none"})",
          "Lead Vox has no plugin 'pl-none'. Use a plugin_id from hosted_plugins." },
        { "no search lists 150 of 200", R"({"track_id":"t-vox","plugin_id":"pl-big"})", "", 1, "Control 1..150", 200, true, false },
        { "every word, in name or role, any case", R"({"track_id":"t-vox","plugin_id":"pl-eq","search":" low  GAIN "})", "", 0,
          "Low Gain|LOW Shelf gain|Gain Low Cut", 3, false, true },
        { "a word of the map's role", R"({"track_id":"t-vox","plugin_id":"pl-shelf","search":"band gain"})", "", 2, "Gain", 1, false, false },
        { "nothing matches", R"({"track_id":"t-vox","plugin_id":"pl-shelf","search":"reverb"})", "", 2, "", 0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlannerHarness h;
        // pl-eq declares 9 parameters and gives 6, which makes it the one plug-in here expected to
        // be still arriving. The other two take their count from their lists.
        h.registry.tracks[0].plugins = {
            pluginOf ("pl-eq", "Wide EQ", "Acme", { "Low Gain", "LOW Shelf gain", "Low Freq", "High Gain", "Gain Low Cut", "Output" }, 9),
            pluginOf ("pl-big", "Big Synth", "Acme", many),
            pluginOf ("pl-shelf", "AULowShelfFilter", "Apple", { "Cutoff Frequency", "Gain" }),
        };
        const auto result = runTool (h, "describe_plugin", jsonOf (c.input));
        if (juce::String (c.error).isNotEmpty())
        {
            EXPECT_EQ (errorOf (result), c.error);
            continue;
        }
        ASSERT_FALSE (result.isError) << oneLine (result.content);

        const auto& d = result.content;
        // Read from the session's model and not from the rack above: pluginOf sets no map id, so
        // only the model's state tells whether the description should carry a map.
        const auto plugin = h.session.model.getTrack ("t-vox")->plugins.at (c.plugin);
        auto keys = juce::StringArray ({ "plugin_id", "name", "maker", "parameters", "matched", "truncated", "still_arriving", "presets" });
        // The map key is present only for a plug-in that has a map, and then comes last, as the
        // key lists are compared in order.
        if (plugin.mapId.isNotEmpty())
            keys.add ("map");
        EXPECT_EQ (keysOf (d), keys);
        EXPECT_EQ (d["plugin_id"], juce::var (plugin.id));
        EXPECT_EQ (d["name"], juce::var (plugin.name));
        EXPECT_EQ (d["maker"], juce::var (plugin.maker));
        EXPECT_EQ (d["matched"], juce::var (c.matched));
        EXPECT_EQ (d["truncated"], juce::var (c.truncated));
        EXPECT_EQ (d["still_arriving"], juce::var (c.stillArriving));
        EXPECT_EQ (oneLine (d["presets"]), oneLine (juce::JSON::parse (R"(["Init","Vocal"])")));

        juce::StringArray names;
        for (const auto& p : *d["parameters"].getArray())
        {
            names.add (p["name"].toString());
            // Looks the parameter up by name, which works because names are unique within each
            // plug-in of the rack. With a duplicate name, the first one's details would be
            // compared with both.
            const auto& info = *std::find_if (plugin.parameters.begin(), plugin.parameters.end(),
                                              [&p] (const ParameterInfo& i) { return i.name == p["name"].toString(); });
            EXPECT_EQ (oneLine (p), oneLine (tools::detail::parameterToVar (plugin, info)));
        }
        // The marker stands for the first 150 names, so the check also proves that the cut keeps
        // the plug-in's own order and drops the end of the list.
        const auto expected = juce::String (c.names) == "Control 1..150"
                                  ? juce::StringArray (many.begin(), 150).joinIntoString ("|")
                                  : juce::String (c.names);
        EXPECT_EQ (names.joinIntoString ("|"), expected);
    }

    // The plug-in map's role is what the role search found, and its summary comes along.
    PlannerHarness h;
    h.registry.tracks[0].plugins = { pluginOf ("pl-shelf", "AULowShelfFilter", "Apple", { "Cutoff Frequency", "Gain" }) };
    const auto shelf = runTool (h, "describe_plugin", jsonOf (R"({"track_id":"t-vox","plugin_id":"pl-shelf"})"));
    // Index 1 is "Gain". Its role holds both "band" and "gain", which is why the search "band
    // gain" above finds it although its name has only one of the words.
    EXPECT_EQ (shelf.content["parameters"][1]["role"], juce::var ("eq.band_gain"));
    EXPECT_TRUE (shelf.content["map"]["summary"].toString().isNotEmpty());
}

TEST (LocalTools, LookupPracticeChecksItsInputAgainstTheLibrary)
{
    // The pairs are searched for in the library instead of being written down, so the test goes on
    // working when entries are added, as long as one empty and one rich pair remain.
    const auto& library = mxo::test::plannerLibrary();

    // An instrument and goal the library has no entry for, and one it has more than eight for.
    juce::String bareRole, bareGoal, richRole, richGoal;
    for (const auto& role : library.roles)
    {
        for (const auto& goal : library.goals)
        {
            // The limit of 100 lets the count go past the 8 entries the tool returns. With a limit
            // of 8, no pair could ever show more than eight.
            const auto found = library.lookup (role.id, goal, "unspecified", 100).size();
            // The comma joins both assignments under the one if, so role and goal are always taken
            // from the same pair. Once the role is set, later matches are ignored.
            if (bareRole.isEmpty() && found == 0)
                bareRole = role.id, bareGoal = goal;
            if (richRole.isEmpty() && found > 8)
                richRole = role.id, richGoal = goal;
        }
    }
    // Without both pairs, the last two cases below would be built from empty names and test
    // something else, so the test stops here.
    ASSERT_TRUE (bareRole.isNotEmpty());
    ASSERT_TRUE (richRole.isNotEmpty());

    // Ids must match exactly, so "Lead_Vocal" is unknown. A missing field and one of the wrong
    // type give the same message, and when several fields are bad their messages are joined with
    // "; " in the order instrument, goal, genre.
    const struct
    {
        // An owning string and not a plain pointer, because the last two inputs are put together
        // at run time from the pairs found above.
        juce::String input;
        juce::String error; // empty when the entries are expected
    } cases[] = {
        { R"({"instrument":"kazoo","goal":"bright","genre":"unspecified"})", "Unknown instrument 'kazoo'" },
        { R"({"instrument":"Lead_Vocal","goal":"bright","genre":"unspecified"})", "Unknown instrument 'Lead_Vocal'" },
        { R"({"instrument":"lead_vocal","goal":"louder","genre":"unspecified"})", "Unknown goal 'louder'" },
        { R"({"instrument":"lead_vocal","goal":"bright","genre":"polka"})", "Unknown genre 'polka'" },
        { R"({"instrument":"lead_vocal","genre":"unspecified"})", "lookup_practice: 'goal' must be a string" },
        { R"({"goal":1,"genre":null})",
          "lookup_practice: 'instrument' must be a string; lookup_practice: 'goal' must be a string; lookup_practice: 'genre' must be a string" },
        { R"({"instrument":"lead_vocal","goal":"bright","genre":"unspecified"})", {} },
        { R"({"instrument":"kick","goal":"clean_up","genre":"trap"})", {} },
        { R"({"instrument":")" + bareRole + R"(","goal":")" + bareGoal + R"(","genre":"unspecified"})", {} },
        { R"({"instrument":")" + richRole + R"(","goal":")" + richGoal + R"(","genre":"unspecified"})", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        PlannerHarness h;
        const auto input = juce::JSON::parse (c.input);
        const auto result = runTool (h, "lookup_practice", input);
        if (c.error.isNotEmpty())
        {
            EXPECT_EQ (errorOf (result), c.error);
            continue;
        }
        ASSERT_FALSE (result.isError) << oneLine (result.content);

        juce::Array<juce::var> entries;
        // Asks the library directly with a limit of 8. For the rich pair, which has more than
        // eight entries, the comparison fails if the tool returns a longer list or another order.
        for (const auto& match : library.lookup (input["instrument"].toString(), input["goal"].toString(), input["genre"].toString(), 8))
            entries.add (KnowledgeLibrary::matchToVar (match));
        EXPECT_EQ (keysOf (result.content), juce::StringArray ({ "instrument", "goal", "genre", "entries", "note" }));
        EXPECT_EQ (result.content["instrument"], input["instrument"]);
        EXPECT_EQ (result.content["goal"], input["goal"]);
        EXPECT_EQ (result.content["genre"], input["genre"]);
        EXPECT_EQ (oneLine (result.content["entries"]), oneLine (entries));
        // The note key is there in both cases, but it holds text only when no entry was found;
        // otherwise it is null.
        EXPECT_EQ (result.content["note"],
                   entries.isEmpty() ? juce::var ("No library entry covers this instrument and goal yet. Use only moves the measured "
                                                  "analysis clearly supports, and say so in your reply.")
                                     : juce::var());
    }
}

TEST (LocalTools, AskUserNeedsAQuestionAndTwoToFourOptions)
{
    // One option is too few, five are too many, a single string isn't a list, a question of blanks
    // counts as empty, and the last input has no question. They share one error text.
    const char* inputs[] = {
        R"({"question":"Which one?","options":["A"]})",
        R"({"question":"Which one?","options":["A","B","C","D","E"]})",
        R"({"question":"Which one?","options":"A, B"})",
        R"({"question":"   ","options":["A","B"]})",
        R"({"options":["A","B"]})",
    };
    for (const auto* input : inputs)
    {
        SCOPED_TRACE (input);
        PlannerHarness h;
        // runTool needs the request to run to its end, so this also shows that a refused question
        // doesn't leave the session waiting for an answer.
        EXPECT_EQ (errorOf (runTool (h, "ask_user", jsonOf (input))), "ask_user needs a question and 2 to 4 options.");
        EXPECT_TRUE (h.session.questions.empty());
    }
}

TEST (LocalTools, AQuestionPausesTheRequestUntilTheAnswerCarriesItOn)
{
    // Ambiguous groups are flattened in order, so { gtr1, gtr2 } and { bass } become gtr1, gtr2,
    // bass. With no groups, the tracks other than the scoped t-vox are offered.
    const struct
    {
        const char* what;
        std::vector<juce::StringArray> ambiguous;
        juce::StringArray candidates;
    } cases[] = {
        { "the tracks to choose among", { { "t-gtr1", "t-gtr2" }, { "t-bass" } }, { "t-gtr1", "t-gtr2", "t-bass" } },
        { "else every track out of scope", {}, { "t-bass", "t-gtr1", "t-gtr2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlannerHarness h;
        h.session.scope.trackIds = { "t-vox" };
        h.session.scope.ambiguousGroups = c.ambiguous;
        // Set away from its start so the check on the question's id below can tell that the number
        // was drawn from this counter.
        h.session.nextId = 6;
        h.session.busy = true;
        // The valid question sits between two other calls, which shows that the pause doesn't cut
        // the batch short: the call after it still gets its own result. The padded question and
        // the numeric option 2 check that input is trimmed and turned into text.
        h.session.runTools ({ { "tu-list", "list_tracks", {} },
                              { "tu-ask", "ask_user", jsonOf (R"({"question":"  Which guitar? ","options":["Guitar L",2]})") },
                              { "tu-again", "ask_user", jsonOf (R"({"question":"And?","options":["A","B"]})") } });

        // Waiting: no model call, the step says so, the question shows.
        EXPECT_TRUE (h.session.busy);
        EXPECT_EQ (h.session.modelCalls, 0);
        EXPECT_TRUE (h.session.lastRequestPayload.isEmpty());
        EXPECT_EQ (h.session.step, "Waiting for your answer");
        EXPECT_GE (h.changes, 1);
        ASSERT_EQ (h.session.questions.size(), 1u);
        const auto& q = h.session.questions[0];
        EXPECT_TRUE (q.id.startsWith ("q"));
        // Tests for greater than 6 and not for an exact number, so other items may draw ids from
        // the same counter before the question does.
        EXPECT_GT (q.id.substring (1).getIntValue(), 6);
        EXPECT_EQ (q.question, "Which guitar?");
        EXPECT_EQ (q.options, juce::StringArray ("Guitar L", "2"));
        EXPECT_EQ (q.candidateTracks, c.candidates);
        EXPECT_FALSE (q.answered);
        EXPECT_EQ (h.session.awaitingQuestionId, q.id);
        EXPECT_EQ (h.session.awaitingToolUseId, "tu-ask");
        const auto question = std::find_if (h.session.entries.begin(), h.session.entries.end(),
                                            [] (const ConversationEntry& e) { return e.kind == Kind::question; });
        ASSERT_NE (question, h.session.entries.end());
        EXPECT_EQ (question->text, "Which guitar?");
        EXPECT_EQ (question->refId, q.id);
        ASSERT_EQ (h.session.toolResults.size(), 3u);
        // The open question holds its place in the batch with void content until the answer fills
        // it. Later results therefore keep their positions.
        EXPECT_TRUE (h.session.toolResults[1].content.isVoid());
        EXPECT_FALSE (h.session.toolResults[1].isError);
        // The second question is refused as an ordinary error result. It neither replaces the
        // first nor adds to the list of questions, which still has one item.
        EXPECT_EQ (h.session.toolResults[2].content["error"], juce::var ("Ask one question at a time."));
        EXPECT_TRUE (h.session.toolResults[2].isError);

        // The answer sends the whole batch back and the request goes on to its end.
        h.answer (200, turnAnswer ("end_turn"));
        ASSERT_TRUE (h.session.answerQuestion (q.id, "Guitar L"));
        ASSERT_TRUE (h.settle());
        const auto turns = h.turns();
        ASSERT_EQ (turns.size(), 1u);
        // One call carries the three results in their original order, so index 1 is the answered
        // question and index 2 still holds the refusal given before the pause.
        const auto& results = turns[0]["messages"].getArray()->getLast()["content"];
        ASSERT_EQ (results.size(), 3);
        EXPECT_EQ (results[1]["tool_use_id"], juce::var ("tu-ask"));
        EXPECT_EQ (juce::JSON::parse (results[1]["content"].toString())["answer"], juce::var ("Guitar L"));
        EXPECT_EQ (results[2]["is_error"], juce::var (true));
    }
}

TEST (LocalTools, RevertUndoesTheNamedOrLatestAppliedChange)
{
    // Builds a change on t-vox whose state before has a trim of -2 dB and whose state after is the
    // default one. The id is left out, since the history hands it out when the record is added.
    const auto record = [] (const char* label, ChangeOrigin origin, bool undone) {
        ChangeRecord r;
        r.label = label;
        r.origin = origin;
        r.undone = undone;
        r.trackNames["t-vox"] = "Lead Vox";
        r.before["t-vox"].trimDb = -2.0f;
        r.after["t-vox"] = {};
        return r;
    };

    // "last" means the newest change made by Vorta and not yet undone. With Older, Brighter and a
    // hand edit in that order, it passes over record 2 and undoes record 1. A named change is
    // undone even when a newer one lies on top of it.
    const struct
    {
        const char* what;
        std::vector<ChangeRecord> records;
        const char* changeId; // "#n" stands for the id of the nth record
        const char* expected; // an error text, or "undone #n" for the record undone
    } cases[] = {
        { "nothing applied", {}, "last", "There is no applied change to undo." },
        { "only undone changes and hand edits",
          { record ("Brighter", ChangeOrigin::Vorta, true), record ("Adjusted by hand: band 1", ChangeOrigin::User, false) },
          "last", "There is no applied change to undo." },
        { "an unknown change", {}, "chg_000000000000",
          "Change 'chg_000000000000' cannot be undone (unknown, already undone, or its Fenlo is offline)." },
        { "an undone change", { record ("Brighter", ChangeOrigin::Vorta, true) }, "#0",
          "Change '#0' cannot be undone (unknown, already undone, or its Fenlo is offline)." },
        { "the latest applied, past a newer hand edit",
          { record ("Older", ChangeOrigin::Vorta, false), record ("Brighter", ChangeOrigin::Vorta, false),
            record ("Adjusted by hand: band 1", ChangeOrigin::User, false) },
          "last", "undone #1" },
        { "a named change", { record ("Older", ChangeOrigin::Vorta, false), record ("Brighter", ChangeOrigin::Vorta, false) }, "#0",
          "undone #0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlannerHarness h;
        juce::StringArray ids;
        // Records go in oldest first, and ids[n] ends up as the id of the nth record, which is
        // what the "#n" marks rely on.
        for (const auto& r : c.records)
            ids.add (h.history.add (r));
        // Swaps the marks for real ids and leaves other text alone, so "last" passes through. It
        // replaces plain text from 0 upwards, so a case must stay within ten records: "#10" would
        // be taken for "#1" followed by a 0.
        const auto withIds = [&ids] (juce::String text) {
            for (int i = 0; i < ids.size(); ++i)
                text = text.replace ("#" + juce::String (i), ids[i]);
            return text;
        };

        const auto input = juce::JSON::parse ("{\"change_id\":\"" + withIds (c.changeId) + "\"}");
        const auto result = runTool (h, "revert", input);
        const auto expected = withIds (c.expected);
        // The prefix tells the two kinds of expectation apart, so no expected error text may begin
        // with "undone ".
        if (! expected.startsWith ("undone "))
        {
            EXPECT_EQ (errorOf (result), expected);
            continue;
        }
        const auto id = expected.fromFirstOccurrenceOf ("undone ", false, false);
        ASSERT_FALSE (result.isError) << oneLine (result.content);
        // Fetched from the history after the tool has run, so the undone flag checked below is the
        // current one and not that of the record the case was built from.
        const auto& undone = *std::find_if (h.history.getRecords().begin(), h.history.getRecords().end(),
                                            [&id] (const ChangeRecord& r) { return r.changeId == id; });
        // The whole answer is compared, so an added, missing or reordered property fails too.
        EXPECT_EQ (oneLine (result.content),
                   oneLine (jsonOf (("{\"status\":\"undone\",\"change_id\":\"" + id + "\",\"label\":\"" + undone.label
                                     + "\",\"partial\":false}").toRawUTF8())));
        EXPECT_TRUE (undone.undone);
    }
}

TEST (LocalTools, AnAcceptedPlanEndsTheRequestAfterTheWholeBatchAndItsResultsAreOwed)
{
    PlannerHarness h;
    h.session.scope.trackIds = { "t-vox" };
    h.session.busy = true;
    const auto plan = jsonOf (R"({"intent":"Brighten","explain":"A gentle lift.","confidence":0.8,"targets":["t-vox"],
        "moves":[{"track_id":"t-vox","why":"w","source":"kb:e1","type":"eq.bell",
                  "settings":[{"name":"freq_hz","value":3000},{"name":"gain_db","value":2},{"name":"q","value":1}]}]})");
    // The plan comes first and a reading tool second, to show that accepting a plan doesn't skip
    // the rest of the batch. No model answer is queued, as none should be asked for.
    h.session.runTools ({ { "tu-plan", "propose_plan", plan }, { "tu-read", "analyze_track", jsonOf (R"({"track_id":"t-vox"})") } });

    // The results have moved from toolResults to owedResults, still in call order. They were sent
    // with no model call, so they must be kept when the request ends.
    ASSERT_EQ (h.session.owedResults.size(), 2u);
    EXPECT_EQ (h.session.owedResults[0].content["status"], juce::var ("accepted")) << oneLine (h.session.owedResults[0].content);
    EXPECT_TRUE (h.session.owedResults[0].content.hasProperty ("plan_id"));
    EXPECT_EQ (h.session.owedResults[1].toolUseId, "tu-read");
    EXPECT_EQ (oneLine (h.session.owedResults[1].content), oneLine (tools::analyzeTrack (h.session.model, "t-vox")));
    EXPECT_TRUE (h.session.toolResults.empty());
    EXPECT_FALSE (h.session.busy);
    EXPECT_EQ (h.session.modelCalls, 0) << "no further model call";
    EXPECT_TRUE (h.session.step.isEmpty());

    // A rejected plan is no error and the request goes on.
    PlannerHarness rejected;
    // The intent is a number and the other fields are missing. runBatch reports a failure if no
    // further call is made, so it also checks that a rejection keeps the request going.
    const auto results = runBatch (rejected, { { "tu-plan", "propose_plan", jsonOf (R"({"intent":1})") } });
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].content["status"], juce::var ("rejected"));
    // The rejection is told through the status in the content. The error flag stays off, unlike
    // for an unknown tool or a bad ask_user input.
    EXPECT_FALSE (results[0].isError);
    EXPECT_TRUE (rejected.session.owedResults.empty());
}

#include <mxo_core/planner/PlanValidation.h>
#include <mxo_core/support/Json.h>

#include <gtest/gtest.h>

#include <functional>

using namespace mxo;

namespace
{
// A level parameter in dB from -24 to +24 over 33 samples.
juce::StringArray decibelRow()
{
    juce::StringArray row;
    for (int i = 0; i <= 32; ++i)
        row.add (juce::String (-24.0 + 1.5 * i, 1) + " dB");
    return row;
}

ParameterInfo parameterOf (int index, const char* id, const char* name, juce::StringArray probe, juce::StringArray choices = {})
{
    ParameterInfo p;
    p.index = index;
    p.id = id;
    p.name = name;
    p.probe = std::move (probe);
    p.choices = std::move (choices);
    p.steps = p.choices.isEmpty() ? 2147483647 : p.choices.size();
    return p;
}

// The session the plans are checked against: Vocals (hosting "Squash" as p1, a crashed plug-in as p2
// and a half-described one as p3), Bass, an out-of-scope track, a Fenlo MIDI and an instrument.
ValidationContext session()
{
    TrackFacts vocals;
    vocals.id = "vox";
    vocals.name = "Vocals";
    vocals.inScope = true;
    vocals.hasAudio = true;
    vocals.samplePeakDbfs = -12.0f;
    vocals.correlation = 0.5f;
    vocals.width = 0.3f;

    HostedPluginState squash;
    squash.id = "p1";
    squash.name = "Squash";
    squash.status = "ready";
    squash.presets = { "Warm Vocal", "Bright" };
    auto gain = parameterOf (0, "gain", "Output", decibelRow());
    gain.role = "amp.gain";
    gain.text = "-6.0 dB";
    auto threshold = parameterOf (1, "thresh", "Threshold", decibelRow());
    threshold.text = "-6.0 dB";
    auto mode = parameterOf (2, "mode", "Mode", {}, { "Clean", "Dirty" });
    auto meter = parameterOf (3, "meter", "Meter", decibelRow());
    meter.offLimits = true;
    auto drive = parameterOf (4, "drive", "Drive", decibelRow());
    drive.text = "0.0 dB";
    squash.parameters = { gain, threshold, mode, meter, drive };
    squash.parameterCount = 5;
    squash.userOwned = { 3, 4 };

    HostedPluginState crashed;
    crashed.id = "p2";
    crashed.name = "Crashy";
    crashed.status = "failed";
    crashed.message = "it stopped while loading";

    HostedPluginState slow = squash;
    slow.id = "p3";
    slow.name = "Slow";
    slow.parameterCount = 120;

    vocals.plugins = { squash, crashed, slow };

    TrackFacts bass;
    bass.id = "bass";
    bass.name = "Bass";
    bass.inScope = true;
    bass.hasAudio = true;
    bass.samplePeakDbfs = -6.0f;

    const auto silent = [] (const char* id, const char* name, bool inScope, int kind)
    {
        TrackFacts t;
        t.id = id;
        t.name = name;
        t.inScope = inScope;
        t.kind = kind;
        return t;
    };
    const auto away = silent ("away", "Pads", false, 0);
    const auto midi = silent ("midi", "Arp", true, 1);
    const auto awayMidi = silent ("awaymidi", "Seq", false, 1);
    const auto keys = silent ("keys", "Keys", true, 2);
    return { { vocals, bass, away, midi, awayMidi, keys } };
}

// One move as the planning service writes it, on "vox" with a why and a source unless `extra` says
// otherwise; `settings` as "name=value name=value".
juce::String mv (const char* type, const char* settings = "", const char* extra = "")
{
    juce::StringArray items;
    for (const auto& pair : juce::StringArray::fromTokens (settings, " ", ""))
        items.add ("{\"name\":\"" + pair.upToFirstOccurrenceOf ("=", false, false) + "\",\"value\":"
                   + pair.fromFirstOccurrenceOf ("=", false, false) + "}");
    return juce::String (R"({"track_id":"vox","why":"w","source":"kb:e1","type":")") + type + R"(","settings":[)"
           + items.joinIntoString (",") + "]" + (juce::String (extra).isEmpty() ? "" : ",") + extra + "}";
}

MixPlan planOf (std::vector<juce::String> moves, const char* targets = R"(["vox"])", double confidence = 0.8,
                const char* explain = "One sentence")
{
    juce::StringArray list;
    for (const auto& m : moves)
        list.add (m);
    const auto text = R"({"intent":"i","explain":")" + juce::String (explain) + R"(","confidence":)" + juce::String (confidence)
                      + R"(,"targets":)" + targets + R"(,"moves":[)" + list.joinIntoString (",") + "]}";
    MixPlan plan;
    const auto parsed = json::parse (text);
    EXPECT_TRUE (parsed.has_value()) << text;
    EXPECT_EQ (MixPlan::parse (parsed.value_or (juce::var()), plan), "") << text;
    return plan;
}

const char* const bell = "eq.bell";
const auto fullCompressor = "threshold_db=-20 ratio=4 attack_ms=10 release_ms=100 knee_db=0 makeup_db=0 mix_pct=100";

struct Case
{
    const char* what;
    MixPlan plan;
    std::vector<juce::String> codes;
    std::map<size_t, juce::String> messages {}; // violation number -> its exact text
    std::function<void (ValidationContext&)> adjust {};
};

void check (const std::vector<Case>& cases)
{
    for (const auto& c : cases)
    {
        auto context = session();
        if (c.adjust)
            c.adjust (context);
        const auto result = validatePlan (c.plan, context);

        std::vector<juce::String> codes;
        for (const auto& v : result.violations)
            codes.push_back (v.code);
        EXPECT_EQ (codes, c.codes) << c.what;
        for (const auto& [number, text] : c.messages)
        {
            ASSERT_LT (number, result.violations.size()) << c.what;
            EXPECT_EQ (result.violations[number].message, text) << c.what;
        }
    }
}

TrackFacts& track (ValidationContext& context, const char* id)
{
    for (auto& t : context.tracks)
        if (t.id == id)
            return t;
    ADD_FAILURE() << id;
    return context.tracks.front();
}
} // namespace

TEST (PlanValidation, PlanLevelRulesInTheirOrder)
{
    const auto good = mv (bell, "freq_hz=1000 gain_db=-2 q=1");
    check ({
        { "a valid plan", planOf ({ good }), {} },
        { "confidence just below 0.60 shows as 0.60", planOf ({ good }, R"(["vox"])", 0.599), { "low_confidence" },
          { { 0, "Confidence 0.60 is below 0.60: ask the user with ask_user instead of proposing" } } },
        { "0.6 is enough", planOf ({ good }, R"(["vox"])", 0.6), {} },
        { "above 1", planOf ({ good }, R"(["vox"])", 1.01), { "invalid_confidence" }, { { 0, "confidence must be between 0 and 1" } } },
        { "below 0", planOf ({ good }, R"(["vox"])", -0.1), { "invalid_confidence" } },
        { "no moves, no explain, an unknown target; no band check after them", planOf ({}, R"(["ghost"])", 0.8, "  "),
          { "no_moves", "missing_explain", "unknown_track" },
          { { 0, "A plan needs at least one move" }, { 1, "explain must summarise the plan in one sentence" },
            { 2, "Target 'ghost' is not a track_id from list_tracks" } } },
        { "out of scope first, MIDI only in scope, an instrument is fine",
          planOf ({ good }, R"(["vox","awaymidi","midi","keys","away"])"), { "out_of_scope", "not_an_audio_fenlo", "out_of_scope" },
          { { 0, "Seq is not in scope for this request: the user did not name or confirm it. Suggest the change in your reply "
                 "instead, or ask with ask_user" },
            { 1, "Arp carries a Fenlo MIDI, which cannot process audio. Tone moves need a Fenlo after the instrument, or Fenlo "
                 "Instrument in its place" } } },
    });
}

TEST (PlanValidation, MoveRulesInTheirOrder)
{
    check ({
        { "a move on a track the targets do not list, without why or source",
          planOf ({ mv (bell, "freq_hz=1000 gain_db=-2 q=1", R"("track_id":"bass","why":" ","source":"")") }),
          { "move_target_not_listed", "missing_why", "missing_source" },
          { { 0, "Move 1 uses track 'bass', which is not in targets" }, { 1, "Move 1 needs a one-line why" },
            { 2, "Move 1 must cite kb:<entry id>, analysis:<finding> or user:<their words>" } } },
        { "sources: a blank before the prefix and capitals fail, user: passes",
          planOf ({ mv (bell, "freq_hz=1000 gain_db=-2 q=1", R"("source":" kb:e1")"),
                    mv (bell, "freq_hz=2000 gain_db=-2 q=1", R"("source":"KB:e1")"),
                    mv (bell, "freq_hz=3000 gain_db=-2 q=1", R"("source":"user:")") }),
          { "missing_source", "missing_source" } },
        { "a setting the kind does not take is not range-checked",
          planOf ({ mv ("eq.highpass", "freq_hz=80 slope_db_oct=18 gain_db=300") }), { "unexpected_field" },
          { { 0, "Move 1 (eq.highpass) does not take gain_db; remove it" } } },
        { "missing settings in list order", planOf ({ mv (bell, "freq_hz=1000"), mv (bell, "freq_hz=2000 gain_db=1") }),
          { "missing_field", "missing_field", "missing_field" },
          { { 0, "Move 1 (eq.bell) needs the setting gain_db" }, { 1, "Move 1 (eq.bell) needs the setting q" },
            { 2, "Move 2 (eq.bell) needs the setting q" } } },
        { "character and module where they do not belong or are missing",
          planOf ({ mv ("color.saturation", "drive_db=3 tone_pct=0 mix_pct=50"), mv ("module.off", "", R"("character":"tape")"),
                    mv ("gain.trim", "gain_db=-1", R"("module":"reverb")") }),
          { "missing_field", "unexpected_field", "missing_field", "unexpected_field" },
          { { 0, "Move 1 (color.saturation) needs character: tape, tube or clip" }, { 1, "Move 2 must set character to null" },
            { 2, "Move 2 (module.off) needs module" }, { 3, "Move 3 must set module to null" } } },
        { "slopes and the mono-below frequency",
          planOf ({ mv ("eq.highpass", "freq_hz=80 slope_db_oct=13"), mv ("stereo.width", "width_pct=100 mono_below_hz=10"),
                    mv ("stereo.width", "width_pct=100 mono_below_hz=600", R"("track_id":"bass")"),
                    mv ("stereo.width", "width_pct=100 mono_below_hz=0", R"("track_id":"keys")") },
                  R"(["vox","bass","keys"])"),
          { "invalid_slope", "value_out_of_range", "value_out_of_range" },
          { { 0, "Move 1: slope_db_oct must be 12, 18 or 24" }, { 1, "Move 2: mono_below_hz must be 0 (off) or 20 to 500" },
            { 2, "Move 3: mono_below_hz must be 0 to 500" } } },
        { "bounds as whole numbers or with two decimals",
          planOf ({ mv (bell, "freq_hz=1000 gain_db=-2 q=0.2"), mv ("dyn.compressor", "threshold_db=-20 ratio=25 attack_ms=10 "
                                                                    "release_ms=100 knee_db=0 makeup_db=0 mix_pct=5"),
                    mv (bell, "freq_hz=2000 gain_db=-20 q=1"), mv ("gain.trim", "gain_db=-20"),
                    mv ("space.reverb", "decay_s=2 predelay_ms=10 size_pct=50 damping_pct=50 low_cut_hz=1000 high_cut_hz=1000 mix_pct=5") }),
          { "value_out_of_range", "value_out_of_range", "value_out_of_range", "value_out_of_range", "value_out_of_range" },
          { { 0, "Move 1: q must be 0.30 to 12" }, { 1, "Move 2: mix_pct must be 10 to 100" }, { 2, "Move 2: ratio must be 1.10 to 20" },
            { 3, "Move 3: gain_db must be -18 to 18" }, { 4, "Move 5: low_cut_hz must be below high_cut_hz" } } },
        { "a section twice, also through module.off; bells may repeat",
          planOf ({ mv ("dyn.compressor", fullCompressor), mv ("module.off", "", R"("module":"compressor")"),
                    mv (bell, "freq_hz=1000 gain_db=-2 q=1"), mv (bell, "freq_hz=1000 gain_db=-2 q=1") }),
          { "duplicate_move" }, { { 0, "Move 2 sets the compressor again; a Fenlo has one, so combine these into one move" } } },
        { "a section set by hand, which still counts as addressed",
          planOf ({ mv ("dyn.compressor", fullCompressor), mv ("dyn.compressor", fullCompressor) }), { "user_owned", "user_owned", "duplicate_move" },
          { { 0, "Vocals's compressor was set by hand: leave it as it is, or ask the user before changing it" } },
          [] (ValidationContext& c) { track (c, "vox").settings.compressor.owner = Owner::User; } },
    });
}

TEST (PlanValidation, TheAnalysisJudgesWideningAndCompression)
{
    const auto widen = [] (const char* width) { return planOf ({ mv ("stereo.width", (juce::String ("width_pct=") + width + " mono_below_hz=0").toRawUTF8()) }); };
    const auto analysis = [] (float correlation, float width, bool audio = true)
    {
        return [=] (ValidationContext& c)
        {
            auto& t = track (c, "vox");
            t.correlation = correlation;
            t.width = width;
            t.hasAudio = audio;
        };
    };
    const auto peakAt = [] (float peak) { return [=] (ValidationContext& c) { track (c, "vox").samplePeakDbfs = peak; }; };
    const auto compress = [] (const char* settings) { return planOf ({ mv ("dyn.compressor", settings) }); };

    check ({
        { "widening a mono source", widen ("150"), { "mono_source" },
          { { 0, "Vocals is effectively mono (correlation 0.99), so widening does nothing. Suggest reverb, or a stereo source, instead" } },
          analysis (0.99f, 0.3f) },
        { "widening weak correlation", widen ("150"), { "phase_risk" },
          { { 0, "Vocals already has weak phase correlation (0.10); widening it risks it collapsing in mono. Leave the width, or narrow it" } },
          analysis (0.1f, 0.3f) },
        { "widening a stereo source", widen ("150"), {}, {}, analysis (0.5f, 0.3f) },
        { "no width at all is mono", widen ("150"), { "mono_source" }, {}, analysis (0.1f, 0.01f) },
        { "100 percent widens nothing", widen ("100"), {}, {}, analysis (0.99f, 0.0f) },
        { "without audio nothing is judged", widen ("150"), {}, {}, analysis (0.99f, 0.0f, false) },
        { "make-up beyond the reduction (peak -6, threshold -20, ratio 4: 10.5 dB)",
          compress ("threshold_db=-20 ratio=4 attack_ms=10 release_ms=100 knee_db=0 makeup_db=12 mix_pct=100"), { "makeup_exceeds_reduction" },
          { { 0, "Move 1: makeup 12.0 dB is more than the about 10.5 dB the compressor takes off the peaks; use gain.trim for a level change" } },
          peakAt (-6.0f) },
        { "make-up within it", compress ("threshold_db=-20 ratio=4 attack_ms=10 release_ms=100 knee_db=0 makeup_db=11 mix_pct=100"), {}, {},
          peakAt (-6.0f) },
        { "2 dB into a 6 dB knee takes 1.5625 dB",
          compress ("threshold_db=-20 ratio=4 attack_ms=10 release_ms=100 knee_db=6 makeup_db=2.1 mix_pct=100"), { "makeup_exceeds_reduction" },
          { { 0, "Move 1: makeup 2.1 dB is more than the about 1.6 dB the compressor takes off the peaks; use gain.trim for a level change" } },
          peakAt (-18.0f) },
        { "2 dB under the threshold still 0.0625 dB",
          compress ("threshold_db=-20 ratio=4 attack_ms=10 release_ms=100 knee_db=6 makeup_db=0.55 mix_pct=100"), {}, {}, peakAt (-22.0f) },
        { "and a make-up above that", compress ("threshold_db=-20 ratio=4 attack_ms=10 release_ms=100 knee_db=6 makeup_db=0.6 mix_pct=100"),
          { "makeup_exceeds_reduction" }, {}, peakAt (-22.0f) },
        { "without audio no estimate", compress ("threshold_db=-20 ratio=4 attack_ms=10 release_ms=100 knee_db=0 makeup_db=20 mix_pct=100"),
          {}, {}, analysis (0.5f, 0.3f, false) },
    });
}

TEST (PlanValidation, TheTruePeakRuleAddsWhatThePlanRaises)
{
    const auto boost = mv (bell, "freq_hz=1000 gain_db=3 q=1");
    const auto peakAt = [] (float peak) { return [=] (ValidationContext& c) { track (c, "vox").samplePeakDbfs = peak; }; };

    check ({
        { "a boost on a hot track", planOf ({ boost }), { "true_peak" },
          { { 0, "Vocals peaks at -2.0 dB FS; this plan would push it to about 2.0 dB FS, above 0 dBFS. Use cuts instead, or lower a "
                 "trim or the makeup" } },
          peakAt (-2.0f) },
        { "the same boost with headroom", planOf ({ boost }), {}, {}, peakAt (-6.0f) },
        { "already over 0 dBFS and raised by nothing", planOf ({ mv (bell, "freq_hz=1000 gain_db=-3 q=1") }), {}, {}, peakAt (0.5f) },
        { "a lower output trim does not offset a boost", planOf ({ boost, mv ("gain.trim", "gain_db=-6") }), { "true_peak" }, {}, peakAt (-2.0f) },
        { "raising the input trim counts from where it is", planOf ({ mv ("gain.input", "gain_db=4") }), { "true_peak" },
          { { 0, "Vocals peaks at -4.0 dB FS; this plan would push it to about 0.5 dB FS, above 0 dBFS. Use cuts instead, or lower a "
                 "trim or the makeup" } },
          [] (ValidationContext& c)
          {
              track (c, "vox").samplePeakDbfs = -4.0f;
              track (c, "vox").settings.inputTrimDb = 0.5f;
          } },
        { "a compressor's reduction does offset it",
          planOf ({ boost, mv ("dyn.compressor", "threshold_db=-20 ratio=4 attack_ms=10 release_ms=100 knee_db=0 makeup_db=0 mix_pct=100") }),
          {}, {}, peakAt (-2.0f) },
        { "a full transient attack adds 6 dB", planOf ({ mv ("dyn.transient", "attack_pct=100 sustain_pct=0") }), { "true_peak" }, {},
          peakAt (-6.5f) },
    });
}

TEST (PlanValidation, EqMovesThatFindNoBandAreNamedOnlyWhenNothingElseIsWrong)
{
    std::vector<juce::String> moves;
    for (int i = 0; i < 9; ++i)
        moves.push_back (mv (bell, (juce::String ("freq_hz=") + juce::String (100 * (i + 1) * (i + 1)) + " gain_db=-1 q=1").toRawUTF8()));

    check ({
        { "nine bells for eight bands", planOf (moves), { "no_free_band" },
          { { 0, "No free EQ band for move 9 (the Fenlo has 8 bands). Combine moves or drop the least important one" } } },
        { "not while another rule has something to say", planOf (moves, R"(["vox"])", 0.5), { "low_confidence" } },
    });
}

TEST (PlanValidation, HostedPluginMoves)
{
    const auto set = [] (const char* settings, const char* plugin = "p1", const char* extra = "")
    {
        return mv ("plugin.set", "", (juce::String (R"("plugin_id":")") + plugin + R"(","plugin_settings":)" + settings + extra).toRawUTF8());
    };
    const auto preset = [] (const char* name, const char* plugin = "p1")
    { return mv ("plugin.preset", "", (juce::String (R"("plugin_id":")") + plugin + R"(","preset":")" + name + "\"").toRawUTF8()); };
    const auto peakAt = [] (float peak) { return [=] (ValidationContext& c) { track (c, "vox").samplePeakDbfs = peak; }; };

    check ({
        { "a plug-in the track does not host", planOf ({ set (R"([{"parameter_id":"gain","value":-2}])", "p9") }), { "unknown_plugin" },
          { { 0, "Move 1 names plugin 'p9', which isn't in this track's Fenlo. Use a plugin_id from hosted_plugins" } } },
        { "a track that hosts nothing", planOf ({ mv ("plugin.set", "", R"("track_id":"bass","plugin_id":"p1","plugin_settings":[])") },
                                                R"(["bass"])"),
          { "unknown_plugin" } },
        { "a track the session does not have",
          planOf ({ mv ("plugin.set", "", R"("track_id":"ghost","plugin_id":"p1","plugin_settings":[])") }, R"(["ghost"])"),
          { "unknown_track", "unknown_plugin" } },
        { "a plug-in that does not run", planOf ({ set ("[]", "p2") }), { "plugin_not_running" },
          { { 0, "Crashy isn't running here (it stopped while loading). Use the Fenlo's own processing, or say what's wrong" } } },
        { "a preset name in another case", planOf ({ preset ("warm vocal") }), { "unknown_preset" },
          { { 0, "Squash has no preset 'warm vocal'. Choose a name from describe_plugin" } } },
        { "a listed preset", planOf ({ preset ("Warm Vocal") }), {} },
        { "a plug-in still describing itself, whatever else is wrong",
          planOf ({ set (R"([{"parameter_id":"nothing","value":-2}])", "p3") }), { "plugin_not_described" },
          { { 0, "Slow is still telling the Vorta about its parameters. Say so and ask the user to try again in a moment" } } },
        { "no settings", planOf ({ set ("[]") }), { "missing_field" }, { { 0, "Move 1 (plugin.set) needs plugin_settings" } } },
        { "a parameter twice: the second is still checked",
          planOf ({ set (R"([{"parameter_id":"gain","value":-8},{"parameter_id":"gain","value":99}])") }),
          { "duplicate_parameter", "bad_parameter_value" },
          { { 0, "Move 1 sets Output twice" },
            { 1, "99 is outside Output's range, -24.0 dB to 24.0 dB (give hertz for kHz and seconds for ms)" } } },
        { "set by the user goes before off limits",
          planOf ({ set (R"([{"parameter_id":"meter","value":0},{"parameter_id":"drive","value":3}])") }), { "set_by_user", "set_by_user" },
          { { 0, "Meter on Squash was set by the user, so it stays as it is. Say so and suggest the change instead" } } },
        { "off limits", planOf ({ set (R"([{"parameter_id":"meter","value":0}])") }), { "parameter_off_limits" },
          { { 0, "Meter on Squash doesn't shape the sound (its map marks it off limits); leave it as it is" } },
          [] (ValidationContext& c) { track (c, "vox").plugins[0].userOwned.clear(); } },
        { "an unknown parameter twice is not a duplicate",
          planOf ({ set (R"([{"parameter_id":"nope","value":1},{"parameter_id":"nope","value":1}])") }), { "unknown_parameter", "unknown_parameter" },
          { { 0, "Squash has no parameter 'nope'. Use an id from describe_plugin" } } },
        { "a choice by value", planOf ({ set (R"([{"parameter_id":"mode","value":1}])") }), { "bad_parameter_value" },
          { { 0, "Mode is a choice: use one of Clean, Dirty" } } },
        { "a level raised 4 dB on a track peaking at -4", planOf ({ set (R"([{"parameter_id":"gain","value":-2}])") }), { "true_peak" }, {},
          peakAt (-4.0f) },
        { "a level lowered", planOf ({ set (R"([{"parameter_id":"gain","value":-8}])") }), {}, {}, peakAt (-4.0f) },
        { "a threshold in dB is no level", planOf ({ set (R"([{"parameter_id":"thresh","value":6}])") }), {}, {}, peakAt (-4.0f) },
        { "a role that is no level role", planOf ({ set (R"([{"parameter_id":"gain","value":6}])") }), {}, {},
          [] (ValidationContext& c)
          {
              track (c, "vox").samplePeakDbfs = -4.0f;
              track (c, "vox").plugins[0].parameters[0].role = "dyn.threshold";
          } },
        { "a choice is no level", planOf ({ set (R"([{"parameter_id":"mode","choice":"dirty"}])") }), {}, {}, peakAt (-0.5f) },
    });
}

TEST (PlanValidation, RequiredSettingsAndLevelRoles)
{
    EXPECT_EQ (requiredSettings (MoveType::DynCompressor),
               juce::StringArray ({ "threshold_db", "ratio", "attack_ms", "release_ms", "knee_db", "makeup_db", "mix_pct" }));
    EXPECT_EQ (requiredSettings (MoveType::EqLowPass), juce::StringArray ({ "freq_hz", "slope_db_oct" }));
    EXPECT_TRUE (requiredSettings (MoveType::ModuleOff).isEmpty());
    EXPECT_TRUE (requiredSettings (MoveType::PluginPreset).isEmpty());
    EXPECT_TRUE (isLevelRole ("noise.level"));
    EXPECT_FALSE (isLevelRole ("Amp.gain"));

    // A value that cannot come from a plan's text, but can from a caller's record.
    auto plan = planOf ({ mv (bell, "freq_hz=1000 gain_db=-2 q=1") });
    plan.moves[0].settings["q"] = std::numeric_limits<double>::quiet_NaN();
    const auto result = validatePlan (plan, session());
    ASSERT_EQ (result.violations.size(), 1u);
    EXPECT_EQ (result.violations[0], (Violation { "value_out_of_range", 0, "Move 1: q must be a finite number" }));
}
